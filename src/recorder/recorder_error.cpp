/*
 * Pairs each failure kind with its detail and later turns the pair into localized text. The
 * factories fix which kind goes with a detail, and display_text hands that detail to the message's
 * placeholder.
 */
#include "recorder/recorder_error.h"

#include <utility>

#include "l10n.h"

namespace recorder {

RecorderError no_device() { return {RecorderError::Kind::NoDevice, {}}; }
RecorderError device_gone(std::string name) {
    return {RecorderError::Kind::DeviceGone, std::move(name)};
}
RecorderError stream_error(std::string detail) {
    return {RecorderError::Kind::Stream, std::move(detail)};
}
RecorderError sample_format_error(std::string detail) {
    return {RecorderError::Kind::SampleFormat, std::move(detail)};
}

std::string display_text(const RecorderError& error) {
    switch (error.kind) {
        case RecorderError::Kind::NoDevice: return l10n::t("notify.mic.no_device");
        case RecorderError::Kind::DeviceGone:
            return l10n::t("notify.mic.device_gone", {{"name", error.detail}});
        case RecorderError::Kind::Stream:
            return l10n::t("notify.mic.stream", {{"error", error.detail}});
        case RecorderError::Kind::SampleFormat:
            return l10n::t("notify.mic.sample_format", {{"format", error.detail}});
    }
    // The switch returns for all four kinds; this line serves only a value outside the enum, so
    // that the function still returns a string.
    return l10n::t("notify.mic.no_device");
}

}  // namespace recorder
