#pragma once
// SHA-256 of what is downloaded. `Sha256` hashes on the caller's thread; `Sha256Behind` hashes
// on a thread of its own, so that hashing overlaps the transfer instead of slowing it.
#include <openssl/evp.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace model_download {

class Sha256 {
public:
    Sha256();
    void update(std::string_view bytes);
    // Feeds the first `bytes` of a file; false when they cannot all be read.
    bool update_from(const std::filesystem::path& path, std::uint64_t bytes);
    // Lower-case hex of the digest; call once, after the last update.
    std::string hex();

private:
    struct Free {
        void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
    };
    std::unique_ptr<EVP_MD_CTX, Free> ctx_;
};

// Bytes are gathered into 1 MiB blocks for the hashing thread; while four blocks wait, an
// update waits too, which bounds the memory.
class Sha256Behind {
public:
    Sha256Behind();
    ~Sha256Behind();
    Sha256Behind(const Sha256Behind&) = delete;
    Sha256Behind& operator=(const Sha256Behind&) = delete;

    void update(std::string_view bytes);
    bool update_from(const std::filesystem::path& path, std::uint64_t bytes);
    // Waits for every block to be hashed; call once, after the last update.
    std::string hex();

private:
    void hand_over();
    void work();

    Sha256 sha_;  // the thread's only
    std::string gathering_;
    std::mutex mu_;
    std::condition_variable changed_;
    std::deque<std::string> waiting_;
    bool closing_ = false;
    bool busy_ = false;  // a block taken off the queue is being hashed
    std::thread thread_;
};

}  // namespace model_download
