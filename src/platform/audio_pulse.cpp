/*
 * Implements device listing and audio capture on PulseAudio. Questions about devices use a
 * short-lived connection whose loop runs on the calling thread, while a recording has its own
 * connection and loop thread. Opening a stream connects, waits until it is ready and leaves it
 * paused; starting it resumes the flow, and only after that succeeds do failures go to the error
 * callback instead of the return value. Callbacks on the loop thread set flags and signal, and the
 * waiting caller rechecks its condition with the loop's lock held.
 */
#include "platform/audio_pulse.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <functional>
#include <string_view>
#include <utility>

namespace platform {
namespace {

constexpr const char* kClientName = "Wendrix";
// Covers a whole device query from connecting to the last reply, but applies separately to each
// wait of a stream, so opening one can take longer than this.
constexpr pa_usec_t kTimeout = 5 * PA_USEC_PER_SEC;
// Blocks of 20 ms: without a fragment size the server sends about two seconds at a time.
constexpr pa_usec_t kFragment = 20 * PA_USEC_PER_MSEC;
constexpr std::uint32_t kMinRate = 8000;
// Lowest upper limit reported, so that speech can be recorded at this rate even from a slower
// source.
constexpr std::uint32_t kSpeechRate = 16000;

// The server's message plus the words the user-facing texts are chosen by.
std::string describe(int error) {
    const char* text = pa_strerror(error);
    std::string out = text ? text : "unknown error";
    switch (error) {
        case PA_ERR_ACCESS:
        case PA_ERR_AUTHKEY: return out + " (permission denied)";
        case PA_ERR_BUSY: return out + " (device busy)";
        case PA_ERR_NOENTITY: return out + " (device not found)";
        case PA_ERR_KILLED: return out + " (device not available any more)";
        case PA_ERR_CONNECTIONREFUSED:
        case PA_ERR_CONNECTIONTERMINATED:
        case PA_ERR_TIMEOUT: return out + " (sound server not available)";
        default: return out;
    }
}

std::string failure(std::string_view what, int error) {
    return "PulseAudio: " + std::string(what) + ": " + describe(error);
}

// Byte order and packing are dropped: packed 24-bit and 24-bit in 32-bit words are both "i24". A
// format without a name here, such as A-law, adds no range of its own to the device.
std::optional<std::string> format_name(pa_sample_format_t format) {
    switch (format) {
        case PA_SAMPLE_U8: return "u8";
        case PA_SAMPLE_S16LE:
        case PA_SAMPLE_S16BE: return "i16";
        case PA_SAMPLE_S24LE:
        case PA_SAMPLE_S24BE:
        case PA_SAMPLE_S24_32LE:
        case PA_SAMPLE_S24_32BE: return "i24";
        case PA_SAMPLE_S32LE:
        case PA_SAMPLE_S32BE: return "i32";
        case PA_SAMPLE_FLOAT32LE:
        case PA_SAMPLE_FLOAT32BE: return "f32";
        default: return std::nullopt;
    }
}

// Formats are asked for in native byte order and 24-bit samples in 32-bit words; the server
// converts from whatever the source has.
std::optional<pa_sample_format_t> pulse_format(std::string_view name) {
    // Accepts fewer names than the audio interface lists: "i8" or "f64" yields nothing, which
    // open() turns into an error.
    if (name == "u8") return PA_SAMPLE_U8;
    if (name == "i16") return PA_SAMPLE_S16NE;
    if (name == "i24") return PA_SAMPLE_S24_32NE;
    if (name == "i32") return PA_SAMPLE_S32NE;
    if (name == "f32") return PA_SAMPLE_FLOAT32NE;
    return std::nullopt;
}

// The server converts format, channels and rate, so 16-bit mono comes first: it is what
// speech is recorded in. The source's own format follows for the device list.
std::vector<AudioConfigRange> config_ranges(const pa_sample_spec& spec) {
    // A 48000 Hz stereo f32 source gives 1 channel i16 and 2 channels f32, both from 8000 to 48000
    // Hz. An 8000 Hz source is still offered up to 16000.
    const std::uint32_t max_rate = std::max(spec.rate, kSpeechRate);
    std::vector<AudioConfigRange> out{{1, kMinRate, max_rate, "i16"}};
    const auto own = format_name(spec.format);
    // A mono i16 source would only repeat the first range.
    if (own && !(spec.channels == 1 && *own == "i16"))
        out.push_back({spec.channels, kMinRate, max_rate, *own});
    return out;
}

// A short connection on the caller's thread, for questions about the server's state.
class Session {
public:
    Session() : loop_(pa_mainloop_new()) {}
    ~Session() {
        // The context was built on the loop's API, so it has to go before the loop.
        if (context_) {
            pa_context_disconnect(context_);
            pa_context_unref(context_);
        }
        if (loop_) pa_mainloop_free(loop_);
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    std::expected<void, std::string> connect() {
        if (!loop_) return std::unexpected("PulseAudio: cannot create a main loop");
        context_ = pa_context_new(pa_mainloop_get_api(loop_), kClientName);
        if (!context_) return std::unexpected("PulseAudio: cannot create a context");
        // Set once, so connecting and the queries that follow share one time limit.
        deadline_ = pa_rtclock_now() + kTimeout;
        // This only begins the connection; the state reaches READY while run_until turns the loop.
        if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOFLAGS, nullptr) < 0)
            return std::unexpected(failure("connect", pa_context_errno(context_)));
        return run_until([&] { return pa_context_get_state(context_) == PA_CONTEXT_READY; });
    }

    // Runs the loop until `done`, a broken connection or the deadline.
    std::expected<void, std::string> run_until(const std::function<bool()>& done) {
        // The condition is tested first, so an answer that has arrived counts even if the
        // connection broke or the deadline passed in the same turn.
        while (!done()) {
            if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context_)))
                return std::unexpected(failure("connection", pa_context_errno(context_)));
            const pa_usec_t now = pa_rtclock_now();
            if (now >= deadline_) return std::unexpected(failure("request", PA_ERR_TIMEOUT));
            // One turn of the loop; the query callbacks run inside the dispatch. The remaining
            // microseconds limit the poll, so a silent server cannot hold it past the deadline,
            // and at no more than 5000000 they fit an int.
            if (pa_mainloop_prepare(loop_, static_cast<int>(deadline_ - now)) < 0 ||
                pa_mainloop_poll(loop_) < 0 || pa_mainloop_dispatch(loop_) < 0)
                return std::unexpected("PulseAudio: main loop failed");
        }
        return {};
    }

    pa_context* context() const { return context_; }

private:
    pa_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    pa_usec_t deadline_ = 0;
};

struct Snapshot {
    // Stays empty when the server names no default.
    std::string default_source;
    std::vector<AudioDevice> devices;
};

// Sends both requests over one connection and marks the default device after both have finished,
// since the list callback cannot count on the default's name being known.
std::expected<Snapshot, std::string> read_snapshot() {
    Session session;
    if (auto connected = session.connect(); !connected) return std::unexpected(connected.error());

    // Lives on this stack frame and is reached by the callbacks through their data pointer, so no
    // request may stay active once the function returns.
    struct Query {
        Snapshot snapshot;
        bool server_done = false;
        bool list_done = false;
        int list_error = 0;
    } q;

    pa_operation* server = pa_context_get_server_info(
        session.context(),
        [](pa_context*, const pa_server_info* info, void* data) {
            auto* q = static_cast<Query*>(data);
            // The strings in `info` belong to the library and last only for the callback, hence
            // the copy.
            if (info && info->default_source_name) q->snapshot.default_source = info->default_source_name;
            // Set even without `info`: a missing default is not an error, and the device list is
            // still returned.
            q->server_done = true;
        },
        &q);
    pa_operation* list = pa_context_get_source_info_list(
        session.context(),
        [](pa_context* c, const pa_source_info* info, int eol, void* data) {
            auto* q = static_cast<Query*>(data);
            // Zero comes with a source, a positive value ends the list and a negative one reports
            // failure. The error is saved at once, before later calls can change the context's
            // error.
            if (eol != 0) {
                if (eol < 0) q->list_error = pa_context_errno(c);
                q->list_done = true;
                return;
            }
            // A sink's monitor records what is being played, so it is left out of the input
            // devices.
            if (!info || info->monitor_of_sink != PA_INVALID_INDEX) return;
            AudioDevice device;
            device.id = info->name ? info->name : "";
            if (info->description) device.name = info->description;
            device.configs = config_ranges(info->sample_spec);
            q->snapshot.devices.push_back(std::move(device));
        },
        &q);
    std::expected<void, std::string> done;
    if (!server || !list)
        done = std::unexpected(failure("query", pa_context_errno(session.context())));
    else
        done = session.run_until([&] { return q.server_done && q.list_done; });
    // Either pointer may be null when its request could not be created, while the other still
    // needs releasing.
    for (pa_operation* op : {server, list}) {
        if (!op) continue;
        // After a timeout a request may still be open. Cancelling it keeps its callback from
        // writing into `q`, which is destroyed before the session.
        pa_operation_cancel(op);
        pa_operation_unref(op);
    }
    if (!done) return std::unexpected(done.error());
    // Sources received before the failure are discarded rather than passed off as the full list.
    if (q.list_error != 0) return std::unexpected(failure("list sources", q.list_error));
    for (AudioDevice& device : q.snapshot.devices)
        device.is_default = device.id == q.snapshot.default_source;
    // A member is not moved implicitly on return; without std::move the device list would be
    // copied.
    return std::move(q.snapshot);
}

// Holds the loop's lock for a scope on a thread other than the loop's. Callbacks already run with
// that lock held, so they use the stream's fields without taking it.
class Lock {
public:
    explicit Lock(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
    ~Lock() { pa_threaded_mainloop_unlock(loop_); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

private:
    pa_threaded_mainloop* loop_;
};

// A record stream with its own connection and main-loop thread; callbacks run on that thread.
class PulseStream final : public AudioStream {
public:
    PulseStream(AudioDataCallback on_data, AudioErrorCallback on_error)
        : on_data_(std::move(on_data)), on_error_(std::move(on_error)) {}

    ~PulseStream() override {
        // open() can fail on the format or the configuration before the loop exists; then there is
        // nothing to release.
        if (!loop_) return;
        {
            // The scope must end before the loop is stopped: stopping waits for the loop thread,
            // which needs this lock to finish.
            Lock lock(loop_);
            if (stream_) {
                // Callbacks are removed first, as disconnecting changes the state and would
                // otherwise be reported as a failed recording.
                pa_stream_set_state_callback(stream_, nullptr, nullptr);
                pa_stream_set_read_callback(stream_, nullptr, nullptr);
                pa_stream_disconnect(stream_);
                pa_stream_unref(stream_);
            }
            if (context_) {
                pa_context_set_state_callback(context_, nullptr, nullptr);
                pa_context_disconnect(context_);
                pa_context_unref(context_);
            }
        }
        // Joins the loop thread: no callback runs after this.
        pa_threaded_mainloop_stop(loop_);
        pa_threaded_mainloop_free(loop_);
    }

    std::expected<void, std::string> open(const AudioDevice& device, const AudioStreamConfig& config) {
        const auto format = pulse_format(config.format);
        if (!format)
            return std::unexpected("PulseAudio: sample format " + config.format + " not supported");
        pa_sample_spec spec{*format, config.rate, static_cast<std::uint8_t>(config.channels)};
        // The original channel count is checked because the spec holds it in 8 bits: 257 would
        // have become 1 and passed as valid.
        if (config.channels > PA_CHANNELS_MAX || !pa_sample_spec_valid(&spec))
            return std::unexpected("PulseAudio: invalid stream configuration: " +
                                   std::to_string(config.channels) + " ch @ " +
                                   std::to_string(config.rate) + " Hz");

        // Failures from here on return without cleaning up; the destructor releases whatever was
        // created.
        loop_ = pa_threaded_mainloop_new();
        if (!loop_) return std::unexpected("PulseAudio: cannot create a main loop");
        context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), kClientName);
        if (!context_) return std::unexpected("PulseAudio: cannot create a context");
        pa_context_set_state_callback(context_, &PulseStream::on_context_state, this);
        if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOFLAGS, nullptr) < 0)
            return std::unexpected(failure("connect", pa_context_errno(context_)));
        // Until the thread runs, nothing else touches the context, so the calls above need no
        // lock. Those below do.
        if (pa_threaded_mainloop_start(loop_) < 0)
            return std::unexpected("PulseAudio: cannot start the main loop thread");

        Lock lock(loop_);
        // Waiting gives up the lock, which lets the loop thread move the connection on. After a
        // timeout the state is still not READY, so the next check catches that as well.
        wait_until([&] { return !context_pending(); });
        if (pa_context_get_state(context_) != PA_CONTEXT_READY)
            return std::unexpected(failure("connect", error_or_timeout()));

        pa_channel_map map;
        // The extending variant also yields a map for channel counts without a standard layout.
        pa_channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT);
        stream_ = pa_stream_new(context_, "Dictation", &spec, &map);
        if (!stream_) return std::unexpected(failure("new stream", pa_context_errno(context_)));
        pa_stream_set_state_callback(stream_, &PulseStream::on_stream_state, this);
        pa_stream_set_read_callback(stream_, &PulseStream::on_read, this);

        pa_buffer_attr attr;
        // All ones leaves a limit to the server; the fragment size is the one value chosen here.
        attr.maxlength = static_cast<std::uint32_t>(-1);
        attr.tlength = static_cast<std::uint32_t>(-1);
        attr.prebuf = static_cast<std::uint32_t>(-1);
        attr.minreq = static_cast<std::uint32_t>(-1);
        // For 16000 Hz mono i16 this is 16000 * 2 * 0.02 = 640 bytes.
        attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(kFragment, &spec));
        // Stay on the chosen device: if it goes away the recording fails rather than silently
        // continuing from another microphone.
        const auto flags = static_cast<pa_stream_flags_t>(
            PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
        // The device id is the source name stored by read_snapshot. The stream is created corked,
        // so no audio flows before start().
        if (pa_stream_connect_record(stream_, device.id.c_str(), &attr, flags) < 0)
            return std::unexpected(failure("open " + device.id, pa_context_errno(context_)));
        wait_until([&] { return pa_stream_get_state(stream_) != PA_STREAM_CREATING; });
        if (pa_stream_get_state(stream_) != PA_STREAM_READY)
            return std::unexpected(failure("open " + device.id, error_or_timeout()));
        return {};
    }

    std::expected<void, std::string> start() override {
        Lock lock(loop_);
        // Requires a successful open(). A stream that broke since then was not reported, because
        // running_ was still false, so the failure is returned here.
        if (pa_stream_get_state(stream_) != PA_STREAM_READY)
            return std::unexpected(failure("start", pa_context_errno(context_)));
        struct Result {
            pa_threaded_mainloop* loop;
            bool done = false;
            bool ok = false;
        } result{loop_};
        // A cork value of 0 resumes the stream. The data callback may run before start() returns,
        // since the wait below lets the loop thread in.
        pa_operation* op = pa_stream_cork(
            stream_, 0,
            [](pa_stream*, int success, void* data) {
                auto* r = static_cast<Result*>(data);
                r->done = true;
                r->ok = success != 0;
                pa_threaded_mainloop_signal(r->loop, 0);
            },
            &result);
        if (!op) return std::unexpected(failure("start", pa_context_errno(context_)));
        // A broken stream might never confirm, so leaving READY ends the wait as well.
        wait_until([&] { return result.done || pa_stream_get_state(stream_) != PA_STREAM_READY; });
        pa_operation_cancel(op);  // the callback must not outlive `result`
        pa_operation_unref(op);
        // Covers a refusal, a timeout and a broken stream, all of which leave `ok` false.
        if (!result.ok) return std::unexpected(failure("start", error_or_timeout()));
        // Set last, so a failure while starting is returned to the caller and not also sent to the
        // error callback.
        running_ = true;
        return {};
    }

private:
    // True while the connection is still being set up: neither ready nor failed or closed.
    bool context_pending() const {
        const auto state = pa_context_get_state(context_);
        return state != PA_CONTEXT_READY && PA_CONTEXT_IS_GOOD(state);
    }

    int error_or_timeout() const {
        const int error = pa_context_errno(context_);
        // A timeout leaves the context without an error, which would be described as success; a
        // real error takes precedence.
        return timed_out_ && error == PA_OK ? PA_ERR_TIMEOUT : error;
    }

    // Waits on the loop (its lock held) until `done` or the time limit.
    void wait_until(const std::function<bool()>& done) {
        // Cleared for each wait, so an earlier timeout does not end this one. Signals also arrive
        // for unrelated state changes, which is why the condition is tested again after each
        // wake-up.
        timed_out_ = false;
        // The timer fires on the loop thread and signals, waking the caller even when the server
        // sends nothing.
        pa_time_event* timer = pa_context_rttime_new(
            context_, pa_rtclock_now() + kTimeout,
            [](pa_mainloop_api*, pa_time_event*, const struct timeval*, void* data) {
                auto* self = static_cast<PulseStream*>(data);
                self->timed_out_ = true;
                pa_threaded_mainloop_signal(self->loop_, 0);
            },
            this);
        while (!done() && !timed_out_) pa_threaded_mainloop_wait(loop_);
        // Freed before returning, so it cannot fire later and mark another wait as timed out.
        if (timer) pa_threaded_mainloop_get_api(loop_)->time_free(timer);
    }

    void report(int error) {
        // A lost connection can reach both the context and the stream callback; the user hears of
        // the first failure only.
        if (!running_ || reported_) return;
        reported_ = true;
        // Runs on the loop thread with its lock held, so the callback must not destroy the stream,
        // whose destructor waits for that thread.
        if (on_error_) on_error_(failure("recording", error));
    }

    static void on_context_state(pa_context* c, void* data) {
        auto* self = static_cast<PulseStream*>(data);
        if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(c))) self->report(pa_context_errno(c));
        // Signals on every change, good or bad, because open() may be waiting for either.
        pa_threaded_mainloop_signal(self->loop_, 0);
    }

    static void on_stream_state(pa_stream* s, void* data) {
        auto* self = static_cast<PulseStream*>(data);
        if (!PA_STREAM_IS_GOOD(pa_stream_get_state(s))) {
            const int error = pa_context_errno(self->context_);
            // A stream can end while the connection is fine, for instance when its device is
            // removed. PA_ERR_KILLED then gives a text with "not available" instead of a success
            // message.
            self->report(error == PA_OK ? PA_ERR_KILLED : error);
        }
        pa_threaded_mainloop_signal(self->loop_, 0);
    }

    static void on_read(pa_stream* s, std::size_t, void* data) {
        auto* self = static_cast<PulseStream*>(data);
        // Drains everything buffered, as one notification may stand for several fragments.
        for (;;) {
            // Points into the library's buffer and is valid until the drop below, so the data
            // callback must copy what it wants to keep.
            const void* bytes = nullptr;
            std::size_t n = 0;
            if (pa_stream_peek(s, &bytes, &n) < 0) {
                self->report(pa_context_errno(self->context_));
                return;
            }
            // Zero length means the buffer is empty, and there is no fragment to drop. A hole has
            // a length but no bytes.
            if (n == 0) return;
            // A hole (no bytes) is skipped.
            if (bytes && self->on_data_)
                self->on_data_(std::span(static_cast<const std::byte*>(bytes), n));
            // Needed for holes too; without it the next peek would return the same fragment again.
            pa_stream_drop(s);
        }
    }

    AudioDataCallback on_data_;
    AudioErrorCallback on_error_;
    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    pa_stream* stream_ = nullptr;
    // This flag and the two below are shared with the loop thread and guarded by the loop's lock.
    bool timed_out_ = false;
    bool running_ = false;
    bool reported_ = false;
};

