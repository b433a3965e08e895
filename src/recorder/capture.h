#pragma once
// The capture callback: blocks of interleaved device samples become mono 16-bit samples.
#include <cstddef>
#include <cstdint>
#include <span>

#include "recorder/sample_buffer.h"
#include "recorder/sample_format.h"

namespace recorder {

// 24-bit samples carried in the low bits of 32-bit words.
struct I24 {
    std::int32_t word;
};
struct U24 {
    std::uint32_t word;
};

// Appends the block to the buffer, each frame of `channels` samples mixed to one (a short last
// frame is mixed over its own length). Never waits: a block that finds the buffer locked is
// dropped whole. A channel count of 0 counts as 1.
void capture_into(SampleBuffer& buffer, std::span<const std::int8_t> block, std::uint16_t channels);
void capture_into(SampleBuffer& buffer, std::span<const std::int16_t> block, std::uint16_t channels);
void capture_into(SampleBuffer& buffer, std::span<const I24> block, std::uint16_t channels);
void capture_into(SampleBuffer& buffer, std::span<const std::int32_t> block, std::uint16_t channels);
void capture_into(SampleBuffer& buffer, std::span<const std::uint8_t> block, std::uint16_t channels);
void capture_into(SampleBuffer& buffer, std::span<const std::uint16_t> block, std::uint16_t channels);
void capture_into(SampleBuffer& buffer, std::span<const U24> block, std::uint16_t channels);
void capture_into(SampleBuffer& buffer, std::span<const float> block, std::uint16_t channels);
void capture_into(SampleBuffer& buffer, std::span<const double> block, std::uint16_t channels);

// The same for a raw block as an audio stream delivers it (native byte order); a trailing
// partial sample is ignored, and so is a block in a refused format.
void capture_bytes(SampleBuffer& buffer, SampleFormat format, std::span<const std::byte> block,
                   std::uint16_t channels);

}  // namespace recorder
