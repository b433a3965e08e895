#include "asr/local_asr.h"

namespace local_asr {

// SEAM: no recogniser yet, so never a model.
std::expected<std::string, asr::AsrError> LocalAsr::transcribe_wav_local(std::span<const std::uint8_t>) {
    return std::unexpected(asr::AsrError::of(asr::AsrError::Kind::ModelMissing));
}

}  // namespace local_asr
