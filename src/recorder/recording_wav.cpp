#include "recorder/recording_wav.h"

#include <algorithm>
#include <system_error>
#include <thread>

#include "platform/memory_hint.h"
#include "recorder/resample_core.h"
#include "recorder/wav.h"

namespace recorder {
namespace {

// Below this many output samples (about a minute) one thread does it all.
constexpr std::uint64_t kParallelFrom = 1'000'000;
constexpr unsigned kMaxThreads = 8;

void fill(const SampleChunks& samples, std::uint32_t rate, std::uint64_t first,
          std::uint64_t last, std::uint8_t* data) {
    detail::resample_range(samples, samples.size(), rate, kWavRate, first, last,
                           [data](std::uint64_t i, std::int16_t s) {
                               const auto u = static_cast<std::uint16_t>(s);
                               data[2 * i] = static_cast<std::uint8_t>(u);
                               data[2 * i + 1] = static_cast<std::uint8_t>(u >> 8);
                           });
}

}  // namespace

std::vector<std::uint8_t> recording_wav(const SampleChunks& samples, std::uint32_t capture_rate) {
    const std::uint64_t n = detail::resampled_length(samples.size(), capture_rate, kWavRate);
    const auto header = wav_header_i16(n, kWavRate);
    std::vector<std::uint8_t> out;
    out.reserve(header.size() + 2 * n);
    platform::prefer_huge_pages(out.data(), out.capacity());
    out.resize(header.size() + 2 * n);
    std::copy(header.begin(), header.end(), out.begin());
    std::uint8_t* data = out.data() + header.size();

    // Every output sample depends on its index alone, so a long recording is split into
    // ranges made side by side; the bytes are the same as from one pass.
    const unsigned threads =
        n < kParallelFrom ? 1 : std::clamp(std::thread::hardware_concurrency(), 1u, kMaxThreads);
    std::vector<std::jthread> helpers;
    for (unsigned t = 1; t < threads; ++t) {
        const std::uint64_t first = n * t / threads, last = n * (t + 1) / threads;
        try {
            helpers.emplace_back(fill, std::cref(samples), capture_rate, first, last, data);
        } catch (const std::system_error&) {
            fill(samples, capture_rate, first, last, data);  // no thread to be had: do it here
        }
    }
    fill(samples, capture_rate, 0, n / threads, data);
    return out;
}

}  // namespace recorder
