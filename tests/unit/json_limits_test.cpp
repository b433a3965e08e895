// The nesting limit of every JSON text the system reads, and writing that stops at a size.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "util/json_limits.h"

namespace {

using nlohmann::json;

std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(JsonLimits, DepthIsCountedOnTheTextWithoutParsing) {
    struct Case {
        std::string text;
        bool too_deep;
    };
    const std::vector<Case> cases = {
        {nested(64), false},
        {nested(65), true},
        {R"({"a":)" + nested(63) + "}", false},
        {R"({"a":)" + nested(64) + "}", true},
        {nested(1000000), true},
        // Brackets in strings, escaped quotes included, are text.
        {R"(["[[[[", "\"[[[[", "\\"])" + nested(63), false},
        {"[" + std::string(R"("\\")") + "," + nested(64) + "]", true},
        // Closers without openers never make room for more.
        {"]]]]" + nested(65), true},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(util::json_too_deep(c.text), c.too_deep) << c.text.substr(0, 80);
}

TEST(JsonLimits, ParseRefusesDeepTextAndDescribesBrokenText) {
    auto deep = util::parse_json(nested(200000));
    ASSERT_FALSE(deep);
    EXPECT_EQ(deep.error(), util::kTooDeepText);
    auto within = util::parse_json(nested(64));
    ASSERT_TRUE(within);
    EXPECT_EQ(util::json_depth(*within), 64u);
    auto broken = util::parse_json(R"({"a":1,})");
    ASSERT_FALSE(broken);
    EXPECT_NE(broken.error().find("parse error"), std::string::npos) << broken.error();
    EXPECT_EQ(util::json_depth(json(5)), 0u);
    EXPECT_EQ(util::json_depth(json::parse(R"({"a":[1,{"b":[]}],"c":{}})")), 4u);
}

TEST(JsonLimits, WritingStopsAtTheSize) {
    const json value = json::parse(R"({"b":[1,2],"a":"\u00e9"})");
    const std::string full = value.dump(2);
    EXPECT_EQ(util::dump_json_within(value, 2, full.size()), full);
    EXPECT_EQ(util::dump_json_within(value, 2, full.size() - 1), std::nullopt);
    EXPECT_EQ(util::dump_json_within(value, -1, 100), value.dump());
    EXPECT_EQ(util::dump_json_within(json(std::string("a\xff")), -1, 100), "\"a\xEF\xBF\xBD\"");
}

}  // namespace
