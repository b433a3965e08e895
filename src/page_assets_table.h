#pragma once
// The layout of the embedded page table, shared by the generator (tools/embed_page.cpp) that
// writes it at build time and the lookup that reads it (page_assets.cpp).
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace page_assets::table {

struct Entry {
    std::string_view key;         // "/index.html"
    const unsigned char* stored;  // Brotli stream
    std::size_t stored_size;
    std::size_t size;  // bytes after decompression
};

// FNV-1a over the key, started from the seed. The generator picks a seed under which no two
// keys share a slot, so a lookup is one hash and one key comparison.
constexpr std::uint32_t hash(std::string_view key, std::uint32_t seed) {
    std::uint32_t h = 2166136261u ^ seed;
    for (char c : key) {
        h ^= static_cast<unsigned char>(c);
        h *= 16777619u;
    }
    return h ^ (h >> 15);
}

// Generated: the entries, and for each slot (hash % kSlotCount) the entry's index or -1.
extern const Entry kEntries[];
extern const std::size_t kEntryCount;
extern const std::uint32_t kSeed;
extern const std::int32_t kSlots[];
extern const std::size_t kSlotCount;

}  // namespace page_assets::table
