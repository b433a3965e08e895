/*
 * Answers page requests by turning a raw path into an ordered list of keys and trying them against
 * a lookup function passed in by the caller. The first hit gets a content type from its key if it
 * has none, and that type in turn decides whether the answer carries the content security policy.
 * A small built-in lookup with one page can stand in for a real table.
 */
#include "platform/asset_lookup.h"

#include "platform/http.h"

#include <array>
#include <utility>

namespace platform {
namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string percent_decode_path(std::string_view path) {
    std::string out;
    out.reserve(path.size());
    for (std::size_t i = 0; i < path.size(); ++i) {
        // Both digits must be there: a path ending in "%4" keeps those two characters as they are.
        if (path[i] == '%' && i + 2 < path.size()) {
            int hi = hex_value(path[i + 1]), lo = hex_value(path[i + 2]);
            if (hi >= 0 && lo >= 0) {
                // "%41" gives 4 * 16 + 1 = 65, the letter A. The result is not decoded again, so
                // "%2541" ends as "%41".
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(path[i]);
    }
    // Repaired only after the whole path is decoded, because one character may be spread over
    // several escapes.
    return utf8_lossy(out);
}

std::vector<std::string> asset_candidates(std::string_view raw_path) {
    // "/docs/" gives "/docs", "/docs.html", "/docs/index.html" and "/index.html"; "/" becomes
    // empty and gives "/index.html" first. The slash is removed before decoding, so a final "%2F"
    // is kept.
    if (raw_path.ends_with('/')) raw_path.remove_suffix(1);
    std::string path = percent_decode_path(raw_path);
    if (path.empty())
        path = "index.html";
    else if (path.front() == '/')
        path.erase(0, 1);
    const std::string key = "/" + path;
    return {key, key + ".html", key + "/index.html", "/index.html"};
}

std::optional<Asset> resolve_asset(std::string_view raw_path, const AssetLookup& lookup) {
    // Calling an empty std::function would throw.
    if (!lookup) return std::nullopt;
    for (const auto& key : asset_candidates(raw_path)) {
        auto asset = lookup(key);
        if (!asset) continue;
        // The key that matched decides, not the request: "/about" found as "/about.html" is served
        // as HTML.
        if (asset->mime_type.empty()) asset->mime_type = mime_type_for(key);
        return asset;
    }
    return std::nullopt;
}

std::vector<std::pair<std::string, std::string>> response_headers(const Asset& asset) {
    if (!asset.mime_type.starts_with("text/html")) return {};
    return {{"Content-Security-Policy", std::string(kPageContentSecurityPolicy)}};
}

std::string mime_type_for(std::string_view key) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 14> kTypes = {{
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".ico", "image/x-icon"},
        {".webp", "image/webp"},
        {".woff2", "font/woff2"},
        {".woff", "font/woff"},
        {".txt", "text/plain; charset=utf-8"},
        {".wasm", "application/wasm"},
    }};
    auto slash = key.rfind('/');
    auto name = slash == std::string_view::npos ? key : key.substr(slash + 1);
    // The name must be longer than the extension, so a file called just ".js" has no known type.
    // Case counts: "A.PNG" falls through to the default.
    for (const auto& [ext, type] : kTypes)
        if (name.size() > ext.size() && name.ends_with(ext)) return std::string(type);
    return "application/octet-stream";
}

AssetLookup placeholder_assets() {
    return [](std::string_view key) -> std::optional<Asset> {
        if (key != "/index.html") return std::nullopt;
        static constexpr std::string_view kPage =
            "<!doctype html><html lang=\"ru\"><head><meta charset=\"utf-8\"><title>Wendrix</title>"
            "</head><body><p>Wendrix</p></body></html>\n";
        return Asset{{kPage.begin(), kPage.end()}, mime_type_for(key)};
    };
}

}  // namespace platform
