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

// Calls emit(i, sample) for every output index i in [first, last) in order. `source[k]` reads
// sample k. Each output depends only on its index, so ranges can be made independently.
template <class Source, class Emit>
void resample_range(const Source& source, std::size_t len, std::uint32_t from, std::uint32_t to,
                    std::uint64_t first, std::uint64_t last_out, Emit&& emit) {
    const std::uint64_t n = std::min(resampled_length(len, from, to), last_out);
    if (first >= n) return;
    if (from == to) {
        for (std::uint64_t i = first; i < n; ++i) emit(i, source[i]);
        return;
    }
    if (from % to == 0) {
        // A whole ratio r is exact in double, so pos = i·r is a whole number, t is 0 and
        // v = b·0 + 1·a is exactly a = source[i·r] (never past the end, since i < len / r).
        const std::uint64_t r = from / to;
        for (std::uint64_t i = first; i < n; ++i) emit(i, source[i * r]);
        return;
    }
    const double ratio = static_cast<double>(from) / static_cast<double>(to);
    const auto last = static_cast<std::int64_t>(len - 1);
    // Indices and positions stay far below 2^63, where the signed conversions give the same
    // values as unsigned ones and are single instructions.
    for (std::uint64_t i = first; i < n; ++i) {
        const double pos = static_cast<double>(static_cast<std::int64_t>(i)) * ratio;
        const auto k = static_cast<std::int64_t>(pos);
        const double a = source[static_cast<std::size_t>(std::min(k, last))];
        const double b = source[static_cast<std::size_t>(std::min(k + 1, last))];
        const double t = pos - static_cast<double>(k);
        double v = b * t + (1.0 - t) * a;
        v = std::clamp(v, -32768.0, 32767.0);
        emit(i, static_cast<std::int16_t>(v));
    }
}

template <class Source, class Emit>
void resample_each(const Source& source, std::size_t len, std::uint32_t from, std::uint32_t to,
                   Emit&& emit) {
    resample_range(source, len, from, to, 0, resampled_length(len, from, to), emit);
}

}  // namespace recorder::detail
