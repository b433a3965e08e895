#pragma once
// The resampling arithmetic, shared by `resample_linear` and the recording's WAV assembly, so
// both give the same samples to the last bit.
#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace recorder::detail {

// Number of samples `resample_linear` gives for `len` source samples.
inline std::uint64_t resampled_length(std::size_t len, std::uint32_t from, std::uint32_t to) {
    if (from == 0 || to == 0 || len == 0) return 0;
    if (from == to) return len;
    return static_cast<std::uint64_t>(len) * to / from;
}

// Calls emit(i, sample) for every output index in order. `source[k]` reads sample k.
template <class Source, class Emit>
void resample_each(const Source& source, std::size_t len, std::uint32_t from, std::uint32_t to,
                   Emit&& emit) {
    const std::uint64_t n = resampled_length(len, from, to);
    if (n == 0) return;
    if (from == to) {
        for (std::uint64_t i = 0; i < n; ++i) emit(i, source[i]);
        return;
    }
    const double ratio = static_cast<double>(from) / static_cast<double>(to);
    const std::uint64_t last = len - 1;
    for (std::uint64_t i = 0; i < n; ++i) {
        const double pos = static_cast<double>(i) * ratio;
        const auto k = static_cast<std::uint64_t>(pos);
        const double a = source[std::min(k, last)];
        const double b = source[std::min(k + 1, last)];
        const double t = pos - static_cast<double>(k);
        double v = b * t + (1.0 - t) * a;
        v = std::clamp(v, -32768.0, 32767.0);
        emit(i, static_cast<std::int16_t>(v));
    }
}

}  // namespace recorder::detail
