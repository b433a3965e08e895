/*
 * Turns recognition failures into display text and shortens reply bodies for it. Texts are looked
 * up at each call, so an error kept across a language change shows in the new language.
 */
#include "asr/error.h"

#include "util/secret_mask.h"
#include "util/text.h"
#include "l10n.h"

namespace asr {

std::string to_string(const AsrError& e) {
    using K = AsrError::Kind;
    switch (e.kind) {
        // The hint is itself a catalogue key, so it is translated first and then placed in the
        // outer text.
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
    // Reached only if kind holds a value outside the enumerators.
    return {};
}

std::string body_snippet(std::string_view text, std::string_view secret) {
    constexpr std::size_t kMax = 200;
    const std::string masked = util::mask_secret(util::trim(text), secret, kMax);
    // Exactly 200 characters come back whole; 201 become the first 200 plus the ellipsis.
    if (util::char_count(masked) <= kMax) return masked;
    return std::string(util::head(masked, kMax)) + "\u2026";
}

}  // namespace asr
