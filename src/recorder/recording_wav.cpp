#include "recorder/recording_wav.h"

#include <array>

#include "recorder/resample_core.h"
#include "recorder/wav.h"

namespace recorder {

std::vector<std::uint8_t> recording_wav(const SampleChunks& samples, std::uint32_t capture_rate) {
    const std::uint64_t n = detail::resampled_length(samples.size(), capture_rate, kWavRate);
    const auto header = wav_header_i16(n, kWavRate);
    std::vector<std::uint8_t> out;
    out.reserve(header.size() + 2 * n);
    out.insert(out.end(), header.begin(), header.end());

    // Samples go out through a small staging block: appending from it never zero-fills the
    // image first, and the block stays in cache.
    std::array<std::uint8_t, 8192> block;
    std::size_t used = 0;
    detail::resample_each(samples, samples.size(), capture_rate, kWavRate,
                          [&](std::uint64_t, std::int16_t s) {
                              const auto u = static_cast<std::uint16_t>(s);
                              block[used] = static_cast<std::uint8_t>(u);
                              block[used + 1] = static_cast<std::uint8_t>(u >> 8);
                              used += 2;
                              if (used == block.size()) {
                                  out.insert(out.end(), block.begin(), block.end());
                                  used = 0;
                              }
                          });
    out.insert(out.end(), block.begin(), block.begin() + used);
    return out;
}

}  // namespace recorder
