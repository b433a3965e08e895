#include "model_download/sha256.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <string>

#include "support/scratch_dir.h"

namespace {

using model_download::Sha256;
using model_download::Sha256Behind;

std::string noise(std::size_t n) {
    std::mt19937 rng(7);
    std::string out(n, '\0');
    for (char& c : out) c = static_cast<char>(rng());
    return out;
}

std::string direct(const std::string& bytes) {
    Sha256 sha;
    sha.update(bytes);
    return sha.hex();
}

TEST(Sha256, KnownDigests) {
    EXPECT_EQ(direct(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(direct("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// The hashing thread sees the same bytes in the same order, whatever the pieces: around the
// 1 MiB block edge, and past the four waiting blocks, where an update has to wait.
TEST(Sha256, BehindTheTransferGivesTheSameDigest) {
    constexpr std::size_t kMiB = 1 << 20;
    const struct {
        std::size_t size, piece;
    } cases[] = {{0, 1}, {1, 1}, {kMiB - 1, 8192}, {kMiB, kMiB}, {kMiB + 1, 16384}, {9 * kMiB + 3, 3 * kMiB + 1}};
    for (const auto& c : cases) {
        const std::string bytes = noise(c.size);
        Sha256Behind sha;
        for (std::size_t at = 0; at < bytes.size(); at += c.piece) sha.update(std::string_view(bytes).substr(at, c.piece));
        EXPECT_EQ(sha.hex(), direct(bytes)) << c.size << " bytes in pieces of " << c.piece;
    }
}

// A resumed download hashes the partial file first, then what arrives.
TEST(Sha256, ResumedFromThePartialFile) {
    testing_support::ScratchDir dir;
    const std::string bytes = noise(3 * (1 << 20) + 5);
    const std::size_t kept = 2 * (1 << 20) + 11;
    std::ofstream(dir / "partial", std::ios::binary) << bytes.substr(0, kept) << "tail beyond the prefix";

    Sha256Behind sha;
    ASSERT_TRUE(sha.update_from(dir / "partial", kept));
    sha.update(std::string_view(bytes).substr(kept));
    EXPECT_EQ(sha.hex(), direct(bytes));

    Sha256Behind missing;
    EXPECT_FALSE(missing.update_from(dir / "absent", 1));
    Sha256 short_file;
    EXPECT_FALSE(short_file.update_from(dir / "partial", bytes.size() + 100));
}

}  // namespace
