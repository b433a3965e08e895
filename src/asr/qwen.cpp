/*
 * Sends the recording inside a JSON body to the endpoint exactly as configured, with no path
 * added, and looks for the transcript in several reply layouts. exchange settles failed statuses
 * first; the 2xx body is then parsed, checked for the no-words marker and searched. The order
 * matters: the marker has to win over any text member.
 */
#include "asr/qwen.h"

#include "asr/base64.h"
#include "asr/remote.h"
#include "util/json_limits.h"
#include "util/text.h"
#include "util/url.h"

namespace asr {

std::string qwen_request_body(std::string_view model, std::span<const std::uint8_t> wav) {
    using nlohmann::json;  // std::map underneath: keys come out in byte order
    json audio = {{"data", "data:audio/wav;base64," + base64_encode(wav)}};
    // json::array keeps the one-element list an array; content and messages are both lists in this
    // request.
    json content = json::array({json{{"input_audio", std::move(audio)}, {"type", "input_audio"}}});
    json message = {{"content", std::move(content)}, {"role", "user"}};
    // The sample rate is a fixed string and is not taken from the header of wav.
    json body = {
        {"input", {{"messages", json::array({std::move(message)})}}},
        {"model", std::string(model)},
        {"parameters", {{"format", "wav"}, {"sample_rate", "16000"}}},
    };
    // With the replace handler, invalid UTF-8 in the model name becomes U+FFFD; the default
    // handler would throw.
    return body.dump(-1, ' ', false, json::error_handler_t::replace);
}

// The marker may stand anywhere inside the string. A member that is missing or not a string is
// skipped, and a value that is not an object gives false.
bool no_speech_in_json(const nlohmann::json& value) {
    if (!value.is_object()) return false;
    for (const char* key : {"code", "message"}) {
        auto it = value.find(key);
        if (it != value.end() && it->is_string() &&
            it->get_ref<const std::string&>().find(kNoWordsMarker) != std::string::npos)
            return true;
    }
    return false;
}

namespace {

// Follows the keys down through nested objects and gives nullptr at the first missing key or
// non-object. The result points into v, so it is valid only while v lives and is unchanged.
const nlohmann::json* at_path(const nlohmann::json& v, std::initializer_list<const char*> path) {
    const nlohmann::json* cur = &v;
    for (const char* key : path) {
        if (!cur->is_object()) return nullptr;
        auto it = cur->find(key);
        if (it == cur->end()) return nullptr;
        cur = &*it;
    }
    return cur;
}

}  // namespace

std::expected<std::string, AsrError> transcribe_wav_qwen(platform::App& app, std::string_view endpoint,
                                                         std::string_view token, std::string_view model,
                                                         std::span<const std::uint8_t> wav) {
    auto base = util::trim(endpoint);
    while (!base.empty() && base.back() == '/') base.remove_suffix(1);
    if (base.empty()) return std::unexpected(AsrError::of(AsrError::Kind::InvalidEndpoint));
    auto address = url::parse_absolute(base);
    if (!address) return std::unexpected(AsrError::of(AsrError::Kind::InvalidEndpoint));

    platform::HttpRequest req;
    req.url = address->href_without_fragment();
    req.timeout = kRequestTimeLimit;
    req.body = qwen_request_body(model, wav);
    req.headers = {
        {"Authorization", "Bearer " + std::string(token), true},
        {"Content-Type", "application/json", false},
        {"X-DashScope-SSE", "disable", false},
    };

    auto reply = exchange(app, req, {kHintAuthToken, true, kHintJsonOutputText, token});
    if (!reply) return std::unexpected(reply.error());

    if (reply->body_error) return std::unexpected(AsrError::bad_response(std::string(kHintJsonOutputText)));
    auto parsed = util::parse_json(reply->body);
    if (!parsed) return std::unexpected(AsrError::bad_response(std::string(kHintJsonOutputText)));
    const nlohmann::json& json = *parsed;
    // exchange looks for the marker only in non-2xx bodies, so a 2xx reply is checked here.
    if (no_speech_in_json(json)) return std::unexpected(AsrError::of(AsrError::Kind::NoSpeech));
    // The first path ending in a string wins, even an empty one. For {"output":{"text":"hi"}} the
    // first path stops at the second "output" and the next one gives "hi".
    for (auto path : {std::initializer_list<const char*>{"output", "output", "text"},
                      std::initializer_list<const char*>{"output", "text"},
                      std::initializer_list<const char*>{"output", "output", "sentence", "text"}}) {
        if (auto* v = at_path(json, path); v && v->is_string()) return v->get<std::string>();
    }
    // A separate hint tells valid JSON without a transcript from a body that could not be parsed.
    return std::unexpected(AsrError::bad_response(std::string(kHintMissingTextField)));
}

}  // namespace asr
