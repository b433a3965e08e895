/*
 * Builds the upload address from the endpoint setting, posts the recording as a multipart form
 * through exchange, and reads the transcript from the reply's "text" member. A bad address is
 * returned before a request is made. exchange settles the non-2xx replies, so what is left to
 * refuse here is a body that is partial or has the wrong shape.
 */
#include "asr/openai.h"

#include <nlohmann/json.hpp>

#include "asr/remote.h"
#include "util/json_limits.h"
#include "util/text.h"

namespace asr {

namespace {
constexpr std::string_view kPath = "/audio/transcriptions";
}

// For a path and query of "/v1/?k=1#x" the "#x" goes first, then the rest splits into "/v1" and
// "?k=1", giving "/v1/audio/transcriptions?k=1".
std::expected<url::Url, AsrError> build_transcription_url(std::string_view endpoint) {
    auto base = util::trim(endpoint);
    while (!base.empty() && base.back() == '/') base.remove_suffix(1);
    if (base.empty()) return std::unexpected(AsrError::of(AsrError::Kind::InvalidEndpoint));
    // The path goes before a query; a fragment is never sent.
    base = base.substr(0, base.find('#'));
    std::string_view query;
    if (auto q = base.find('?'); q != std::string_view::npos) {
        query = base.substr(q);
        base = base.substr(0, q);
        while (!base.empty() && base.back() == '/') base.remove_suffix(1);
    }
    std::string text(base);
    if (!base.ends_with(kPath)) text += kPath;
    text += query;
    auto parsed = url::parse_absolute(text);
    if (!parsed) return std::unexpected(AsrError::of(AsrError::Kind::InvalidEndpoint));
    return *parsed;
}

std::expected<std::string, AsrError> transcribe_wav(platform::App& app, std::string_view endpoint,
                                                    std::string_view token, std::string_view model,
                                                    std::string_view language, std::span<const std::uint8_t> wav) {
    auto address = build_transcription_url(endpoint);
    if (!address) return std::unexpected(address.error());

    platform::HttpRequest req;
    req.url = address->href_without_fragment();
    req.timeout = kRequestTimeLimit;
    req.headers.push_back({"Authorization", "Bearer " + std::string(token), true});
    req.form.push_back({"file", std::string(wav.begin(), wav.end()), "audio.wav", "audio/wav"});
    req.form.push_back({"model", std::string(model), {}, {}});
    // A blank language is left out of the form rather than sent empty.
    if (auto lang = util::trim(language); !lang.empty()) req.form.push_back({"language", std::string(lang), {}, {}});

    // The token is handed over again so that it can be masked if an error body is quoted.
    auto reply = exchange(app, req, {kHintAuthToken, true, kHintJsonTextField, token});
    if (!reply) return std::unexpected(reply.error());

    const auto bad = std::unexpected(AsrError::bad_response(std::string(kHintJsonTextField)));
    // A 2xx reply can still carry a partial body, so this comes before parsing.
    if (reply->body_error) return bad;
    auto json = util::parse_json(reply->body);
    if (!json || !json->is_object()) return bad;
    auto it = json->find("text");
    if (it == json->end() || !it->is_string()) return bad;
    // An empty "text" is a success with an empty string, not NoSpeech.
    return it->get<std::string>();
}

}  // namespace asr
