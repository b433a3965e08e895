#pragma once
// The recording's sample buffer: mono 16-bit samples at the capture rate.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace recorder {

// Samples in fixed-size chunks. Growing never moves what is already stored, so an append on
// the capture thread costs at most one chunk allocation, never a copy of the recording.
class SampleChunks {
public:
    static constexpr std::size_t kChunkBits = 15;  // 64 KiB chunks
    static constexpr std::size_t kChunkSize = std::size_t{1} << kChunkBits;
    static constexpr std::size_t kChunkMask = kChunkSize - 1;

    void push_back(std::int16_t s) {
        if ((size_ & kChunkMask) == 0) add_chunk();
        chunks_.back()[size_ & kChunkMask] = s;
        ++size_;
    }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    std::int16_t operator[](std::size_t i) const { return chunks_[i >> kChunkBits][i & kChunkMask]; }
    std::vector<std::int16_t> to_vector() const;

private:
    void add_chunk();

    std::vector<std::unique_ptr<std::int16_t[]>> chunks_;
    std::size_t size_ = 0;
};

// Shared between the recording and its capture callback.
struct SampleBuffer {
    std::mutex mutex;
    SampleChunks samples;
};

}  // namespace recorder
