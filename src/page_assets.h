#pragma once
// The settings page's files, compiled into the executable as Brotli-compressed entries.
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "platform/asset_lookup.h"

namespace page_assets {

struct StoredEntry {
    std::string_view key;
    std::span<const unsigned char> stored;
    std::size_t size;  // after decompression
};

// Every entry, in key order.
std::vector<StoredEntry> entries();

// The file under exactly this key ("/index.html"), decompressed into a new buffer on every
// call; nothing for a key not in the table or an entry that does not decompress whole.
std::optional<std::vector<unsigned char>> lookup(std::string_view key);

// The table as the shell's page-file lookup.
platform::AssetLookup asset_lookup();

}  // namespace page_assets
