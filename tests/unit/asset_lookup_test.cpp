/*
 * Checks how a request path becomes an embedded asset: the path is percent-decoded, turned into an
 * ordered list of candidate keys, and the first key the lookup knows is served. The root page
 * comes last in that list, so unknown paths get it too. Most tests pass in their own small lookup,
 * which lets them see which key was chosen and where the content type came from.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/asset_lookup.h"

namespace {

using platform::Asset;

// A small table standing in for the embedded page.
platform::AssetLookup table(std::vector<std::string> keys) {
    // The closure owns the keys, so the lookup stays usable after table() returns. Each asset's
    // bytes are its own key, which lets served() report which key matched.
    return [keys = std::move(keys)](std::string_view key) -> std::optional<Asset> {
        for (const auto& k : keys)
            if (k == key) return Asset{{k.begin(), k.end()}, platform::mime_type_for(k)};
        return std::nullopt;
    };
}

std::string served(std::string_view path, const platform::AssetLookup& lookup) {
    auto a = platform::resolve_asset(path, lookup);
    return a ? std::string(a->bytes.begin(), a->bytes.end()) : "<none>";
}

TEST(AssetLookup, RequestPathsResolveWithFallbacks) {
    const auto lookup = table({"/index.html", "/favicon.png", "/_app/immutable/nodes/2.abcd1234.js",
                               "/about.html", "/docs/index.html", "/a b.txt", "/ü.txt"});
    struct Case {
        std::string path;
        std::string want;
    };
    // A path with a broken escape, such as "/favicon.png%", keeps its '%' and so matches no key
    // but the fallback. "/docs" has neither an exact key nor "/docs.html" and is found as
    // "/docs/index.html".
    const std::vector<Case> cases = {
        {"/", "/index.html"},
        {"", "/index.html"},
        {"/index.html", "/index.html"},
        {"/favicon.png", "/favicon.png"},
        {"/favicon%2Epng", "/favicon.png"},
        {"/favicon%2epng", "/favicon.png"},
        {"/_app/immutable/nodes/2.abcd1234.js/", "/_app/immutable/nodes/2.abcd1234.js"},
        {"/settings", "/index.html"},
        {"/settings/", "/index.html"},
        {"/about", "/about.html"},
        {"/docs", "/docs/index.html"},
        {"/docs/", "/docs/index.html"},
        {"/a%20b.txt", "/a b.txt"},
        {"/%C3%BC.txt", "/ü.txt"},
        {"/Favicon.png", "/index.html"},
        {"/../etc/passwd", "/index.html"},
        {"/favicon.png%", "/index.html"},
        {"/%zz", "/index.html"},
    };
    for (const auto& c : cases) EXPECT_EQ(served(c.path, lookup), c.want) << c.path;
}

TEST(AssetLookup, CandidatesInOrder) {
    EXPECT_EQ(platform::asset_candidates("/docs/"),
              (std::vector<std::string>{"/docs", "/docs.html", "/docs/index.html", "/index.html"}));
    // The root is rewritten to "/index.html" before the candidates are built, so the usual
    // suffixes are added to that name and the fallback repeats the first entry.
    EXPECT_EQ(platform::asset_candidates("/"),
              (std::vector<std::string>{"/index.html", "/index.html.html",
                                        "/index.html/index.html", "/index.html"}));
}

TEST(AssetLookup, PercentDecoding) {
    struct Case {
        std::string in, out;
    };
    // Incomplete or non-hex escapes pass through unchanged. Decoded bytes that are not valid UTF-8
    // turn into U+FFFD, so %FF yields the three bytes EF BF BD, while %D0%9F joins into one
    // letter.
    const std::vector<Case> cases = {
        {"/a%2Eb", "/a.b"},
        {"%41%42", "AB"},
        {"%", "%"},
        {"%4", "%4"},
        {"%g1", "%g1"},
        {"/%FF.js", "/\xEF\xBF\xBD.js"},
        {"/%D0%9F", "/П"},
        {"/plain", "/plain"},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::percent_decode_path(c.in), c.out) << c.in;
}

TEST(AssetLookup, MissingIndexGivesNothing) {
    // Even the fallback needs its key in the table; without "/index.html" the result is empty.
    EXPECT_EQ(served("/x", table({"/a.js"})), "<none>");
    // An empty lookup counts as having no assets and must not be called.
    EXPECT_EQ(served("/x", nullptr), "<none>");
}

TEST(AssetLookup, PlaceholderAnswersEveryPath) {
    const auto lookup = platform::placeholder_assets();
    for (std::string path : {"/", "/index.html", "/settings", "/_app/x.js"}) {
        auto a = platform::resolve_asset(path, lookup);
        // Fatal, because the asset is dereferenced right below.
        ASSERT_TRUE(a) << path;
        EXPECT_EQ(a->mime_type, "text/html; charset=utf-8");
        std::string text(a->bytes.begin(), a->bytes.end());
        EXPECT_NE(text.find("<html"), std::string::npos);
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
    }
}

TEST(AssetLookup, ContentTypeFromTheMatchedKeyWhenTheTableGivesNone) {
    // Leaves the type empty so that resolve_asset has to derive it.
    const platform::AssetLookup bare = [](std::string_view key) -> std::optional<Asset> {
        if (key == "/index.html" || key == "/app.js") return Asset{{'x'}, ""};
        return std::nullopt;
    };
    EXPECT_EQ(platform::resolve_asset("/app%2Ejs", bare)->mime_type,
              "text/javascript; charset=utf-8");
    // No key matches "/app.js.map", so the root page is served, and the type must follow that page
    // and not the extension asked for.
    EXPECT_EQ(platform::resolve_asset("/app.js.map", bare)->mime_type, "text/html; charset=utf-8");
    // Answers for any key with a type of its own, which must win over the one "/a.js" would
    // suggest.
    const platform::AssetLookup typed = [](std::string_view) -> std::optional<Asset> {
        return Asset{{'x'}, "image/png"};
    };
    EXPECT_EQ(platform::resolve_asset("/a.js", typed)->mime_type, "image/png");
}

TEST(AssetLookup, MimeTypes) {
    EXPECT_EQ(platform::mime_type_for("/index.html"), "text/html; charset=utf-8");
    EXPECT_EQ(platform::mime_type_for("/_app/immutable/entry/start.x1.js"),
              "text/javascript; charset=utf-8");
    EXPECT_EQ(platform::mime_type_for("/_app/immutable/assets/0.x.css"), "text/css; charset=utf-8");
    EXPECT_EQ(platform::mime_type_for("/favicon.png"), "image/png");
    EXPECT_EQ(platform::mime_type_for("/_app/version.json"), "application/json");
    EXPECT_EQ(platform::mime_type_for("/logo.svg"), "image/svg+xml");
    // Only a real extension after the last slash counts: a name without a dot, a name that starts
    // with its only dot, and a dot in a directory name all fall back to the generic type.
    EXPECT_EQ(platform::mime_type_for("/noext"), "application/octet-stream");
    EXPECT_EQ(platform::mime_type_for("/.js"), "application/octet-stream");
    EXPECT_EQ(platform::mime_type_for("/dir.js/file"), "application/octet-stream");
}

}  // namespace
