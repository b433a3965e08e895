// The nesting limit of every JSON text the system reads, and writing that stops at a size.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "util/json_limits.h"

namespace {

using nlohmann::json;

// The brackets nest exactly as deep as asked, nested(2) being [[]], so a case can sit one level
// either side of the limit.
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(JsonLimits, DepthIsCountedOnTheTextWithoutParsing) {
    struct Case {
        std::string text;
        bool too_deep;
    };
    // Sixty-four levels pass and 65 do not, and an object counts like an array. The row of quoted
    // brackets would reach 71 if they counted: one opener and eight in the strings, less one
    // closer, plus 63. The row after it needs the escaped backslash read as a pair; if it escaped
    // the quote instead, the string would not end there and would hide the 65th level. Four stray
    // closers counted below zero would let 65 pass as 61.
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
    // A failure shows only the first 80 characters, because one of the texts is two million long.
    for (const auto& c : cases) EXPECT_EQ(util::json_too_deep(c.text), c.too_deep) << c.text.substr(0, 80);
}

TEST(JsonLimits, ParseRefusesDeepTextAndDescribesBrokenText) {
    // This text is well-formed, so the only ground for refusing it is its depth, and that has an
    // error of its own.
    auto deep = util::parse_json(nested(200000));
    ASSERT_FALSE(deep);
    EXPECT_EQ(deep.error(), util::kTooDeepText);
    auto within = util::parse_json(nested(64));
    ASSERT_TRUE(within);
    EXPECT_EQ(util::json_depth(*within), 64u);
    auto broken = util::parse_json(R"({"a":1,})");
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error(), "syntax error at line 1, column 8: unexpected '}'; expected string literal");
    // A plain value has depth 0 and each container around another adds one, empty ones included:
    // object, array, object and empty array make 4 below.
    EXPECT_EQ(util::json_depth(json(5)), 0u);
    EXPECT_EQ(util::json_depth(json::parse(R"({"a":[1,{"b":[]}],"c":{}})")), 4u);
}

// The error of a broken text names the place and the kind, never the text: a settings file
// cut off or damaged inside its token must not put the token (or megabytes) into the log.
TEST(JsonLimits, ParseErrorsNameThePlaceAndKindButQuoteNothing) {
    const std::string secret = "sk-T0KEN-q7rT2xY";
    struct Case {
        const char* name;
        std::string text;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"cut off in a string", R"({"token":")" + secret, "syntax error at line 1, column 27: invalid string: missing closing quote"},
        {"line feed in a string", "{\n  \"token\": \"" + secret + "\nrest\"}",
         "syntax error at line 3, column 0: invalid string: control character U+000A (LF) must be escaped to \\u000A or \\n"},
        {"control character", R"({"token":")" + secret + "\x01\"}",
         "syntax error at line 1, column 27: invalid string: control character U+0001 (SOH) must be escaped to \\u0001"},
        {"invalid UTF-8", R"({"token":")" + secret + "\xff\"}", "syntax error at line 1, column 27: invalid string: ill-formed UTF-8 byte"},
        {"bad literal", "{\"a\":\n tru" + secret + "}", "syntax error at line 2, column 5: invalid literal"},
        {"text after the value", "{} " + secret, "syntax error at line 1, column 4: invalid literal; expected end of input"},
        {"3 MiB string cut off", R"({"token":")" + secret + std::string(3 << 20, 'a'),
         "syntax error at line 1, column 3145755: invalid string: missing closing quote"},
        {"empty", "", "syntax error at line 1, column 1: unexpected end of input; expected '[', '{', or a literal"},
    };
    for (const auto& c : cases) {
        auto parsed = util::parse_json(c.text);
        ASSERT_FALSE(parsed) << c.name;
        EXPECT_EQ(parsed.error(), c.error) << c.name;
        EXPECT_EQ(parsed.error().find("T0KEN"), std::string::npos) << c.name;
        // The bound holds for the 3 MiB string too, so a message cannot grow with its input.
        EXPECT_LT(parsed.error().size(), 200u) << c.name;
        // The place is the one the parser itself gives.
        try {
            [[maybe_unused]] const json value = json::parse(c.text);
            ADD_FAILURE() << c.name << " parsed";
        } catch (const json::parse_error& e) {
            const std::string what = e.what();
            const auto at = what.find(" at line ");
            ASSERT_NE(at, std::string::npos) << what.substr(0, 200);
            // The place runs from " at line " up to the next colon. That colon is put back for the
            // search below, otherwise column 2 would also match column 27.
            const std::string place = what.substr(at, what.find(':', at) - at);
            EXPECT_NE(parsed.error().find(place + ":"), std::string::npos) << c.name << ": " << place;
        }
    }
}

TEST(JsonLimits, WritingStopsAtTheSize) {
    const json value = json::parse(R"({"b":[1,2],"a":"\u00e9"})");
    const std::string full = value.dump(2);
    // The limit is inclusive and counts bytes: the exact size still fits, and one byte less gives
    // no text at all rather than a cut one.
    EXPECT_EQ(util::dump_json_within(value, 2, full.size()), full);
    EXPECT_EQ(util::dump_json_within(value, 2, full.size() - 1), std::nullopt);
    EXPECT_EQ(util::dump_json_within(value, -1, 100), value.dump());
    // A byte that is not UTF-8 is written as U+FFFD, three bytes long, where the library's plain
    // dump() would throw.
    EXPECT_EQ(util::dump_json_within(json(std::string("a\xff")), -1, 100), "\"a\xEF\xBF\xBD\"");
}

}  // namespace
