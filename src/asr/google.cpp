#include "asr/google.h"

#include <algorithm>
#include <array>

#include "asr/flac.h"
#include "asr/ndjson.h"
#include "asr/remote.h"
#include "util/text.h"
#include "asr/wav_reader.h"
#include "platform/app.h"
#include "settings.h"
#include "util/url.h"

namespace asr {
namespace {

struct LangRegion {
    std::string_view code, region;
};
constexpr std::array<LangRegion, 12> kLanguages{{
    {"ru", "RU"}, {"en", "US"}, {"es", "ES"}, {"fr", "FR"}, {"de", "DE"}, {"it", "IT"},
    {"pt", "PT"}, {"pl", "PL"}, {"tr", "TR"}, {"uk", "UA"}, {"zh", "CN"}, {"ja", "JP"},
}};

}  // namespace

GoogleConfig google_config(platform::App& app) {
    std::string key(GOOGLE_API_KEY), host(GOOGLE_HOST);
    const settings::GoogleOverrides overrides = settings::load_google_overrides(app);
    key = overrides.api_key.value_or(key);
    host = overrides.host.value_or(host);
    GoogleConfig config{std::move(key), {}};
    if (host.find("://") == std::string::npos) host = "https://" + host;
    while (host.ends_with('/')) host.pop_back();
    config.origin = std::move(host);
    return config;
}

std::string google_lang(std::string_view language) {
    auto trimmed = util::trim(language);
    if (trimmed.empty()) return "en-US";
    auto lower = util::ascii_lower(trimmed);
    if (lower.size() == 2) {
        auto it = std::find_if(kLanguages.begin(), kLanguages.end(),
                               [&](const LangRegion& l) { return l.code == lower; });
        if (it != kLanguages.end()) return lower + "-" + std::string(it->region);
    }
    return std::string(trimmed);
}

std::string google_request_url(const GoogleConfig& config, std::string_view lang_tag) {
    return config.origin + "/speech-api/v2/recognize?client=chromium&lang=" + url::form_encode(lang_tag) +
           "&key=" + url::form_encode(config.api_key) + "&pFilter=0";
}

std::expected<std::string, AsrError> transcribe_wav_google(platform::App& app, std::string_view language,
                                                           std::span<const std::uint8_t> wav) {
    auto pcm = parse_wav_pcm16(wav);
    if (!pcm) return std::unexpected(pcm.error());
    const double seconds =
        static_cast<double>(pcm->samples.size()) / static_cast<double>(std::max<std::uint32_t>(pcm->sample_rate, 1));
    if (seconds > kGoogleMaxSeconds) return std::unexpected(AsrError::of(AsrError::Kind::TooLong));
    auto flac = encode_pcm_to_flac(pcm->samples, pcm->sample_rate);
    if (flac.empty()) return std::unexpected(AsrError::bad_response(std::string(kHintFlacEmpty)));

    // A host setting that makes no usable address is an address the client refuses.
    const GoogleConfig config = google_config(app);
    auto address = url::parse_absolute(google_request_url(config, google_lang(language)));
    if (!address) return std::unexpected(AsrError::of(AsrError::Kind::Network));

    platform::HttpRequest req;
    req.url = address->href_without_fragment();
    req.timeout = kRequestTimeLimit;
    req.headers = {{"Content-Type", "audio/x-flac; rate=" + std::to_string(pcm->sample_rate), false}};
    req.body.assign(flac.begin(), flac.end());

    auto reply = exchange(app, req, {kHintAuthGoogle, false, kHintNdjsonParse, config.api_key});
    if (!reply) return std::unexpected(reply.error());
    if (reply->body_error) return std::unexpected(AsrError::of(AsrError::Kind::Network));
    return parse_google_ndjson(platform::body_text(*reply));
}

}  // namespace asr
