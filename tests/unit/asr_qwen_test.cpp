/*
 * Pins the exact bytes of the Qwen transcription request and the detection of its "no words"
 * answer. The audio travels inside the JSON as a base64 data URL, so the encoder is checked first
 * on its own, then as part of a body built from a real WAV.
 */
#include <gtest/gtest.h>

#include <vector>

#include <nlohmann/json.hpp>

#include "asr/base64.h"
#include "asr/qwen.h"
#include "recorder/wav.h"

namespace {

TEST(AsrBase64, EncodesTheRfc4648Vectors) {
    struct Case { std::string in, out; };
    // The rows grow one byte at a time to cover two, one and no padding characters. The last has
    // bytes above 0x7F and expects '/', which tells the standard alphabet from the URL-safe one.
    const Case cases[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
                          {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xff\xfe\xfd", "//79"}};
    for (const auto& c : cases) {
        std::vector<std::uint8_t> bytes(c.in.begin(), c.in.end());
        EXPECT_EQ(asr::base64_encode(bytes), c.out) << c.in;
    }
}

TEST(AsrQwenBody, IsCompactJsonWithKeysInByteOrder) {
    const std::vector<std::uint8_t> wav = {1, 2, 3, 4};
    EXPECT_EQ(asr::qwen_request_body("qwen-audio-3.0-asr-flash", wav),
              R"({"input":{"messages":[{"content":[{"input_audio":{"data":"data:audio/wav;base64,AQIDBA=="},)"
              R"("type":"input_audio"}],"role":"user"}]},"model":"qwen-audio-3.0-asr-flash",)"
              R"("parameters":{"format":"wav","sample_rate":"16000"}})");
    // An empty model and no audio still give a complete body, with the data URL ending right after
    // its prefix.
    EXPECT_EQ(asr::qwen_request_body("", {}),
              R"({"input":{"messages":[{"content":[{"input_audio":{"data":"data:audio/wav;base64,"},)"
              R"("type":"input_audio"}],"role":"user"}]},"model":"",)"
              R"("parameters":{"format":"wav","sample_rate":"16000"}})");
    EXPECT_NE(asr::qwen_request_body("a\"b\\é", {}).find(R"("model":"a\"b\\é")"), std::string::npos);
}

TEST(AsrQwenBody, CarriesTheWholeTestRecording) {
    const std::vector<std::int16_t> silence(1600, 0);
    const auto wav = recorder::encode_wav_i16(silence, 16000);
    // 1600 samples of two bytes make 3200, plus a 44-byte header.
    ASSERT_EQ(wav.size(), 3244u);
    auto body = nlohmann::json::parse(asr::qwen_request_body("m", wav));
    const auto data = body["input"]["messages"][0]["content"][0]["input_audio"]["data"].get<std::string>();
    // 3244 bytes are 1081 groups of three and one byte over, so 1082 groups of four characters:
    // 4328, plus the 22 of the prefix. The single leftover byte is why the text ends in two '='.
    EXPECT_EQ(data.size(), 4350u);
    EXPECT_EQ(data.substr(0, 22), "data:audio/wav;base64,");
    EXPECT_TRUE(data.ends_with("=="));
    EXPECT_EQ(data.substr(22), asr::base64_encode(wav));
}

TEST(AsrQwenNoSpeech, LooksOnlyAtTopLevelStrings) {
    struct Case { const char* json; bool want; };
    // The marker may sit anywhere inside a string, and a code that is not a string does not stop
    // message from being looked at. Key names and the marker are matched by exact case, and a root
    // that is not an object gives false.
    const Case cases[] = {
        {R"({"code":"ASR_RESPONSE_HAVE_NO_WORDS"})", true},
        {R"({"code":"x","message":"err: ASR_RESPONSE_HAVE_NO_WORDS."})", true},
        {R"({"code":7,"message":"ASR_RESPONSE_HAVE_NO_WORDS"})", true},
        {R"({"code":["ASR_RESPONSE_HAVE_NO_WORDS"]})", false},
        {R"({"output":{"code":"ASR_RESPONSE_HAVE_NO_WORDS"}})", false},
        {R"({"Code":"ASR_RESPONSE_HAVE_NO_WORDS"})", false},
        {R"({"code":"asr_response_have_no_words"})", false},
        {R"("ASR_RESPONSE_HAVE_NO_WORDS")", false},
        {R"([{"code":"ASR_RESPONSE_HAVE_NO_WORDS"}])", false},
        {R"({})", false},
    };
    for (const auto& c : cases) EXPECT_EQ(asr::no_speech_in_json(nlohmann::json::parse(c.json)), c.want) << c.json;
}

}  // namespace
