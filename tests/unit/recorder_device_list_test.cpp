/*
 * Compares the JSON that the input device listing gives for a fake audio service with the exact
 * text expected. Each test fills the fake's default device and device list, and listed() wraps the
 * fake in an app and dumps the result. Entry order, key order and format order therefore all
 * count.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/app.h"
#include "recorder/device_list.h"
#include "support/fake_audio.h"

namespace {

using testing_support::audio_device;

std::string listed(testing_support::FakeAudio& audio) {
    platform::App app{platform::Services{.audio = &audio}};
    // With the replace handler, invalid UTF-8 in a name becomes a replacement character instead of
    // making dump throw.
    return recorder::list_input_devices(app).dump(-1, ' ', false,
                                                  nlohmann::json::error_handler_t::replace);
}

TEST(InputDeviceList, NamesDefaultFlagAndSortedFormats) {
    testing_support::FakeAudio audio;
    auto unreadable = audio_device("c", "Broken", {});
    unreadable.configs = std::unexpected("cannot read");
    auto speaker = audio_device("s", "Speaker", {{2, 48000, 48000, "f32"}});
    speaker.input = false;
    // The flag goes by name, not id: "b" and "b2" are both called "USB Mic", so both come out as
    // default.
    audio.default_device = audio_device("b", "USB Mic", {});
    // Formats are merged and sorted: f32, i16, f32 gives ["f32","i16"]. The speaker and the
    // nameless device are left out, while the unreadable one stays with no formats.
    audio.device_list = std::vector<platform::AudioDevice>{
        audio_device("a", "Built-in",
                     {{2, 44100, 48000, "f32"}, {1, 8000, 48000, "i16"}, {1, 8000, 16000, "f32"}}),
        audio_device("b", "USB Mic", {{1, 8000, 48000, "u64"}, {1, 8000, 48000, "i24"}}),
        unreadable,
        speaker,
        audio_device("n", std::nullopt, {{1, 8000, 48000, "i16"}}),
        audio_device("b2", "USB Mic", {{1, 8000, 48000, "i16"}}),
    };
    EXPECT_EQ(listed(audio),
              R"([{"name":"Built-in","isDefault":false,"formats":["f32","i16"]},)"
              R"({"name":"USB Mic","isDefault":true,"formats":["i24","u64"]},)"
              R"({"name":"Broken","isDefault":false,"formats":[]},)"
              R"({"name":"USB Mic","isDefault":true,"formats":["i16"]}])");
}

// Without a default device the name compared against is empty, so "" matches it.
TEST(InputDeviceList, NoDefaultFlagsOnlyTheEmptyName) {
    testing_support::FakeAudio audio;
    audio.device_list = std::vector<platform::AudioDevice>{audio_device("a", "Mic", {}),
                                                           audio_device("b", "", {})};
    EXPECT_EQ(listed(audio), R"([{"name":"Mic","isDefault":false,"formats":[]},)"
                             R"({"name":"","isDefault":true,"formats":[]}])");
}

TEST(InputDeviceList, UnreadableListIsEmpty) {
    testing_support::FakeAudio audio;
    audio.default_device = audio_device("a", "Mic", {});
    audio.device_list = std::unexpected("Connection refused (sound server not available)");
    EXPECT_EQ(listed(audio), "[]");
}

}  // namespace
