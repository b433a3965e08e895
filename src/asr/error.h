#pragma once
// A recognition failure, and the text it shows in the current interface language.
#include <cstdint>
#include <string>
#include <string_view>

namespace asr {

struct AsrError {
    enum class Kind : std::uint8_t {
        Unauthorized,     // hint
        NotFound,
        Server,           // status, body
        NoSpeech,
        Network,
        Timeout,
        BadResponse,      // hint
        InvalidEndpoint,
        TooLong,
        ModelMissing,
        ModelLoadFailed,
    };

    Kind kind = Kind::Network;
    std::string hint;  // a catalogue key, never a translated text
    std::uint16_t status = 0;
    std::string body;  // already cut by body_snippet

    static AsrError unauthorized(std::string hint) { return {Kind::Unauthorized, std::move(hint), 0, {}}; }
    static AsrError server(std::uint16_t status, std::string body) { return {Kind::Server, {}, status, std::move(body)}; }
    static AsrError bad_response(std::string hint) { return {Kind::BadResponse, std::move(hint), 0, {}}; }
    static AsrError of(Kind kind) { return {kind, {}, 0, {}}; }

    bool operator==(const AsrError&) const = default;
};

// Hint keys.
inline constexpr std::string_view kHintAuthToken = "err.auth_token";
inline constexpr std::string_view kHintAuthGoogle = "err.auth_google";
inline constexpr std::string_view kHintJsonTextField = "err.hint.json_text_field";
inline constexpr std::string_view kHintJsonOutputText = "err.hint.json_output_text";
inline constexpr std::string_view kHintMissingTextField = "err.hint.missing_text_field";
inline constexpr std::string_view kHintWavHeader = "err.hint.wav_header";
inline constexpr std::string_view kHintWavFmtChunk = "err.hint.wav_fmt_chunk";
inline constexpr std::string_view kHintWavPcm16Mono = "err.hint.wav_pcm16_mono";
inline constexpr std::string_view kHintWavDataChunk = "err.hint.wav_data_chunk";
inline constexpr std::string_view kHintFlacEmpty = "err.hint.flac_empty";
inline constexpr std::string_view kHintGoogleHtmlCaptcha = "err.hint.google_html_captcha";
inline constexpr std::string_view kHintNdjsonParse = "err.hint.ndjson_parse";

// The display text, built now in the current interface language.
std::string to_string(const AsrError& error);

// A reply body cut for display: trimmed, `secret` (the credential the request carried) masked
// (util/secret_mask.h), and past 200 characters cut to 200 plus "…". Masked before it is cut,
// so that a cut never leaves the start of the secret standing.
std::string body_snippet(std::string_view text, std::string_view secret);

}  // namespace asr
