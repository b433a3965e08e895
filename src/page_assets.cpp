/*
 * Serves files from a generated table of Brotli streams. A key is hashed to a slot, compared with
 * the entry there and decompressed on a match; the listing function returns views into the table
 * without decompressing.
 */
#include "page_assets.h"

#include <brotli/decode.h>

#include "page_assets_table.h"

namespace page_assets {

std::vector<StoredEntry> entries() {
    std::vector<StoredEntry> out;
    out.reserve(table::kEntryCount);
    for (std::size_t i = 0; i < table::kEntryCount; ++i) {
        const auto& e = table::kEntries[i];
        out.push_back({e.key, {e.stored, e.stored_size}, e.size});
    }
    return out;
}

std::optional<std::vector<unsigned char>> lookup(std::string_view key) {
    const auto slot = table::kSlots[table::hash(key, table::kSeed) % table::kSlotCount];
    if (slot < 0) return std::nullopt;
    const auto& e = table::kEntries[slot];
    // An unknown key can also land on an occupied slot, so the hash alone proves nothing.
    if (e.key != key) return std::nullopt;
    std::vector<unsigned char> bytes(e.size);
    std::size_t size = bytes.size();
    // `size` goes in as the buffer's capacity and comes back as the count written; a shorter
    // result is refused too.
    if (BrotliDecoderDecompress(e.stored_size, e.stored, &size, bytes.data()) !=
            BROTLI_DECODER_RESULT_SUCCESS ||
        size != e.size)
        return std::nullopt;
    return bytes;
}

platform::AssetLookup asset_lookup() {
    return [](std::string_view key) -> std::optional<platform::Asset> {
        auto bytes = lookup(key);
        if (!bytes) return std::nullopt;
        // The empty type makes resolve_asset derive it from the key.
        return platform::Asset{.bytes = std::move(*bytes), .mime_type = {}};
    };
}

}  // namespace page_assets
