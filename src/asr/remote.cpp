/*
 * Sends one request and turns its outcome into either a response to read or an AsrError. Transport
 * failures come first, then the statuses with a fixed meaning, then the body. Reordering the tests
 * changes which error is reported.
 */
#include "asr/remote.h"

#include "platform/app.h"

namespace asr {

std::expected<platform::HttpResponse, AsrError> exchange(platform::App& app, const platform::HttpRequest& request,
                                                         const ExchangeRules& rules) {
    auto reply = app.http().send(request);
    if (!reply) {
        return std::unexpected(AsrError::of(reply.error().kind == platform::HttpFailure::Timeout
                                                ? AsrError::Kind::Timeout
                                                : AsrError::Kind::Network));
    }
    const auto status = reply->status;
    // Decided before the body is looked at, so an oversized 401 is still Unauthorized.
    if (status == 401 || status == 403) return std::unexpected(AsrError::unauthorized(std::string(rules.auth_hint)));
    if (status == 404) return std::unexpected(AsrError::of(AsrError::Kind::NotFound));
    // This precedes the 2xx test, so an oversized 200 is refused, while other body errors on a 200
    // reach the caller in body_error.
    if (reply->body_error && reply->body_error->kind == platform::HttpFailure::TooLarge)
        return std::unexpected(AsrError::bad_response(std::string(rules.bad_hint)));
    if (status >= 200 && status <= 299) return std::move(*reply);

    // A body that did not arrive whole counts as empty.
    std::string body = reply->body_error ? std::string() : platform::body_text(*reply);
    if (rules.no_words_in_error && body.find(kNoWordsMarker) != std::string::npos)
        return std::unexpected(AsrError::of(AsrError::Kind::NoSpeech));
    return std::unexpected(AsrError::server(status, body_snippet(body, rules.secret)));
}

}  // namespace asr
