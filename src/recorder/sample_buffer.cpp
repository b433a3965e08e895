/*
 * Allocates the buffer's chunks and joins them into one vector.
 */
#include "recorder/sample_buffer.h"

namespace recorder {

void SampleChunks::add_chunk() {
    // Left uninitialised, since push_back writes a sample before size_ covers it.
    chunks_.push_back(std::make_unique_for_overwrite<std::int16_t[]>(kChunkSize));
}

std::vector<std::int16_t> SampleChunks::to_vector() const {
    std::vector<std::int16_t> out;
    out.reserve(size_);
    for (std::size_t i = 0; i < size_; i += kChunkSize) {
        const std::int16_t* chunk = chunks_[i >> kChunkBits].get();
        // Only the last chunk can be partly filled: 40000 samples copy as 32768, then 7232.
        const std::size_t n = size_ - i < kChunkSize ? size_ - i : kChunkSize;
        out.insert(out.end(), chunk, chunk + n);
    }
    return out;
}

}  // namespace recorder
