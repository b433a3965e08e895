/*
 * Routes a recording to the offline recogniser or to one remote service and returns its result
 * unchanged. The remote calls run on the calling thread. The local one is handed to a blocking
 * job, and the caller waits on a future for its answer.
 */
#include "asr/transcribe.h"

#include <future>
#include <memory>
#include <vector>

#include "asr/google.h"
#include "asr/openai.h"
#include "asr/qwen.h"
#include "asr/local_asr.h"
#include "platform/app.h"
#include "platform/runtime.h"

namespace asr {
namespace {

using Result = std::expected<std::string, AsrError>;

Result transcribe_local(platform::App& app, std::span<const std::uint8_t> wav) {
    auto promise = std::make_shared<std::promise<Result>>();
    auto future = promise->get_future();
    // The job gets its own copy of the WAV bytes, while app is held by reference and must outlive
    // the job.
    app.runtime().spawn_blocking([&app, promise, bytes = std::vector<std::uint8_t>(wav.begin(), wav.end())] {
        try {
            auto local = app.state<local_asr::LocalAsr>();
            if (!local) throw std::runtime_error("offline recogniser not registered");
            // An error returned by the recogniser passes through as it is; only an exception
            // becomes ModelLoadFailed.
            promise->set_value(local->transcribe_wav_local(bytes));
        } catch (...) {
            promise->set_value(std::unexpected(AsrError::of(AsrError::Kind::ModelLoadFailed)));
        }
    });
    try {
        return future.get();
    } catch (...) {  // the job was dropped without running
        return std::unexpected(AsrError::of(AsrError::Kind::ModelLoadFailed));
    }
}

}  // namespace

// Qwen is not given the language, and Google gets neither endpoint, token nor model.
Result transcribe_remote(platform::App& app, Provider provider, std::string_view endpoint, std::string_view token,
                         std::string_view model, std::string_view language, std::span<const std::uint8_t> wav) {
    switch (provider) {
        case Provider::Qwen: return transcribe_wav_qwen(app, endpoint, token, model, wav);
        case Provider::Google: return transcribe_wav_google(app, language, wav);
        // Local shares the OpenAi branch, so passing it here would upload the recording.
        case Provider::OpenAi:
        case Provider::Local: break;
    }
    return transcribe_wav(app, endpoint, token, model, language, wav);
}

Result transcribe(platform::App& app, Provider provider, std::string_view endpoint, std::string_view token,
                  std::string_view model, std::string_view language, std::span<const std::uint8_t> wav) {
    // Local has to be split off before transcribe_remote, which has no offline path.
    if (provider == Provider::Local) return transcribe_local(app, wav);
    return transcribe_remote(app, provider, endpoint, token, model, language, wav);
}

}  // namespace asr
