/*
 * Checks the absolute URL parser and the form encoder against literal inputs and exact outputs.
 * Parsing gives either the separate components or an error text, and href() joins the components
 * again in normalised form, so one string comparison covers both directions. Further tests look at
 * the single components, at hosts outside ASCII and at form encoding, which does not go through
 * the parser.
 */
#include "util/url.h"

#include <gtest/gtest.h>

namespace {

// A null pointer rather than an empty string, so that "must be refused" cannot be mixed up with an
// expected text.
constexpr const char* kFail = nullptr;

struct UrlCase {
    const char* input;
    const char* href;  // kFail: not an absolute URL
};

// Expected answers are Node's `new URL(input).href` (a throw is kFail).
const UrlCase kCases[] = {
        {"https://api.openai.com/v1/audio/transcriptions", "https://api.openai.com/v1/audio/transcriptions"},
        {"http://localhost:8000/v1/audio/transcriptions", "http://localhost:8000/v1/audio/transcriptions"},
        {"HTTP://EXAMPLE.COM:80/A/../B/./C", "http://example.com/B/C"},
        {"https://h:443/x", "https://h/x"},
        {"https://h:0443/x", "https://h/x"},
        {"http://h:65535", "http://h:65535/"},
        {"http://h:65536", kFail},
        {"http://h:/x", "http://h/x"},
        {"http://:80/x", kFail},
        {"http://h:8a/", kFail},
        {"http://user:pa ss@h/x", "http://user:pa%20ss@h/x"},
        {"http://u@:1/", kFail},
        {"http://a@b@c/", "http://a%40b@c/"},
        {"http://a:b:c@h/", "http://a:b%3Ac@h/"},
        {"http://@h/", "http://h/"},
        {"http:/h/x", "http://h/x"},
        {"http:\\\\h\\x", "http://h/x"},
        {"http:h", "http://h/"},
        {"http:///h", "http://h/"},
        {"http://", kFail},
        {"https://?x", kFail},
        {"http://#f", kFail},
        {"http://[::1]/", "http://[::1]/"},
        {"http://[0:0:0:0:0:0:0:1]:8080/", "http://[::1]:8080/"},
        {"http://[1:0::]", "http://[1::]/"},
        {"http://[::ffff:127.0.0.1]/", "http://[::ffff:7f00:1]/"},
        {"http://[1::2::3]/", kFail},
        {"http://[::1", kFail},
        {"http://[:1]/", kFail},
        {"http://[1:2:3:4:5:6:7:8:9]/", kFail},
        {"http://[::1.2.3]/", kFail},
        {"http://[0:1:0:0:1:0:0:0]/", "http://[0:1:0:0:1::]/"},
        {"http://[1:0:0:2:0:0:0:3]/", "http://[1:0:0:2::3]/"},
        {"http://[fEdC::ABcd]/", "http://[fedc::abcd]/"},
        {"http://[::127.0.0.01]/", kFail},
        {"http://127.1/", "http://127.0.0.1/"},
        {"http://0x7f.0.0.1/", "http://127.0.0.1/"},
        {"http://0177.0.0.1/", "http://127.0.0.1/"},
        {"http://4294967295/", "http://255.255.255.255/"},
        {"http://4294967296/", kFail},
        {"http://1.2.3.256/", kFail},
        {"http://256.1.1.1/", kFail},
        {"http://1.2.3.4./", "http://1.2.3.4/"},
        {"http://1.2.3.4.5/", kFail},
        {"http://09.1.1.1/", kFail},
        {"http://0x/", "http://0.0.0.0/"},
        {"http://foo.0x/", kFail},
        {"http://foo.09/", kFail},
        {"http://foo.1.bar/", "http://foo.1.bar/"},
        {"http://1.bar/", "http://1.bar/"},
        {"http://%31%32%37.0.0.1/", "http://127.0.0.1/"},
        {"http://ex%41mple.com/", "http://example.com/"},
        {"http://ex%zzample.com/", kFail},
        {"http://a%20b/", kFail},
        {"http://a<b/", kFail},
        {"http://a^b/", kFail},
        {"http://a|b/", kFail},
        {"http://a%b/", kFail},
        {"http://exa\tmple.com/", "http://example.com/"},
        {"  http://h/ \n", "http://h/"},
        {"http://h/a b", "http://h/a%20b"},
        {"http://h/a\"b<c>d`e{f}g^h|i", "http://h/a%22b%3Cc%3Ed%60e%7Bf%7Dg^h|i"},
        {"http://h/?a b\"c#d'e<f>", "http://h/?a%20b%22c#d'e%3Cf%3E"},
        {"http://h/#a b\"c<d>e`f", "http://h/#a%20b%22c%3Cd%3Ee%60f"},
        {"http://h/é?é#é", "http://h/%C3%A9?%C3%A9#%C3%A9"},
        {"http://h/a/./b/../c", "http://h/a/c"},
        {"http://h/a/b/..", "http://h/a/"},
        {"http://h/a/b/.", "http://h/a/b/"},
        {"http://h/%2e/x", "http://h/x"},
        {"http://h/%2E%2e/x", "http://h/x"},
        {"http://h/.%2e", "http://h/"},
        {"http://h/../../x", "http://h/x"},
        {"http://h//x//", "http://h//x//"},
        {"http://h/x?", "http://h/x?"},
        {"http://h/x#", "http://h/x#"},
        {"http://H.Example.COM./", "http://h.example.com./"},
        {"http://a..b/", "http://a..b/"},
        {"http://h.:80/", "http://h./"},
        {"foo:bar", "foo:bar"},
        {"foo:/bar", "foo:/bar"},
        {"foo://bar", "foo://bar"},
        {"foo://", "foo://"},
        {"foo://h:1/p?q#f", "foo://h:1/p?q#f"},
        {"foo://h/./a/../b", "foo://h/b"},
        {"foo:/.//x", "foo:/.//x"},
        {"foo://u:p@h", "foo://u:p@h"},
        {"foo://a b/", kFail},
        {"foo://h:x/", kFail},
        {"foo://[::1]/", "foo://[::1]/"},
        {"foo://%41/", "foo://%41/"},
        {"foo:a b ?x", "foo:a b ?x"},
        {"foo://h/?c'd", "foo://h/?c'd"},
        {"mailto:user@example.com", "mailto:user@example.com"},
        {"data:text/plain,hi", "data:text/plain,hi"},
        {"localhost:8080/v1", "localhost:8080/v1"},
        {"example.com/v1", kFail},
        {"/audio/transcriptions", kFail},
        {"1http://h/", kFail},
        {"h-t.t+p://x", "h-t.t+p://x"},
        {"", kFail},
        {"   ", kFail},
        {"ws://h:80/", "ws://h/"},
        {"wss://h:443/", "wss://h/"},
        {"ftp://h:21/", "ftp://h/"},
        {"ftp://", kFail},
        {"file:///etc/passwd", "file:///etc/passwd"},
        {"file://localhost/etc/x", "file:///etc/x"},
        {"file://host/x", "file://host/x"},
        {"file:x", "file:///x"},
        {"file:", "file:///"},
        {"file://C:/x", "file:///C:/x"},
        {"file:///C|/../x", "file:///C:/x"},
        {"file://h/C|/x", "file://h/C:/x"},
        {"file:\\\\h\\x", "file://h/x"},
        {"file://a b/x", kFail},
        {"https://dashscope-intl.aliyuncs.com/api/v1/services/aigc/multimodal-generation/generation", "https://dashscope-intl.aliyuncs.com/api/v1/services/aigc/multimodal-generation/generation"},
};

TEST(Url, ParsesAndSerialisesLikeTheWhatwgParser) {
    for (const auto& c : kCases) {
        // Absolute means having a scheme, not looking like a web address: "localhost:8080/v1"
        // passes with "localhost" as its scheme, while "example.com/v1" has none and fails.
        auto parsed = url::parse_absolute(c.input);
        // Compares pointers, not text, which works because the refused rows hold this very null
        // pointer.
        if (c.href == kFail) {
            // The streamed part is evaluated just when the check fails, that is when a value
            // exists, so `parsed` is not dereferenced while empty.
            EXPECT_FALSE(parsed.has_value()) << c.input << " gave " << parsed->href();
        } else {
            // Ends the whole test rather than this row, since the next line needs a parsed value.
            ASSERT_TRUE(parsed.has_value()) << c.input << ": " << parsed.error();
            EXPECT_EQ(parsed->href(), c.href) << c.input;
        }
    }
}

TEST(Url, SplitsTheComponentsAndDropsTheFragmentForSending) {
    // Mixed case on purpose: scheme and host are lower-cased, while user name and password keep
    // their letters.
    auto u = url::parse_absolute("HTTPS://User:Pw@Example.com:8443/v1/x?y=1#frag");
    ASSERT_TRUE(u.has_value());
    EXPECT_EQ(u->scheme, "https");
    EXPECT_EQ(u->username, "User");
    EXPECT_EQ(u->password, "Pw");
    EXPECT_EQ(u->host, "example.com");
    // Kept because it is not the https default of 443, which would be dropped.
    EXPECT_EQ(u->port, 8443);
    EXPECT_EQ(u->path, "/v1/x");
    // Query and fragment are stored without their "?" and "#"; the path keeps its leading slash.
    EXPECT_EQ(u->query, "y=1");
    EXPECT_EQ(u->fragment, "frag");
    // Just the fragment goes; the credentials, port and query stay in the result.
    EXPECT_EQ(u->href_without_fragment(), "https://User:Pw@example.com:8443/v1/x?y=1");
}

// IDNA mapping is left to the HTTP client: a non-ASCII host is kept in UTF-8 with only its
// ASCII letters lower-cased.
TEST(Url, KeepsANonAsciiHostInUtf8) {
    auto u = url::parse_absolute("http://Пример.РФ/v1");
    ASSERT_TRUE(u.has_value());
    EXPECT_EQ(u->href(), "http://Пример.РФ/v1");
    // "%FF" decodes to a byte that is not valid UTF-8, so the host is refused rather than kept.
    EXPECT_FALSE(url::parse_absolute("http://a%FFb/").has_value());
}

// Form rules differ from the URL escaping above: a space becomes "+", "~" is escaped, and "*",
// "-", "." and "_" stay. Encoding goes byte by byte, so "é", two bytes in UTF-8, gives "%C3%A9".
TEST(Url, FormEncodesBytes) {
    struct Case { const char* in; const char* out; };
    const Case cases[] = {
        {"ru-RU", "ru-RU"},
        {"a b", "a+b"},
        {"x&key=y", "x%26key%3Dy"},
        {"*-._~", "*-._%7E"},
        {"é", "%C3%A9"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(url::form_encode(c.in), c.out) << c.in;
}

}  // namespace
