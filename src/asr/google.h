#pragma once
// Google's free web-speech endpoint: FLAC up, newline-delimited JSON back.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "asr/error.h"

namespace platform { class App; }

namespace asr {

// Built-in defaults; the store "settings.json" may override both with the top-level keys
// "googleApiKey" and "googleHost" (read at every request).
inline constexpr std::string_view GOOGLE_API_KEY = "AIzaSyBOti4mM-6x9WDnZIjIeyEU21OpBXqWBgw";
inline constexpr std::string_view GOOGLE_HOST = "www.google.com";

// Recordings longer than this are refused before sending.
inline constexpr double kGoogleMaxSeconds = 14.5;

struct GoogleConfig {
    std::string api_key;
    // "https://" and the host when the setting names a host alone; a setting with a scheme
    // ("http://127.0.0.1:8080") is taken as the whole origin.
    std::string origin;
};

GoogleConfig google_config(platform::App& app);

// The language tag sent: "ru" → "ru-RU" for the twelve offered languages, blank → "en-US",
// anything else the trimmed text unchanged.
std::string google_lang(std::string_view language);

// The request address, query pairs form-encoded.
std::string google_request_url(const GoogleConfig& config, std::string_view lang_tag);

std::expected<std::string, AsrError> transcribe_wav_google(platform::App& app, std::string_view language,
                                                           std::span<const std::uint8_t> wav);

}  // namespace asr
