#include "error_msg.h"

#include <string_view>

#include "l10n.h"
#include "util/text.h"

namespace error_msg {
namespace {

// Every word looked for is ASCII. Full Unicode lower-casing turns no other character into an
// ASCII one except U+212A (into "k", which no word holds) and U+0130 (into "i" followed by a
// combining dot, and no word ends in "i"), so ASCII lower-casing finds exactly the same words.
struct Group {
    std::initializer_list<std::string_view> words;
    const char* key;
};

// Tried in this order; the first group with a match decides.
const Group kGroups[] = {
    {{"not authorized", "unauthorized", "permission", "permitted", "denied", "not entitled", "tcc"},
     "notify.mic.denied"},
    {{"busy", "in use", "excluded"}, "notify.mic.busy"},
    {{"not available", "no device", "not found", "devicechanged", "badparam"},
     "notify.mic.unavailable"},
};

}  // namespace

std::string microphone(const recorder::RecorderError& error) {
    using Kind = recorder::RecorderError::Kind;
    switch (error.kind) {
        case Kind::NoDevice: return l10n::t("notify.mic.no_device");
        case Kind::DeviceGone: return l10n::t("notify.mic.device_gone", {{"name", error.detail}});
        case Kind::SampleFormat:
            return l10n::t("notify.mic.unsupported_format", {{"format", error.detail}});
        case Kind::Stream: break;
    }
    const std::string lower = util::ascii_lower(error.detail);
    for (const Group& group : kGroups)
        for (std::string_view word : group.words)
            if (lower.find(word) != std::string::npos) return l10n::t(group.key);
    return l10n::t("notify.mic.start_failed", {{"error", error.detail}});
}

}  // namespace error_msg
