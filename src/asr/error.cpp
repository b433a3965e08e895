#include "asr/error.h"

#include "util/text.h"
#include "l10n.h"

namespace asr {

std::string to_string(const AsrError& e) {
    using K = AsrError::Kind;
    switch (e.kind) {
        case K::Unauthorized: return l10n::t("err.unauthorized", {{"hint", l10n::t(e.hint)}});
        case K::NotFound: return l10n::t("err.not_found");
        case K::Server: return l10n::t("err.server", {{"status", std::to_string(e.status)}, {"body", e.body}});
        case K::NoSpeech: return l10n::t("err.no_speech_test");
        case K::Network: return l10n::t("err.network");
        case K::Timeout: return l10n::t("err.timeout");
        case K::BadResponse: return l10n::t("err.bad_response", {{"hint", l10n::t(e.hint)}});
        case K::InvalidEndpoint: return l10n::t("err.invalid_endpoint");
        case K::TooLong: return l10n::t("err.too_long");
        case K::ModelMissing: return l10n::t("err.hint.model_missing");
        case K::ModelLoadFailed: return l10n::t("err.model.load_failed");
    }
    return {};
}

std::string body_snippet(std::string_view text) {
    constexpr std::size_t kMax = 200;
    auto t = util::trim(text);
    if (util::char_count(t) <= kMax) return std::string(t);
    std::size_t chars = 0, i = 0;
    for (; i < t.size(); ++i) {
        if ((static_cast<unsigned char>(t[i]) & 0xC0) != 0x80) {
            if (chars == kMax) break;
            ++chars;
        }
    }
    return std::string(t.substr(0, i)) + "\u2026";
}

}  // namespace asr
