#pragma once
// Loopback peers of the tests and benchmarks: a listening TCP socket on 127.0.0.1 at a port
// the kernel picks, with room for hundreds of connections arriving at once, and a small
// HTTP/1.1 server on it that hands each request's head to a handler on a thread of its own.
// A peer that cannot listen makes its whole run meaningless: it aborts.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace testing_support {

struct LoopbackListener {
    int fd;
    std::uint16_t port;
};

inline LoopbackListener listen_loopback() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, SOMAXCONN) != 0) std::abort();
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    return {fd, ntohs(a.sin_port)};
}

inline void send_all(int socket, std::string_view s) {
    while (!s.empty()) {
        const ssize_t w = ::send(socket, s.data(), s.size(), MSG_NOSIGNAL);
        if (w <= 0) return;
        s.remove_prefix(static_cast<std::size_t>(w));
    }
}

class LoopbackHttp {
public:
    // Called with the connection's socket and the request's head; the socket is closed after.
    using Respond = std::function<void(int socket, const std::string& head)>;

    explicit LoopbackHttp(Respond respond) : respond_(std::move(respond)), listener_(listen_loopback()) {
        accepting_ = std::thread([this] { accept_loop(); });
    }
    ~LoopbackHttp() {
        ::shutdown(listener_.fd, SHUT_RDWR);
        ::close(listener_.fd);
        accepting_.join();
        std::lock_guard lock(mu_);
        for (auto& t : connections_) t.join();
    }
    LoopbackHttp(const LoopbackHttp&) = delete;
    LoopbackHttp& operator=(const LoopbackHttp&) = delete;

    std::string origin() const { return "http://127.0.0.1:" + std::to_string(listener_.port); }

private:
    void accept_loop() {
        for (;;) {
            const int c = ::accept(listener_.fd, nullptr, nullptr);
            if (c < 0) return;
            std::lock_guard lock(mu_);
            connections_.emplace_back([this, c] {
                std::string head;
                char buf[4096];
                while (head.find("\r\n\r\n") == std::string::npos) {
                    const ssize_t r = ::recv(c, buf, sizeof buf, 0);
                    if (r <= 0) break;
                    head.append(buf, static_cast<std::size_t>(r));
                }
                respond_(c, head);
                ::close(c);
            });
        }
    }

    Respond respond_;
    LoopbackListener listener_;
    std::thread accepting_;
    std::mutex mu_;
    std::vector<std::thread> connections_;
};

}  // namespace testing_support
