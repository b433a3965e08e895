#pragma once
// The web-speech reply: one JSON value per line, the first alternative of each result kept.
#include <expected>
#include <string>
#include <string_view>

#include "asr/error.h"

namespace asr {

// The kept transcripts joined with single spaces, possibly empty; BadResponse for an HTML
// page or a line that is not one JSON value.
std::expected<std::string, AsrError> parse_google_ndjson(std::string_view text);

}  // namespace asr
