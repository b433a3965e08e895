#pragma once
// The rules the remote providers share: one POST with a 60-second limit, no retry, and the
// reply status decided in a fixed order.
#include <chrono>
#include <expected>
#include <string_view>

#include "asr/error.h"
#include "platform/http.h"

namespace platform { class App; }

namespace asr {

inline constexpr std::chrono::milliseconds kRequestTimeLimit{60000};
inline constexpr std::string_view kNoWordsMarker = "ASR_RESPONSE_HAVE_NO_WORDS";

struct ExchangeRules {
    std::string_view auth_hint;      // hint of Unauthorized for 401 and 403
    bool no_words_in_error = false;  // the marker in a non-2xx body means NoSpeech
    std::string_view bad_hint;       // hint of BadResponse for a body past the reply cap
    std::string_view secret;         // the credential the request carries: masked in an error body
};

// Sends `request` and settles every reply that is not 2xx, and every reply whose body went past
// the cap (BadResponse); a 2xx reply comes back for the provider to read (its body may be
// partial: see HttpResponse::body_error).
std::expected<platform::HttpResponse, AsrError> exchange(platform::App& app, const platform::HttpRequest& request,
                                                         const ExchangeRules& rules);

}  // namespace asr
