/*
 * Converts blocks of device audio to 16-bit mono and appends them to a shared buffer. The entry
 * points differ only in how they settle the sample type; one template then loads each sample,
 * converts it to float, averages the channels of a frame and scales the mean to 16 bits. The
 * buffer's mutex is only tried, so a block that arrives while another thread holds it is dropped
 * whole and the caller does not wait.
 */
#include "recorder/capture.h"

#include <cmath>
#include <cstring>
#include <mutex>

namespace recorder {
namespace {

// Integer samples become floats by an exact or round-to-nearest conversion times a power of
// two, which is what dividing by 2^k gives, without a division.
float to_float(std::int8_t x) { return static_cast<float>(x) * 0x1p-7f; }
float to_float(std::int16_t x) { return static_cast<float>(x) * 0x1p-15f; }
// Shifting up by 8 and back down copies bit 23 into the top byte, so 0x00FFFFFF and 0xFFFFFFFF
// both become -1 before scaling.
float to_float(I24 x) {
    // Only the low 24 bits are the sample: servers leave the top byte zero or sign-filled.
    const auto v = static_cast<std::int32_t>(static_cast<std::uint32_t>(x.word) << 8) >> 8;
    return static_cast<float>(v) * 0x1p-23f;
}
float to_float(std::int32_t x) { return static_cast<float>(x) * 0x1p-31f; }
// Unsigned formats have silence at mid-range: 128 becomes 0, 0 becomes -1.0 and 255 becomes
// 127/128.
float to_float(std::uint8_t x) { return static_cast<float>(static_cast<int>(x) - 128) * 0x1p-7f; }
float to_float(std::uint16_t x) {
    return static_cast<float>(static_cast<int>(x) - 32768) * 0x1p-15f;
}
float to_float(U24 x) {
    // 8388608 is 2^23, the midpoint of the 24-bit range; the mask removes the top byte first, so
    // its content has no effect.
    const auto v = static_cast<std::int32_t>(x.word & 0xFFFFFFu) - 8388608;
    return static_cast<float>(v) * 0x1p-23f;
}
float to_float(float x) { return x; }
float to_float(double x) { return static_cast<float>(x); }

// Full scale is ±32767; NaN gives 0.
std::int16_t to_i16(float v) {
    // The clamp keeps the final cast within range. NaN fails both comparisons and survives the
    // multiplication, so it is caught before the cast, which would be undefined for it. The cast
    // drops the fraction: 0.5 scales to 16383.5 and is stored as 16383.
    if (v > 1.0f) v = 1.0f;
    if (v < -1.0f) v = -1.0f;
    v *= 32767.0f;
    if (std::isnan(v)) return 0;
    return static_cast<std::int16_t>(v);
}

template <class T>
T load(const std::byte* p, std::size_t i) {
    // Copying the bytes, rather than reading through a cast pointer, lets a raw block start at any
    // alignment. The index counts samples, not bytes.
    T v;
    std::memcpy(&v, p + i * sizeof(T), sizeof(T));
    return v;
}

template <class T>
void capture(SampleBuffer& buffer, const std::byte* data, std::size_t n, std::uint16_t channels) {
    std::unique_lock lock(buffer.mutex, std::try_to_lock);
    if (!lock.owns_lock()) return;
    SampleChunks& out = buffer.samples;
    // A channel count of 0 takes the mono path too; as the step of this loop it would never
    // advance.
    if (channels > 1) {
        for (std::size_t i = 0; i < n; i += channels) {
            // A last frame that is cut short is averaged over the samples it has: 5 samples in two
            // channels make frames of 2, 2 and 1.
            const std::size_t m = n - i < channels ? n - i : channels;
            // Negative zero is the neutral start for a float sum. For the stereo frame 0.5 and
            // -0.25 the mean is 0.125, stored as 4095.
            float sum = -0.0f;
            for (std::size_t j = 0; j < m; ++j) sum += to_float(load<T>(data, i + j));
            out.push_back(to_i16(sum / static_cast<float>(m)));
        }
    } else {
        for (std::size_t i = 0; i < n; ++i) out.push_back(to_i16(to_float(load<T>(data, i))));
    }
}

template <class T>
void capture(SampleBuffer& buffer, std::span<const T> block, std::uint16_t channels) {
    capture<T>(buffer, reinterpret_cast<const std::byte*>(block.data()), block.size(), channels);
}

template <class T>
void capture_raw(SampleBuffer& buffer, std::span<const std::byte> block, std::uint16_t channels) {
    // The division rounds down, so bytes after the last complete sample are ignored: 7 bytes of a
    // 2-byte type give 3 samples.
    capture<T>(buffer, block.data(), block.size() / sizeof(T), channels);
}

}  // namespace

void capture_into(SampleBuffer& b, std::span<const std::int8_t> s, std::uint16_t c) { capture(b, s, c); }
void capture_into(SampleBuffer& b, std::span<const std::int16_t> s, std::uint16_t c) { capture(b, s, c); }
void capture_into(SampleBuffer& b, std::span<const I24> s, std::uint16_t c) { capture(b, s, c); }
void capture_into(SampleBuffer& b, std::span<const std::int32_t> s, std::uint16_t c) { capture(b, s, c); }
void capture_into(SampleBuffer& b, std::span<const std::uint8_t> s, std::uint16_t c) { capture(b, s, c); }
void capture_into(SampleBuffer& b, std::span<const std::uint16_t> s, std::uint16_t c) { capture(b, s, c); }
void capture_into(SampleBuffer& b, std::span<const U24> s, std::uint16_t c) { capture(b, s, c); }
void capture_into(SampleBuffer& b, std::span<const float> s, std::uint16_t c) { capture(b, s, c); }
void capture_into(SampleBuffer& b, std::span<const double> s, std::uint16_t c) { capture(b, s, c); }

void capture_bytes(SampleBuffer& buffer, SampleFormat format, std::span<const std::byte> block,
                   std::uint16_t channels) {
    switch (format) {
        case SampleFormat::I8: return capture_raw<std::int8_t>(buffer, block, channels);
        case SampleFormat::I16: return capture_raw<std::int16_t>(buffer, block, channels);
        case SampleFormat::I24: return capture_raw<I24>(buffer, block, channels);
        case SampleFormat::I32: return capture_raw<std::int32_t>(buffer, block, channels);
        case SampleFormat::U8: return capture_raw<std::uint8_t>(buffer, block, channels);
        case SampleFormat::U16: return capture_raw<std::uint16_t>(buffer, block, channels);
        case SampleFormat::U24: return capture_raw<U24>(buffer, block, channels);
        case SampleFormat::F32: return capture_raw<float>(buffer, block, channels);
        case SampleFormat::F64: return capture_raw<double>(buffer, block, channels);
        // There is no conversion for these formats, so such a block leaves the buffer unchanged.
        case SampleFormat::I64:
        case SampleFormat::U32:
        case SampleFormat::U64: return;
    }
}

}  // namespace recorder
