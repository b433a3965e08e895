#pragma once
// The one entry every recognition goes through.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "asr/error.h"
#include "asr/provider.h"

namespace platform { class App; }

namespace asr {

// Blocks until the text or the error is known, up to the request's time limit: call it from a
// blocking job, never from the main thread or a worker that answers commands. The texts are the
// settings as stored; each provider uses only the ones it needs.
std::expected<std::string, AsrError> transcribe(platform::App& app, Provider provider, std::string_view endpoint,
                                                std::string_view token, std::string_view model,
                                                std::string_view language, std::span<const std::uint8_t> wav);

// One exchange with a remote provider (never Local).
std::expected<std::string, AsrError> transcribe_remote(platform::App& app, Provider provider,
                                                       std::string_view endpoint, std::string_view token,
                                                       std::string_view model, std::string_view language,
                                                       std::span<const std::uint8_t> wav);

}  // namespace asr
