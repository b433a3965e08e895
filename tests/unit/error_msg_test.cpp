/*
 * Checks how recorder errors become texts. error_msg::microphone() picks a localized message from
 * the kind of error and, for stream errors, from words found in the error text;
 * recorder::display_text() gives the wording for log lines. The table compares with l10n::t()
 * under the expected key and values, while the other two tests pin the English wording and require
 * that locale.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "error_msg.h"
#include "l10n.h"

namespace {

using recorder::RecorderError;

TEST(MicrophoneText, Table) {
    struct Row {
        RecorderError error;
        const char* key;
        l10n::Values values;
    };
    // Words are matched regardless of case, so "Permission Denied by TCC" counts as denied. A text
    // with marks of two kinds goes to the first that applies: "device busy; also not found" is
    // busy, not unavailable. A text without a known mark, such as "no longer available", is passed
    // on whole in the start_failed message.
    const std::vector<Row> rows = {
        {recorder::no_device(), "notify.mic.no_device", {}},
        {recorder::device_gone("USB Mic"), "notify.mic.device_gone", {{"name", "USB Mic"}}},
        {recorder::sample_format_error("USB Mic"), "notify.mic.unsupported_format",
         {{"format", "USB Mic"}}},
        {recorder::stream_error("Permission Denied by TCC"), "notify.mic.denied", {}},
        {recorder::stream_error("not entitled"), "notify.mic.denied", {}},
        {recorder::stream_error("Access denied (permission denied)"), "notify.mic.denied", {}},
        {recorder::stream_error("device busy; also not found"), "notify.mic.busy", {}},
        {recorder::stream_error("Device in use"), "notify.mic.busy", {}},
        {recorder::stream_error("Exclusive mode: EXCLUDED"), "notify.mic.busy", {}},
        {recorder::stream_error("kAudioHardwareDeviceChanged"), "notify.mic.unavailable", {}},
        {recorder::stream_error("No such entity (device not found)"), "notify.mic.unavailable", {}},
        {recorder::stream_error("BadParam"), "notify.mic.unavailable", {}},
        {recorder::stream_error("The requested device is no longer available"),
         "notify.mic.start_failed",
         {{"error", "The requested device is no longer available"}}},
        {recorder::stream_error("state poisoned"), "notify.mic.start_failed",
         {{"error", "state poisoned"}}},
        // A Turkish dotted capital I lower-cases to "i" and a combining dot, never to a match.
        {recorder::stream_error("DENİED"), "notify.mic.start_failed", {{"error", "DENİED"}}},
    };
    for (const Row& r : rows)
        EXPECT_EQ(error_msg::microphone(r.error), l10n::t(r.key, r.values)) << r.error.detail;
}

TEST(MicrophoneText, EnglishWording) {
    // The test does not set the locale itself, so it stops here when another one is active instead
    // of failing on each text.
    ASSERT_EQ(l10n::locale(), "en");
    EXPECT_EQ(error_msg::microphone(recorder::sample_format_error("USB Mic")),
              "Microphone (USB Mic): unsupported format — choose another input device in Wendrix "
              "settings (Input section)");
    EXPECT_EQ(error_msg::microphone(recorder::stream_error("state poisoned")),
              "Failed to start recording: state poisoned");
    EXPECT_EQ(error_msg::microphone(recorder::stream_error("busy")),
              "Microphone is busy with another app — close it and try again");
}

TEST(RecorderErrorText, DisplayTextsForLogLines) {
    ASSERT_EQ(l10n::locale(), "en");
    EXPECT_EQ(recorder::display_text(recorder::stream_error("state poisoned")),
              "Failed to open the recording stream: state poisoned");
    EXPECT_EQ(recorder::display_text(recorder::sample_format_error(recorder::kNoUsableDevice)),
              "Unsupported device sample format: no PCM/float-capable input device");
    EXPECT_EQ(recorder::display_text(recorder::device_gone("USB Mic")),
              "Selected microphone \"USB Mic\" not found — choose another device in Wendrix settings");
    // A missing device has no separate log wording: it uses the same localized text as the
    // notification.
    EXPECT_EQ(recorder::display_text(recorder::no_device()), l10n::t("notify.mic.no_device"));
}

}  // namespace
