#pragma once
// Any service with the OpenAI audio transcription interface: multipart upload of the WAV.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "asr/error.h"
#include "util/url.h"

namespace platform { class App; }

namespace asr {

// The endpoint with "/audio/transcriptions" appended to its path unless it ends with it
// already; a query stays after the path, a fragment is dropped.
std::expected<url::Url, AsrError> build_transcription_url(std::string_view endpoint);

std::expected<std::string, AsrError> transcribe_wav(platform::App& app, std::string_view endpoint,
                                                    std::string_view token, std::string_view model,
                                                    std::string_view language, std::span<const std::uint8_t> wav);

}  // namespace asr
