/*
 * Computes SHA-256 over bytes given piecewise or read from the start of a file, either directly on
 * the calling thread or through a bounded queue drained by a worker thread. In the threaded
 * variant the caller fills a buffer that needs no lock, passes full blocks on under the mutex, and
 * the worker hashes them in queue order outside it. One condition variable serves the waits for
 * room, for work and for an idle worker.
 */
#include "model_download/sha256.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace model_download {

namespace {
constexpr std::size_t kBlock = 1 << 20;
constexpr std::size_t kMaxWaiting = 4;

// Calls `feed` with the first `bytes` of a file, 64 KiB at a time; false when they cannot all
// be read.
template <class Feed>
bool read_prefix(const std::filesystem::path& path, std::uint64_t bytes, Feed feed) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::vector<char> buf(1 << 16);
    while (bytes > 0) {
        // Capped at what is still wanted, so a longer file adds nothing past the prefix: for
        // 100000 bytes, a full first read of 65536 is followed by a request for 34464.
        const ssize_t r = ::read(fd, buf.data(), std::min<std::uint64_t>(buf.size(), bytes));
        if (r < 0 && errno == EINTR) continue;
        // End of file or an error leaves `bytes` above zero and so returns false, yet the chunks
        // fed before it stay in the digest.
        if (r <= 0) break;
        feed(std::string_view(buf.data(), static_cast<std::size_t>(r)));
        bytes -= static_cast<std::uint64_t>(r);
    }
    ::close(fd);
    return bytes == 0;
}
}  // namespace

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr); }

void Sha256::update(std::string_view bytes) { EVP_DigestUpdate(ctx_.get(), bytes.data(), bytes.size()); }

bool Sha256::update_from(const std::filesystem::path& path, std::uint64_t bytes) {
    return read_prefix(path, bytes, [this](std::string_view b) { update(b); });
}

std::string Sha256::hex() {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_DigestFinal_ex(ctx_.get(), md, &n);
    std::string out;
    for (unsigned int i = 0; i < n; ++i) out += fmt::format("{:02x}", md[i]);
    return out;
}

// The thread member is declared last, so the mutex, queue and flags exist before work() touches
// them.
Sha256Behind::Sha256Behind() : thread_([this] { work(); }) { gathering_.reserve(kBlock); }

Sha256Behind::~Sha256Behind() {
    {
        // The worker returns only on an empty queue, so blocks already handed over are still
        // hashed before the join; bytes left in gathering_ are not.
        std::lock_guard lock(mu_);
        closing_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void Sha256Behind::update(std::string_view bytes) {
    while (!bytes.empty()) {
        const std::size_t take = std::min(bytes.size(), kBlock - gathering_.size());
        gathering_.append(bytes.substr(0, take));
        bytes.remove_prefix(take);
        if (gathering_.size() == kBlock) hand_over();
    }
}

bool Sha256Behind::update_from(const std::filesystem::path& path, std::uint64_t bytes) {
    return read_prefix(path, bytes, [this](std::string_view b) { update(b); });
}

void Sha256Behind::hand_over() {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [this] { return waiting_.size() < kMaxWaiting; });
    waiting_.push_back(std::exchange(gathering_, {}));
    gathering_.reserve(kBlock);
    lock.unlock();
    changed_.notify_all();
}

std::string Sha256Behind::hex() {
    if (!gathering_.empty()) hand_over();
    std::unique_lock lock(mu_);
    // An empty queue is not enough: the last block may be off the queue and still going into sha_,
    // which busy_ shows.
    changed_.wait(lock, [this] { return waiting_.empty() && !busy_; });
    return sha_.hex();
}

void Sha256Behind::work() {
    std::unique_lock lock(mu_);
    for (;;) {
        changed_.wait(lock, [this] { return closing_ || !waiting_.empty(); });
        if (waiting_.empty()) return;  // closing, nothing left
        std::string block = std::move(waiting_.front());
        waiting_.pop_front();
        busy_ = true;
        // Hashing runs unlocked so the caller can queue further blocks meanwhile.
        lock.unlock();
        changed_.notify_all();
        sha_.update(block);
        lock.lock();
        busy_ = false;
        changed_.notify_all();
    }
}

}  // namespace model_download
