#pragma once
// Linear-interpolation resampling of 16-bit mono samples.
#include <cstdint>
#include <span>
#include <vector>

namespace recorder {

// Empty when either rate is 0 or there are no samples; a copy when the rates are equal.
// No filtering before decimation.
std::vector<std::int16_t> resample_linear(std::span<const std::int16_t> source, std::uint32_t from,
                                          std::uint32_t to);

}  // namespace recorder
