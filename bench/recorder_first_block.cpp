// Key-down to first captured block: from the call of Recorder::start (what the hotkey's
// key-down does) until the first block of samples reaches the capture callback, against a
// real sound server. Run it under the test server:
//   tests/integration/with_pulse.sh build/bench/bench_recorder_first_block
// Argument 0 records the default device, 1 the device named "Test Mic".
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "log.h"
#include "platform/app.h"
#include "platform/linux/audio_pulse.h"
#include "recorder/recorder.h"

namespace {

using Clock = std::chrono::steady_clock;

// The real service, with a note of when the first block of the newest stream arrived.
class FirstBlockProbe final : public platform::Audio {
public:
    explicit FirstBlockProbe(std::unique_ptr<platform::Audio> inner) : inner_(std::move(inner)) {}

    std::optional<platform::AudioDevice> default_input_device() override {
        return inner_->default_input_device();
    }
    std::expected<std::vector<platform::AudioDevice>, std::string> devices() override {
        return inner_->devices();
    }
    std::expected<std::unique_ptr<platform::AudioStream>, std::string> open_input(
        const platform::AudioDevice& device, const platform::AudioStreamConfig& config,
        platform::AudioDataCallback on_data, platform::AudioErrorCallback on_error) override {
        {
            // Clears the time left by the previous iteration's stream before the new one can
            // deliver anything; otherwise wait_first would return at once with an old time.
            std::lock_guard lock(mu_);
            first_.reset();
        }
        // The wrapper keeps a pointer to this probe, so the probe must outlive each stream opened
        // through it.
        auto wrapped = [this, on_data = std::move(on_data)](std::span<const std::byte> block) {
            {
                std::lock_guard lock(mu_);
                // Later blocks of the same stream find the time set and are only passed on, so the
                // first arrival stands.
                if (!first_) {
                    first_ = Clock::now();
                    cv_.notify_all();
                }
            }
            // Handed on after the lock is released, so the recorder's own callback never runs with
            // mu_ held. The time is taken before this call and leaves out what the recorder does
            // with the block.
            on_data(block);
        };
        return inner_->open_input(device, config, std::move(wrapped), std::move(on_error));
    }

    std::optional<Clock::time_point> wait_first(std::chrono::seconds limit) {
        std::unique_lock lock(mu_);
        // The predicate covers a block that came before the wait began as well as spurious
        // wake-ups. After the limit with no block, first_ is still empty and the caller gets
        // nullopt.
        cv_.wait_for(lock, limit, [&] { return first_.has_value(); });
        return first_;
    }

private:
    std::unique_ptr<platform::Audio> inner_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::optional<Clock::time_point> first_;
};

void BM_KeyDownToFirstBlock(benchmark::State& state) {
    if (!std::getenv("PULSE_SERVER")) {
        state.SkipWithError("run under tests/integration/with_pulse.sh");
        return;
    }
    logging::configure({.to_stdout = false, .file = std::nullopt, .cap = logging::kFileCap, .clock = {}});
    // Declared before app and rec and so destroyed after them, on the early returns too: app holds
    // a plain pointer to it.
    FirstBlockProbe audio(platform::make_pulse_audio());
    platform::App app{platform::Services{.audio = &audio}};
    const char* name = state.range(0) == 0 ? "" : "Test Mic";
    recorder::Recorder rec;
    double start_total = 0;

    for (auto _ : state) {
        const auto t0 = Clock::now();
        if (auto started = rec.start(app, name); !started) {
            state.SkipWithError(started.error().detail.c_str());
            return;
        }
        const auto t1 = Clock::now();
        const auto first = audio.wait_first(std::chrono::seconds(5));
        if (!first) {
            state.SkipWithError("no block within 5 s");
            return;
        }
        // Measured to the block's arrival, not to when this thread woke up. If start returns after
        // 30 ms and the block arrives at 42 ms, the iteration counts 0.042 s and start_total grows
        // by 30.
        state.SetIterationTime(std::chrono::duration<double>(*first - t0).count());
        start_total += std::chrono::duration<double, std::milli>(t1 - t0).count();
        state.PauseTiming();
        rec.stop();
        state.ResumeTiming();
    }
    // Mean time spent inside start alone, to set against the full key-down time.
    state.counters["start_ms"] = start_total / static_cast<double>(state.iterations());
}

BENCHMARK(BM_KeyDownToFirstBlock)->Arg(0)->Arg(1)
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

}  // namespace
