#pragma once
// A finished recording as the 16 kHz WAV image that goes to recognition.
#include <cstdint>
#include <vector>

#include "recorder/sample_buffer.h"

namespace recorder {

inline constexpr std::uint32_t kWavRate = 16000;

// The bytes of encode_wav_i16(resample_linear(samples, capture_rate, 16000), 16000), made in
// one pass straight from the chunks, with no intermediate copy of the recording.
std::vector<std::uint8_t> recording_wav(const SampleChunks& samples, std::uint32_t capture_rate);

}  // namespace recorder
