#pragma once
// The Qwen audio model on DashScope: one JSON request carrying the WAV as a data URL.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "asr/error.h"

namespace platform { class App; }

namespace asr {

// The request body: compact JSON, the members of every object in byte order of their keys.
std::string qwen_request_body(std::string_view model, std::span<const std::uint8_t> wav);

// True when the top-level string member "code" or "message" reports that no words were heard.
bool no_speech_in_json(const nlohmann::json& value);

std::expected<std::string, AsrError> transcribe_wav_qwen(platform::App& app, std::string_view endpoint,
                                                         std::string_view token, std::string_view model,
                                                         std::span<const std::uint8_t> wav);

}  // namespace asr
