/*
 * Checks how a setting text picks a provider, how a service's error body becomes a short snippet,
 * and how an error becomes text for the user. The snippet tests feed raw bodies and a credential
 * to one function and compare exact strings. The display tests build error values and turn them
 * into text through the current locale, which is state shared between tests, so their fixture sets
 * it on both sides of a run.
 */
#include <gtest/gtest.h>

#include <string>

#include "asr/error.h"
#include "asr/provider.h"
#include "l10n.h"

namespace {

using asr::AsrError;
using asr::Provider;
using Kind = AsrError::Kind;

// Matching ignores case and surrounding white space, Unicode spaces included, but needs the whole
// word: "qwen2" and "go ogle" match nothing. Blank and unknown texts fall back to OpenAi.
TEST(AsrProvider, ChoosesFromTheSettingText) {
    struct Case { const char* text; Provider::Value want; };
    const Case cases[] = {
        {"qwen", Provider::Qwen},          {"  DashScope\t", Provider::Qwen},   {"\u3000qwen\u00A0", Provider::Qwen},
        {"GOOGLE", Provider::Google},      {"chromium", Provider::Google},      {"Parakeet", Provider::Local},
        {"local", Provider::Local},        {"", Provider::OpenAi},              {"   ", Provider::OpenAi},
        {"whisper", Provider::OpenAi},     {"openai", Provider::OpenAi},        {"qwen2", Provider::OpenAi},
        {"go ogle", Provider::OpenAi},     {"LOCAL\u0130", Provider::OpenAi},
    };
    for (const auto& c : cases) EXPECT_EQ(Provider::from_str(c.text), c.want) << '"' << c.text << '"';
    static_assert(sizeof(Provider) == 1);
}

// n counts units, not bytes: repeat("ж", 200) is 200 characters in 400 bytes.
std::string repeat(const std::string& unit, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += unit;
    return s;
}

TEST(AsrBodySnippet, CutsAt200CharactersNotBytes) {
    struct Case { std::string in, want; };
    // Trimming comes before counting, so 2 spaces, 200 letters and a trailing wide space give 200
    // letters without an ellipsis. In the "tail" row the 200th character is a two-byte ж, which a
    // cut at byte 200 would split.
    const Case cases[] = {
        {"", ""},
        {" \n\t ", ""},
        {"  Bad gateway \r\n", "Bad gateway"},
        {repeat("ж", 200), repeat("ж", 200)},
        {repeat("ж", 201), repeat("ж", 200) + "…"},
        {"  " + repeat("я", 200) + "\u2003", repeat("я", 200)},
        {repeat("a", 199) + "ж" + "tail", repeat("a", 199) + "ж…"},
        {repeat("x", 201), repeat("x", 200) + "…"},
    };
    for (const auto& c : cases) EXPECT_EQ(asr::body_snippet(c.in, ""), c.want) << c.in;
}

// The credential is masked before the cut: one that the 200th character would cut in two
// leaves no start of itself behind.
TEST(AsrBodySnippet, MasksTheSecretBeforeCutting) {
    const std::string token = "sk-proj-Q7x/Ab+Cd=Ef";
    // Each bullet takes three bytes in UTF-8, so m.substr(0, 6) below is two whole bullets.
    const std::string m = "\u2022\u2022\u2022";
    struct Case { std::string in, want; };
    // The limit applies to the masked text: 196 + 3 bullets + one b makes 200, and the other 19
    // b's become the ellipsis. The last row shows that the percent-encoded form of the token is
    // masked too: 150 + 3 + 47 = 200.
    const Case cases[] = {
        {"  Bearer " + token + " \n", "Bearer " + m},
        {repeat("a", 190) + token + "rest", repeat("a", 190) + m + "rest"},
        {repeat("a", 196) + token + repeat("b", 20), repeat("a", 196) + m + "b…"},
        {repeat("a", 198) + token, repeat("a", 198) + m.substr(0, 6) + "…"},
        {repeat("a", 200) + token, repeat("a", 200) + "…"},
        {repeat("a", 150) + "sk-proj-Q7x%2FAb%2BCd%3DEf" + repeat("b", 100), repeat("a", 150) + m + repeat("b", 47) + "…"},
    };
    for (const auto& c : cases) {
        const std::string got = asr::body_snippet(c.in, token);
        EXPECT_EQ(got, c.want) << c.in;
        // Finds a leftover start of the token even if an expected string in the table were wrong.
        EXPECT_EQ(got.find("sk-"), std::string::npos) << got;
    }
}

class AsrDisplay : public ::testing::Test {
protected:
    void SetUp() override { l10n::set_locale("en"); }
    // Puts English back even when a test stops early after switching the language.
    void TearDown() override { l10n::set_locale("en"); }
};

TEST_F(AsrDisplay, BuildsEachVariantsTextFromTheCatalogue) {
    // The body must go in last or in a single pass: filling {status} after the body would turn the
    // "{status}" body into 500.
    struct Case { AsrError error; const char* want; };
    const Case cases[] = {
        {AsrError::unauthorized("err.auth_token"), "401/403: authorization error — check the token in settings"},
        {AsrError::of(Kind::NotFound), "404: endpoint not found — check the API address"},
        {AsrError::server(502, "Bad gateway"), "Server error (HTTP 502): Bad gateway"},
        {AsrError::of(Kind::NoSpeech), "The server is reachable, but the test audio contains no speech"},
        {AsrError::of(Kind::Network), "Network unavailable — the request could not be sent"},
        {AsrError::of(Kind::Timeout), "Request timeout exceeded (60 s)"},
        {AsrError::bad_response("err.hint.json_text_field"), "Malformed server response — expected JSON with a \"text\" field"},
        {AsrError::of(Kind::InvalidEndpoint), "Invalid endpoint address"},
        {AsrError::of(Kind::TooLong), "the unofficial Google API supports recordings up to ~15 s — shorten your dictation"},
        {AsrError::of(Kind::ModelMissing), "Download the local model in Settings first"},
        {AsrError::of(Kind::ModelLoadFailed), "Failed to load the local speech model — its files may be incomplete or damaged"},
        // A hint no catalogue has shows as the key.
        {AsrError::bad_response("err.hint.nope"), "Malformed server response — err.hint.nope"},
        // A body holding a placeholder name stays as it came.
        {AsrError::server(500, "{status}"), "Server error (HTTP 500): {status}"},
    };
    for (const auto& c : cases) EXPECT_EQ(asr::to_string(c.error), c.want);
}

TEST_F(AsrDisplay, FollowsALanguageSwitchAfterTheErrorWasMade) {
    // The error keeps the catalogue key, not finished text, so the same object reads differently
    // after each set_locale.
    const AsrError held = AsrError::bad_response("err.hint.ndjson_parse");
    const AsrError auth = AsrError::unauthorized("err.auth_token");
    EXPECT_EQ(asr::to_string(held), "Malformed server response — could not parse the NDJSON response");
    l10n::set_locale("ru");
    EXPECT_EQ(asr::to_string(held), "Некорректный ответ сервера — не удалось разобрать NDJSON-ответ");
    EXPECT_EQ(asr::to_string(auth), "401/403: ошибка авторизации — проверьте токен в настройках");
    l10n::set_locale("en");
    EXPECT_EQ(asr::to_string(auth), "401/403: authorization error — check the token in settings");
}

}  // namespace
