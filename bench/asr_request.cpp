// Overhead of one OpenAI-compatible recognition request against a loopback peer that answers
// at once: building the form, the libcurl handle, connecting, uploading and reading the reply.
// A one-second stall (curl waiting for "100 Continue") would show as ~1000 ms here.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "asr/openai.h"
#include "platform/app.h"
#include "platform/linux/http_curl.h"
#include "recorder/wav.h"
#include "support/loopback_http.h"

namespace {

// Reads one request (headers and a Content-Length body) per connection and answers 200.
class LoopbackPeer {
public:
    LoopbackPeer() {
        const auto listener = testing_support::listen_loopback();
        fd_ = listener.fd;
        port_ = listener.port;
        // Started last, because serve() reads fd_ as soon as it runs.
        thread_ = std::thread([this] { serve(); });
    }
    ~LoopbackPeer() {
        // The flag must be set before the join, or serve() never ends. The descriptor is closed
        // only after the join, so the loop never polls a closed or reused one.
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
    void serve() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            // The 50 ms timeout bounds how long an idle loop takes to notice stop_, and so how
            // long the destructor waits.
            if (::poll(&p, 1, 50) <= 0) continue;
            int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0) continue;
            answer(c);
            ::close(c);
        }
    }
    static void answer(int c) {
        std::string in;
        char buf[65536];
        // npos means the header block has not been fully received; afterwards this is the size of
        // the whole request in bytes.
        std::size_t need = std::string::npos;
        while (true) {
            auto n = ::recv(c, buf, sizeof buf, 0);
            if (n <= 0) return;
            in.append(buf, n);
            auto end = in.find("\r\n\r\n");
            // Searching the accumulated bytes finds a blank line split across two reads. No "100
            // Continue" is ever sent, so a client that waits for one holds its body back until it
            // gives up.
            if (end == std::string::npos) continue;
            if (need == std::string::npos) {
                auto cl = in.find("Content-Length: ");
                // 16 is the length of "Content-Length: ", and stoul stops at the carriage return.
                // Without the header the body counts as empty.
                std::size_t body = cl == std::string::npos ? 0 : std::stoul(in.substr(cl + 16));
                // With the blank line at offset 200 and a 1000-byte body, need is 200 + 4 + 1000 =
                // 1204.
                need = end + 4 + body;
            }
            if (in.size() >= need) break;
        }
        static const std::string reply =
            "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 13\r\nConnection: close\r\n\r\n"
            "{\"text\":\"ok\"}";
        ::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
    }

    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

std::vector<std::uint8_t> recording(double seconds) {
    std::vector<std::int16_t> s(static_cast<std::size_t>(seconds * 16000));
    // Values stay within -6000 to 6499, so the cast to 16 bits cannot overflow.
    for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<std::int16_t>(6000 * std::sin(i * 0.03) + (i * 7919) % 500);
    return recorder::encode_wav_i16(s, 16000);
}

void BM_OpenAiRequest(benchmark::State& state) {
    static LoopbackPeer peer;
    auto http = platform::make_curl_http();
    platform::Services services;
    // A raw pointer: http is declared before app and so outlives it.
    services.http = http.get();
    platform::App app(services);
    const auto wav = recording(static_cast<double>(state.range(0)));
    const std::string endpoint = peer.origin() + "/v1";
    for (auto _ : state) {
        auto text = asr::transcribe_wav(app, endpoint, "token", "whisper-1", "en", wav);
        if (!text || *text != "ok") state.SkipWithError("request failed");
        benchmark::DoNotOptimize(text);
    }
    state.SetLabel(std::to_string(state.range(0)) + " s recording, " + std::to_string(wav.size() / 1024) + " KiB");
}
// Wall time is what counts here, since time spent waiting on the peer's thread uses no CPU in this
// one.
BENCHMARK(BM_OpenAiRequest)->Arg(5)->Arg(30)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace
