/*
 * Stands in for the audio platform in memory: the test fills in the script fields, the code under
 * test opens a stream with open_input, and blocks reach its callback from feed or from the
 * stream's own thread. Stream and fake meet in a State: the stream owns it, the fake keeps a weak
 * pointer to the latest one, and its mutex guards the callbacks. The fake must outlive its
 * streams, since each holds a reference to it.
 */
#pragma once
// A scripted audio service for unit tests: devices, failures to open or start, and a stream the
// test feeds by hand or from a thread of its own, as a sound server's capture thread would.
#include <atomic>
#include <chrono>
#include <cstring>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/audio.h"

namespace testing_support {

// T must be trivially copyable, as the samples are copied in native byte order: three int16_t
// values become 6 bytes. An empty vector may have a null data(), which memcpy must not be given.
template <class T>
std::vector<std::byte> sample_bytes(const std::vector<T>& samples) {
    std::vector<std::byte> out(samples.size() * sizeof(T));
    if (!out.empty()) std::memcpy(out.data(), samples.data(), out.size());
    return out;
}

inline platform::AudioDevice audio_device(std::string id, std::optional<std::string> name,
                                          std::vector<platform::AudioConfigRange> ranges) {
    platform::AudioDevice d;
    d.id = std::move(id);
    d.name = std::move(name);
    d.configs = std::move(ranges);
    return d;
}

class FakeAudio final : public platform::Audio {
public:
    struct Opened {
        platform::AudioDevice device;
        platform::AudioStreamConfig config;
    };

    // Script.
    std::optional<platform::AudioDevice> default_device;
    std::expected<std::vector<platform::AudioDevice>, std::string> device_list =
        std::vector<platform::AudioDevice>{};
    std::optional<std::string> open_error;
    std::optional<std::string> start_error;
    // When set, a started stream gets this block from its own thread every `feed_every`.
    std::vector<std::byte> feed_block;
    std::chrono::microseconds feed_every{1000};

    // What happened.
    std::vector<Opened> opened;
    std::atomic<int> live_streams{0};

    std::optional<platform::AudioDevice> default_input_device() override { return default_device; }
    std::expected<std::vector<platform::AudioDevice>, std::string> devices() override {
        return device_list;
    }

    std::expected<std::unique_ptr<platform::AudioStream>, std::string> open_input(
        const platform::AudioDevice& device, const platform::AudioStreamConfig& config,
        platform::AudioDataCallback on_data, platform::AudioErrorCallback on_error) override {
        // Recorded before the scripted error is looked at, so refused attempts are in the list
        // too.
        opened.push_back({device, config});
        if (open_error) return std::unexpected(*open_error);
        auto stream = std::make_unique<Stream>(*this, std::move(on_data), std::move(on_error));
        // From here feed and fail reach only this stream, even if an older one is still open.
        current_ = stream->state;
        return stream;
    }

    // Delivers a block to the newest stream if it is running; false when it is not.
    bool feed(const std::vector<std::byte>& block) {
        auto state = current_.lock();
        if (!state) return false;
        // The callback runs with this non-recursive mutex held, so it must not destroy its stream
        // or call feed or fail on it.
        std::lock_guard lock(state->mu);
        if (!state->started || !state->on_data) return false;
        state->on_data(block);
        return true;
    }
    // Unlike feed, this does not need a started stream, so an error can arrive between opening and
    // start.
    bool fail(const std::string& error) {
        auto state = current_.lock();
        if (!state) return false;
        std::lock_guard lock(state->mu);
        if (!state->on_error) return false;
        state->on_error(error);
        return true;
    }

private:
    struct State {
        std::mutex mu;
        platform::AudioDataCallback on_data;
        platform::AudioErrorCallback on_error;
        bool started = false;
    };

    class Stream final : public platform::AudioStream {
    public:
        Stream(FakeAudio& audio, platform::AudioDataCallback on_data,
               platform::AudioErrorCallback on_error)
            : audio_(audio), state(std::make_shared<State>()) {
            state->on_data = std::move(on_data);
            state->on_error = std::move(on_error);
            ++audio_.live_streams;
        }
        // The feeder is joined first because it calls on_data without a null check. Clearing the
        // callbacks under the mutex then waits for a feed in progress, and makes one that already
        // holds the State return false.
        ~Stream() override {
            stop_ = true;
            if (feeder_.joinable()) feeder_.join();
            {
                std::lock_guard lock(state->mu);
                state->on_data = nullptr;
                state->on_error = nullptr;
            }
            --audio_.live_streams;
        }
        std::expected<void, std::string> start() override {
            if (audio_.start_error) return std::unexpected(*audio_.start_error);
            {
                std::lock_guard lock(state->mu);
                state->started = true;
            }
            if (!audio_.feed_block.empty()) {
                // The block and period are copied, so the test can change the script without
                // racing this thread.
                feeder_ = std::thread([this, block = audio_.feed_block, every = audio_.feed_every] {
                    while (!stop_) {
                        {
                            std::lock_guard lock(state->mu);
                            state->on_data(block);
                        }
                        std::this_thread::sleep_for(every);
                    }
                });
            }
            return {};
        }

        FakeAudio& audio_;
        std::shared_ptr<State> state;
        std::atomic<bool> stop_{false};
        std::thread feeder_;
    };

    std::weak_ptr<State> current_;
};

}  // namespace testing_support
