// Masking a credential in a text a service sent back: every form a server echoes it in.
#include <gtest/gtest.h>

#include <string>

#include "util/secret_mask.h"
#include "util/text.h"

namespace {

// The mark is three characters but nine bytes in UTF-8, which matters where a limit counts
// characters.
const std::string M = "\u2022\u2022\u2022";  // the mark
// The slash, plus and equals sign are characters that JSON or URL encoders may rewrite, so the
// escaped forms differ from the plain one.
const std::string kToken = "sk-live_4f/9+Q=a";

std::string repeat(const std::string& unit, std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += unit;
    return s;
}

// The secret is compared byte by byte with the text, where each byte may be plain, JSON-escaped or
// percent-encoded, independently of its neighbours. A match is replaced whole by one mark, and the
// text around it stays as it was.
TEST(SecretMask, MasksEveryFormOfTheSecret) {
    struct Case {
        const char* name;
        // Blanks around the secret are ignored in matching, and a secret of blanks alone masks
        // nothing.
        std::string secret, text, want;
    };
    const Case cases[] = {
        // As it is.
        {"header dump", kToken, "Authorization: Bearer " + kToken + "\r\nHost: h", "Authorization: Bearer " + M + "\r\nHost: h"},
        {"twice", kToken, kToken + " and " + kToken, M + " and " + M},
        {"inside a word", kToken, "x" + kToken + "y", "x" + M + "y"},
        {"blanks around the secret", "  " + kToken + " \n", "Bearer " + kToken, "Bearer " + M},
        // JSON-escaped.
        {"escaped slash", kToken, R"({"auth":"Bearer sk-live_4f\/9+Q=a"})", R"({"auth":"Bearer )" + M + R"("})"},
        {"every byte as \\u, both cases", kToken,
         R"("\u0073\u006B\u002d\u006c\u0069\u0076\u0065\u005F\u0034\u0066\u002F\u0039\u002b\u0051\u003D\u0061")",
         "\"" + M + "\""},
        {"quote and backslash", R"(ab"c\d)", R"({"t":"ab\"c\\d"})", R"({"t":")" + M + R"("})"},
        {"control characters", "ab\tc\nd\re\bf\fg", R"("ab\tc\nd\re\bf\fg")", "\"" + M + "\""},
        {"non-ASCII and a surrogate pair", "tok-\u00e9\U0001F600-x", R"("tok-\u00e9\uD83D\uDE00-x")", "\"" + M + "\""},
        {"surrogate pair in lower case", "tok-\u00e9\U0001F600-x", R"("tok-\u00E9\ud83d\ude00-x")", "\"" + M + "\""},
        {"non-ASCII as it is", "tok-\u00e9\U0001F600-x", "[tok-\u00e9\U0001F600-x]", "[" + M + "]"},
        // URL-encoded.
        {"percent, upper case", kToken, "?auth=Bearer%20sk-live_4f%2F9%2BQ%3Da&x=1", "?auth=Bearer%20" + M + "&x=1"},
        {"percent, lower case", kToken, "?auth=sk-live_4f%2f9%2bQ%3da", "?auth=" + M},
        {"every byte", "abcd", "%61%62%63%64", M},
        {"UTF-8 bytes", "tok-\u00e9\U0001F600-x", "tok-%C3%A9%f0%9f%98%80-x", M},
        {"plus for a space", "ab cd efg", "q=ab+cd+efg", "q=" + M},
        {"%20 for a space", "ab cd efg", "q=ab%20cd%20efg", "q=" + M},
        {"a percent sign in the secret, as it is", "50%off-x", "code 50%off-x!", "code " + M + "!"},
        {"a percent sign in the secret, encoded", "50%off-x", "code=50%25off-x", "code=" + M},
        {"a percent sign and digits in the secret, encoded", "%25x-abc", "%2525x-abc", M},
        {"a backslash in the secret, as it is", R"(a\b\c\d)", R"(p a\b\c\d q)", "p " + M + " q"},
        {"forms mixed in one occurrence", kToken, R"(sk-live_4f\/9%2BQ\u003da)", M},
        // Cut by the server: the start of the secret at the very end.
        {"start at the end", kToken, "Authorization: Bearer sk-live_4f/", "Authorization: Bearer " + M},
        {"encoded start at the end", kToken, "auth=sk-live%5F4", "auth=" + M},
        {"three bytes at the end stay", kToken, "Bearer sk-", "Bearer sk-"},
        {"a start that does not end the text stays", kToken, "sk-live_4f and more", "sk-live_4f and more"},
        // Not the secret.
        {"one byte off", kToken, "sk-live_4f/9+Q=b", "sk-live_4f/9+Q=b"},
        {"other case", kToken, "SK-LIVE_4F/9+Q=A", "SK-LIVE_4F/9+Q=A"},
        {"encoded twice", "50%off-x", "50%2525off-x", "50%2525off-x"},
        {"bad escapes", kToken, R"(sk-live_4f%2G9 sk-live_4f\u002 sk-live_4f\x)",
         R"(sk-live_4f%2G9 sk-live_4f\u002 sk-live_4f\x)"},
        // Short secrets stand alone or stay.
        {"four bytes: everywhere", "abcd", "xxabcdyy abcd", "xx" + M + "yy " + M},
        {"short, alone", "ab", "Bearer ab\r\nkey=ab&x=1 \"ab\"", "Bearer " + M + "\r\nkey=" + M + "&x=1 \"" + M + "\""},
        {"short, inside words", "ab", "about cab 1ab ab2", "about cab 1ab ab2"},
        {"short, encoded and alone", "ab", R"(t="\u0061\u0062" q=%61%62)", "t=\"" + M + "\" q=" + M},
        {"short, never by its start", "abc", "x ab", "x ab"},
        {"one letter", "x", "x-ray 1x x", M + "-ray 1x " + M},
        // Nothing to mask.
        {"empty secret", "", "Bearer  %20 \\u0020", "Bearer  %20 \\u0020"},
        {"blank secret", " \t", "a b\tc", "a b\tc"},
        {"empty text", kToken, "", ""},
    };
    // Without a third argument the whole text is processed. The call takes the text first, while
    // the cases list the secret first.
    for (const auto& c : cases) EXPECT_EQ(util::mask_secret(c.text, c.secret), c.want) << c.name;
}

// A caller that keeps only the first characters: the masking stops soon after them, and a
// secret that starts before the stop is masked whole.
TEST(SecretMask, StopsPastTheCharactersTheCallerKeeps) {
    // The limit counts characters, not bytes: the letter takes two bytes, and the result is 11
    // characters, one more than the caller keeps.
    EXPECT_EQ(util::mask_secret(repeat("ж", 100000), kToken, 10), repeat("ж", 11));
    // The secret starts right after the ten kept characters, so it is still masked whole, and the
    // tail is dropped.
    EXPECT_EQ(util::mask_secret("0123456789" + kToken + "tail", kToken, 10), "0123456789" + M);
    // Ten digits and the three characters of the mark make 13, and one character past the limit
    // follows.
    EXPECT_EQ(util::mask_secret("0123456789" + kToken + "tail", kToken, 13), "0123456789" + M + "t");
    // Percent signs written three ways, against a secret of percent signs that never ends.
    const std::string noisy = repeat("%25\\u0025%", 300000);
    // Each unit of the text reads as three percent signs, so the first 32 bytes of the secret
    // match over and over before the x fails. Nothing is masked, and 201 characters come back out
    // of three million.
    EXPECT_EQ(util::mask_secret(noisy, repeat("%", 32) + "x", 200), std::string(util::head(noisy, 201)));
}

}  // namespace
