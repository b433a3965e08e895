// The embedded settings page against the files the page build wrote, and the shell's
// request resolution over the real table.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "page_assets.h"
#include "platform/asset_lookup.h"
#include "support/files.h"

namespace {

namespace fs = std::filesystem;
using testing_support::slurp;

// Reads the build directory into a map whose keys have the form of the table's keys: a leading
// slash, then the path relative to the root with forward slashes on any platform.
std::map<std::string, std::string> built_files() {
    std::map<std::string, std::string> files;
    const fs::path root = WENDRIX_PAGE_DIR;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file())
            files["/" + e.path().lexically_relative(root).generic_string()] = slurp(e.path());
    return files;
}

std::string as_text(const std::vector<unsigned char>& bytes) { return {bytes.begin(), bytes.end()}; }

// The key of the one built file whose name ends so.
std::string key_ending(std::string_view suffix) {
    // Returns the first match in table order, or an empty string if there is none. Callers that go
    // on to look the key up need the suffix to be present.
    for (const auto& e : page_assets::entries())
        if (e.key.ends_with(suffix)) return std::string(e.key);
    return {};
}

TEST(PageAssets, EveryEntryIsTheBuiltFile) {
    const auto files = built_files();
    const auto entries = page_assets::entries();
    // Equal counts, together with each table key being found among the built files, also rule out
    // a built file that the table lacks, provided that no key repeats.
    ASSERT_EQ(entries.size(), files.size());
    for (const auto& e : entries) {
        const std::string key(e.key);
        ASSERT_TRUE(files.contains(key)) << key;
        const auto bytes = page_assets::lookup(key);
        ASSERT_TRUE(bytes) << key;
        // The size field is compared with the bytes that lookup returns. The stored form is only
        // required not to be empty.
        EXPECT_EQ(bytes->size(), e.size) << key;
        EXPECT_EQ(as_text(*bytes), files.at(key)) << key;
        EXPECT_FALSE(e.stored.empty()) << key;
    }
    // Without these names the loop above would pass just as well with an empty table and an empty
    // directory.
    EXPECT_TRUE(files.contains("/index.html"));
    EXPECT_TRUE(files.contains("/favicon.png"));
    EXPECT_FALSE(key_ending(".js").empty());
    EXPECT_FALSE(key_ending(".css").empty());
}

TEST(PageAssets, KeysMatchExactly) {
    using namespace std::string_view_literals;
    // The sv suffix keeps the NUL inside the last key, which is 13 characters long. Built from a
    // plain C string it would end after 11 and equal the real key.
    for (std::string_view key : {"index.html"sv, "/Index.html"sv, "/index.html/"sv, "/index.htm"sv,
                                 ""sv, "/"sv, "/index.html\0x"sv})
        EXPECT_FALSE(page_assets::lookup(key)) << key;
}

TEST(PageAssets, EachLookupIsAFreshCopy) {
    auto first = page_assets::lookup("/index.html");
    ASSERT_TRUE(first);
    const auto original = *first;
    // Overwrites the returned bytes in place. If lookup handed out shared storage, the second call
    // would show the x's.
    std::fill(first->begin(), first->end(), 'x');
    EXPECT_EQ(*page_assets::lookup("/index.html"), original);
}

TEST(PageAssets, RequestsResolveOverTheRealTable) {
    const auto lookup = page_assets::asset_lookup();
    // These strings must outlive the cases, which hold references to them.
    const std::string index = as_text(*page_assets::lookup("/index.html"));
    const std::string script = key_ending(".js");
    const std::string script_bytes = as_text(*page_assets::lookup(script));
    const std::string favicon = as_text(*page_assets::lookup("/favicon.png"));
    struct Case {
        std::string path;
        const std::string& want;
    };
    // A key that is not in the table falls back to the index page, so even a missing script yields
    // HTML. Percent escapes are decoded before the lookup: /favicon%2Epng becomes /favicon.png.
    // One trailing slash after a real key does no harm here, although the table itself matches
    // exactly.
    const std::vector<Case> cases = {
        {"/", index},
        {"", index},
        {"/index.html", index},
        {script + "/", script_bytes},
        {"/favicon%2Epng", favicon},
        {"/favicon%FF.png", index},          // invalid UTF-8 after decoding
        {"/assets%2F..%2Findex.html", index},  // no path walking: just a key that is not there
        {"/assets/%2E%2E/%2E%2E/etc/passwd", index},
        {"/settings", index},                // a page route
        {"/missing.js", index},
    };
    for (const auto& c : cases) {
        auto asset = platform::resolve_asset(c.path, lookup);
        ASSERT_TRUE(asset) << c.path;
        EXPECT_EQ(as_text(asset->bytes), c.want) << c.path;
    }
}

TEST(PageAssets, ContentTypesAndThePolicyOnHtml) {
    const auto lookup = page_assets::asset_lookup();
    struct Case {
        std::string path, type;
        bool policy;
    };
    // Type and policy follow the asset that was served, not the path asked for: /settings falls
    // back to the index page and so gets the HTML type and the policy.
    const std::vector<Case> cases = {
        {"/", "text/html; charset=utf-8", true},
        {"/settings", "text/html; charset=utf-8", true},
        {key_ending(".js"), "text/javascript; charset=utf-8", false},
        {key_ending(".css"), "text/css; charset=utf-8", false},
        {"/favicon.png", "image/png", false},
    };
    for (const auto& c : cases) {
        auto asset = platform::resolve_asset(c.path, lookup);
        ASSERT_TRUE(asset) << c.path;
        EXPECT_EQ(asset->mime_type, c.type) << c.path;
        const auto headers = platform::response_headers(*asset);
        if (!c.policy) {
            // Other types carry no headers at all, and the checks below would then index an empty
            // list.
            EXPECT_TRUE(headers.empty()) << c.path;
            continue;
        }
        ASSERT_EQ(headers.size(), 1u) << c.path;
        EXPECT_EQ(headers[0].first, "Content-Security-Policy");
        EXPECT_NE(headers[0].second.find("default-src 'self'"), std::string::npos);
        // The semicolon is part of the check: a further source after 'self' would make the search
        // fail.
        EXPECT_NE(headers[0].second.find("script-src 'self';"), std::string::npos);
        EXPECT_EQ(headers[0].second.find("unsafe-eval"), std::string::npos);
    }
}

}  // namespace