class PulseAudio final : public Audio {
public:
    std::optional<AudioDevice> default_input_device() override {
        // Opens a new connection for the call, so the answer is current but the caller may block
        // until the time limit. A failure looks the same as having no default.
        auto snapshot = read_snapshot();
        if (!snapshot) return std::nullopt;
        for (AudioDevice& device : snapshot->devices)
            if (device.is_default) return std::move(device);
        // No default, or the default is a sink's monitor, which is no microphone.
        return std::nullopt;
    }

    std::expected<std::vector<AudioDevice>, std::string> devices() override {
        auto snapshot = read_snapshot();
        if (!snapshot) return std::unexpected(snapshot.error());
        return std::move(snapshot->devices);
    }

    std::expected<std::unique_ptr<AudioStream>, std::string> open_input(
        const AudioDevice& device, const AudioStreamConfig& config, AudioDataCallback on_data,
        AudioErrorCallback on_error) override {
        auto stream = std::make_unique<PulseStream>(std::move(on_data), std::move(on_error));
        // On failure the unique_ptr destroys the half-opened stream, which releases its connection
        // and thread.
        if (auto opened = stream->open(device, config); !opened)
            return std::unexpected(opened.error());
        return stream;
    }
};

}  // namespace

// Contacts no server yet; connections are made by the individual calls.
std::unique_ptr<Audio> make_pulse_audio() { return std::make_unique<PulseAudio>(); }

}  // namespace platform
