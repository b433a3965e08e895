#pragma once
// The offline recogniser, kept by the application handle as managed state.
//
// SEAM: the recogniser itself (model files, loading, decoding) is not built yet. Until it
// lands every recording answers ModelMissing, as it would with no model downloaded.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

#include "asr/error.h"

namespace local_asr {

class LocalAsr {
public:
    // Bound to the directory the model is read from; nothing is loaded until first use.
    explicit LocalAsr(std::filesystem::path model_dir) : model_dir_(std::move(model_dir)) {}
    const std::filesystem::path& model_dir() const { return model_dir_; }

    // Runs on the blocking pool, never on a worker.
    std::expected<std::string, asr::AsrError> transcribe_wav_local(std::span<const std::uint8_t> wav);

private:
    std::filesystem::path model_dir_;
};

}  // namespace local_asr
