/*
 * Collects the shared resampling core's output into one vector.
 */
#include "recorder/resample.h"

#include "recorder/resample_core.h"

namespace recorder {

std::vector<std::int16_t> resample_linear(std::span<const std::int16_t> source, std::uint32_t from,
                                          std::uint32_t to) {
    // Sized in full first, because the lambda writes by index: 441 samples from 44100 to 16000
    // make 160.
    std::vector<std::int16_t> out(detail::resampled_length(source.size(), from, to));
    detail::resample_each(source, source.size(), from, to,
                          [&](std::uint64_t i, std::int16_t s) { out[i] = s; });
    return out;
}

}  // namespace recorder
