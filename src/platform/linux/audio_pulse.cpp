/*
 * Records from microphones through PulseAudio: it lists the sources, opens one as a stream and
 * passes its bytes to the caller's callback. One loop thread serves a shared connection, and its
 * lock guards the connection, the streams and their flags. Public calls take the lock, start an
 * asynchronous request and sleep in wait_until, which lets the loop thread run the callbacks that
 * record the answer and signal. A stream is opened corked, delivers data after start(), and
 * reports a later break through the error callback. Failures of the calls themselves come back as
 * text built by failure().
 */
#include "platform/linux/audio_pulse.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <functional>
#include <string_view>
#include <utility>

namespace platform {
namespace {

constexpr const char* kClientName = "Wendrix";
// Holds for a single wait, not a whole call: opening a stream may wait once for the connection and
// once more for the stream, so up to twice this long.
constexpr pa_usec_t kTimeout = 5 * PA_USEC_PER_SEC;
// Blocks of 10 ms: without a fragment size the server sends about two seconds at a time.
constexpr pa_usec_t kFragment = 10 * PA_USEC_PER_MSEC;
constexpr std::uint32_t kMinRate = 8000;
// The upper limit offered never falls below this, even for a slower source.
constexpr std::uint32_t kSpeechRate = 16000;

// The server's message plus the words the user-facing texts are chosen by.
std::string describe(int error) {
    const char* text = pa_strerror(error);
    std::string out = text ? text : "unknown error";
    // The words in brackets are added to the server's text, not put in its place. A timeout while
    // connecting, for example, reads "PulseAudio: connect: ", then the server's text, then "
    // (sound server not available)".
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

// Byte order and 24-bit packing are dropped from the name, since pulse_format picks its own when
// the stream is opened. A format with no name here, such as A-law, gives nullopt, and the source
// is then listed with the 16-bit mono entry alone.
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
    // A source at 48000 Hz gives the range 8000 to 48000; one at 8000 Hz gives 8000 to 16000, the
    // server resampling above its own rate.
    const std::uint32_t max_rate = std::max(spec.rate, kSpeechRate);
    std::vector<AudioConfigRange> out{{1, kMinRate, max_rate, "i16"}};
    const auto own = format_name(spec.format);
    // A stereo f32 source gets two entries, mono i16 and then stereo f32. A mono i16 source gets
    // one, as its own format would only repeat the first.
    if (own && !(spec.channels == 1 && *own == "i16"))
        out.push_back({spec.channels, kMinRate, max_rate, *own});
    return out;
}

// The main loop thread that every connection, query and stream of the service runs on.
// Streams keep it alive after the service is gone.
class Loop {
public:
    Loop() : loop_(pa_threaded_mainloop_new()) {
        // A loop whose thread does not start is freed and left null. Users test get() for null
        // before they take the lock, because locking a null loop would crash.
        if (loop_ && pa_threaded_mainloop_start(loop_) < 0) {
            pa_threaded_mainloop_free(loop_);
            loop_ = nullptr;
        }
    }
    ~Loop() {
        if (!loop_) return;
        // Stopping joins the loop thread, so it must be done without the lock and from another
        // thread. The destructors of the stream and the service meet the first condition: their
        // Lock is a local, released before the `loop_` member lets go of what may be the last
        // reference.
        pa_threaded_mainloop_stop(loop_);
        pa_threaded_mainloop_free(loop_);
    }
    Loop(const Loop&) = delete;
    Loop& operator=(const Loop&) = delete;

    pa_threaded_mainloop* get() const { return loop_; }
    pa_mainloop_api* api() const { return pa_threaded_mainloop_get_api(loop_); }

private:
    pa_threaded_mainloop* loop_;
};

// Holds the loop's lock for a scope. Not for use on the loop thread: callbacks there already run
// under the lock, and libpulse forbids taking it again from them. A data or error callback must
// therefore not start or destroy its stream.
class Lock {
public:
    explicit Lock(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
    ~Lock() { pa_threaded_mainloop_unlock(loop_); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

private:
    pa_threaded_mainloop* loop_;
};

// With the loop's lock held: waits until `done`, or until the time limit has passed (then
// false). Every callback of the service signals the loop, so waking up is never missed.
bool wait_until(pa_threaded_mainloop* loop, const std::function<bool()>& done) {
    // Lives on the stack of the waiting call, which is why the timer event is freed before
    // returning: a later expiry would write into a dead frame.
    struct Timer {
        pa_threaded_mainloop* loop;
        bool expired = false;
    } timer{loop};
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop);
    struct timeval when;
    pa_gettimeofday(&when);
    pa_timeval_add(&when, kTimeout);
    // The timer only sets a flag and signals; the waiting thread wakes, sees the flag and leaves
    // the loop. Waiting releases the lock, so other threads may change the service's state in the
    // meantime.
    pa_time_event* event = api->time_new(
        api, &when,
        [](pa_mainloop_api*, pa_time_event*, const struct timeval*, void* data) {
            auto* t = static_cast<Timer*>(data);
            t->expired = true;
            pa_threaded_mainloop_signal(t->loop, 0);
        },
        &timer);
    while (!done() && !timer.expired) pa_threaded_mainloop_wait(loop);
    if (event) api->time_free(event);
    // Asked once more, so an answer that came in together with the expiry still counts as success.
    return done();
}

// A reference to a context, so it outlives a wait even if the service replaces it meanwhile.
// Made and dropped with the loop's lock held.
class ContextRef {
public:
    explicit ContextRef(pa_context* context) : context_(pa_context_ref(context)) {}
    ~ContextRef() { pa_context_unref(context_); }
    ContextRef(const ContextRef&) = delete;
    ContextRef& operator=(const ContextRef&) = delete;
    pa_context* get() const { return context_; }

private:
    pa_context* context_;
};

// State callback of the connection. It carries no state itself: the waiter wakes and reads the new
// one.
void signal_loop(pa_context*, void* loop) {
    pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
}

int error_of(pa_context* context) {
    const int error = pa_context_errno(context);
    // After a wait that failed with no error on the context, the time simply ran out, so PA_OK
    // becomes a timeout instead of a message that says all is well.
    return error == PA_OK ? PA_ERR_TIMEOUT : error;
}

// A record stream on the service's connection; its callbacks run on the loop thread.
class PulseStream final : public AudioStream {
public:
    PulseStream(std::shared_ptr<Loop> loop, AudioDataCallback on_data, AudioErrorCallback on_error)
        : loop_(std::move(loop)), on_data_(std::move(on_data)), on_error_(std::move(on_error)) {}

    ~PulseStream() override {
        Lock lock(loop_->get());
        // Null when open() did not get as far as creating the stream.
        if (!stream_) return;
        // Callbacks run only with the lock held, so once they are cleared none runs again.
        pa_stream_set_state_callback(stream_, nullptr, nullptr);
        pa_stream_set_read_callback(stream_, nullptr, nullptr);
        // Disconnecting ends the stream's good state. With on_state still attached, a running
        // stream would report its own closing as a recording error.
        pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
    }

    // With the loop's lock held.
    std::expected<void, std::string> open(pa_context* context, const AudioDevice& device,
                                          const pa_sample_spec& spec) {
        context_ = context;
        pa_channel_map map;
        // The "extend" form also yields a map for channel counts that have no standard layout,
        // filling up with auxiliary channels.
        pa_channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT);
        stream_ = pa_stream_new(context, "Dictation", &spec, &map);
        if (!stream_) return std::unexpected(failure("new stream", pa_context_errno(context)));
        // Both callbacks are in place before connecting, since the wait below relies on on_state
        // to wake it.
        pa_stream_set_state_callback(stream_, &PulseStream::on_state, this);
        pa_stream_set_read_callback(stream_, &PulseStream::on_read, this);

        pa_buffer_attr attr;
        // The value -1 leaves a field to the server. Of these five, recording uses maxlength and
        // fragsize; the others concern playback.
        attr.maxlength = static_cast<std::uint32_t>(-1);
        attr.tlength = static_cast<std::uint32_t>(-1);
        attr.prebuf = static_cast<std::uint32_t>(-1);
        attr.minreq = static_cast<std::uint32_t>(-1);
        // For 16-bit mono at 16000 Hz this is 160 samples, or 320 bytes.
        attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(kFragment, &spec));
        // Stay on the chosen device: if it goes away the stream fails rather than silently
        // recording from another microphone.
        const auto flags = static_cast<pa_stream_flags_t>(
            PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
        // The stream connects corked, so the slow part is done here and no sound is delivered
        // until start() uncorks it.
        if (pa_stream_connect_record(stream_, device.id.c_str(), &attr, flags) < 0)
            return std::unexpected(failure("open " + device.id, pa_context_errno(context)));
        // The result of the wait is not needed: after a timeout the state is still CREATING, which
        // the check for READY turns into an error just like a failed stream.
        wait_until(loop_->get(), [&] { return pa_stream_get_state(stream_) != PA_STREAM_CREATING; });
        if (pa_stream_get_state(stream_) != PA_STREAM_READY)
            return std::unexpected(failure("open " + device.id, error_of(context)));
        return {};
    }

    std::expected<void, std::string> start() override {
        Lock lock(loop_->get());
        // Needs a stream that open() has set up. It may have broken since then, and that is
        // reported here because on_state stays silent before `running_` is set.
        if (pa_stream_get_state(stream_) != PA_STREAM_READY)
            return std::unexpected(failure("start", error_of(context_)));
        struct Result {
            pa_threaded_mainloop* loop;
            bool done = false;
            bool ok = false;
        } result{loop_->get()};
        // A cork value of 0 means uncork. The acknowledgement arrives on the loop thread, which
        // fills in `result`.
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
        // Also ends when the stream breaks, so a lost server does not cost the full time limit.
        // The data callback may already run during this wait, before start() returns.
        wait_until(loop_->get(),
                   [&] { return result.done || pa_stream_get_state(stream_) != PA_STREAM_READY; });
        pa_operation_cancel(op);  // its callback must not outlive `result`
        pa_operation_unref(op);
        // False when the server refused, the stream broke or the time ran out, since `ok` is set
        // by a successful acknowledgement alone.
        if (!result.ok) return std::unexpected(failure("start", error_of(context_)));
        // Set under the lock and after success, so each failure has one way out: up to here the
        // return value, from here on the error callback.
        running_ = true;
        return {};
    }

private:
    static void on_state(pa_stream* s, void* data) {
        auto* self = static_cast<PulseStream*>(data);
        // `reported_` limits the error callback to one call per stream, even if further bad states
        // follow.
        if (!PA_STREAM_IS_GOOD(pa_stream_get_state(s)) && self->running_ && !self->reported_) {
            self->reported_ = true;
            // A stream can end while the connection has no error of its own; it is then described
            // as a device that went away.
            const int error = pa_context_errno(self->context_);
            if (self->on_error_)
                self->on_error_(failure("recording", error == PA_OK ? PA_ERR_KILLED : error));
        }
        // Wakes open() or start(), whichever is waiting for this state.
        pa_threaded_mainloop_signal(self->loop_->get(), 0);
    }

    static void on_read(pa_stream* s, std::size_t, void* data) {
        auto* self = static_cast<PulseStream*>(data);
        // Takes everything that is queued, as one call may stand for several fragments.
        for (;;) {
            const void* bytes = nullptr;
            std::size_t n = 0;
            // An empty queue gives n == 0 and must not be dropped. A hole has a length but no
            // bytes, and does have to be dropped or the loop would meet it again and again.
            if (pa_stream_peek(s, &bytes, &n) < 0 || n == 0) return;
            // A hole (no bytes) is skipped.
            if (bytes && self->on_data_)
                self->on_data_(std::span(static_cast<const std::byte*>(bytes), n));
            // Releases the fragment. The span given to the data callback is invalid from here on,
            // so the callback has to copy what it wants to keep.
            pa_stream_drop(s);
        }
    }

    std::shared_ptr<Loop> loop_;
    AudioDataCallback on_data_;
    AudioErrorCallback on_error_;
    pa_context* context_ = nullptr;
    pa_stream* stream_ = nullptr;
    bool running_ = false;
    bool reported_ = false;
};

// One connection to the server, made when first needed and made again after it breaks, so a
// recording starts without the cost of connecting.
class PulseAudio final : public Audio {
public:
    PulseAudio() : loop_(std::make_shared<Loop>()) {}
    ~PulseAudio() override {
        // Without a loop no connection was ever made, and there is no lock to take.
        if (!loop_->get()) return;
        Lock lock(loop_->get());
        if (!context_) return;
        pa_context_set_state_callback(context_, nullptr, nullptr);
        // Streams still open on this connection end with it; one that is running learns of it
        // through its error callback.
        pa_context_disconnect(context_);
        pa_context_unref(context_);
    }

    std::optional<AudioDevice> default_input_device() override {
        // A failed query and a missing default look the same to the caller here; devices() is the
        // call that returns the error text.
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
        const auto format = pulse_format(config.format);
        if (!format)
            return std::unexpected("PulseAudio: sample format " + config.format + " not supported");
        // The cast keeps the low 8 bits, so 258 channels would become a valid 2. The check below
        // therefore compares the uncast count as well.
        const pa_sample_spec spec{*format, config.rate, static_cast<std::uint8_t>(config.channels)};
        if (config.channels > PA_CHANNELS_MAX || !pa_sample_spec_valid(&spec))
            return std::unexpected("PulseAudio: invalid stream configuration: " +
                                   std::to_string(config.channels) + " ch @ " +
                                   std::to_string(config.rate) + " Hz");
        if (!loop_->get()) return std::unexpected("PulseAudio: cannot start the main loop");

        // Declared outside the locked block, so that on a failure the lock is released before the
        // stream's destructor takes it.
        auto stream = std::make_unique<PulseStream>(loop_, std::move(on_data), std::move(on_error));
        {
            Lock lock(loop_->get());
            auto context = ready_context();
            if (!context) return std::unexpected(context.error());
            if (auto opened = stream->open((*context)->get(), device, spec); !opened)
                return std::unexpected(opened.error());
        }
        return stream;
    }

private:
    // With the loop's lock held: the connected context, connecting first when needed.
    std::expected<std::unique_ptr<ContextRef>, std::string> ready_context() {
        // A failed or ended connection can't be revived, so it is dropped and a new one made. One
        // that is still connecting counts as good: a second caller joins the wait instead of
        // opening another.
        if (context_ && !PA_CONTEXT_IS_GOOD(pa_context_get_state(context_))) {
            pa_context_set_state_callback(context_, nullptr, nullptr);
            pa_context_unref(context_);
            context_ = nullptr;
        }
        if (!context_) {
            context_ = pa_context_new(loop_->api(), kClientName);
            if (!context_) return std::unexpected("PulseAudio: cannot create a context");
            pa_context_set_state_callback(context_, &signal_loop, loop_->get());
            if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOFLAGS, nullptr) < 0)
                return std::unexpected(failure("connect", pa_context_errno(context_)));
        }
        // wait_until releases the lock, and another thread may then find this connection broken
        // and replace `context_`. The extra reference keeps the one being waited for valid, and
        // the code below reads that one rather than the member.
        auto context = std::make_unique<ContextRef>(context_);
        // Stops at the first final state, good or bad, so a refused connection fails at once and
        // not after the time limit.
        const bool ready = wait_until(loop_->get(), [&] {
            const auto state = pa_context_get_state(context->get());
            return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
        });
        if (!ready || pa_context_get_state(context->get()) != PA_CONTEXT_READY)
            return std::unexpected(failure("connect", error_of(context->get())));
        return context;
    }

    struct Snapshot {
        std::string default_source;
        std::vector<AudioDevice> devices;
    };

    std::expected<Snapshot, std::string> read_snapshot() {
        if (!loop_->get()) return std::unexpected("PulseAudio: cannot start the main loop");
        Lock lock(loop_->get());
        auto ready = ready_context();
        if (!ready) return std::unexpected(ready.error());
        pa_context* context = (*ready)->get();

        // Shared by both queries and kept on this stack, with the flags telling which answers are
        // in.
        struct Query {
            pa_threaded_mainloop* loop = nullptr;
            Snapshot snapshot;
            bool server_done = false;
            bool list_done = false;
            int list_error = 0;
        } q;
        q.loop = loop_->get();

        // Both questions are sent before waiting, so they share one wait, and neither callback
        // relies on the other having run.
        pa_operation* server = pa_context_get_server_info(
            context,
            [](pa_context*, const pa_server_info* info, void* data) {
                auto* q = static_cast<Query*>(data);
                if (info && info->default_source_name)
                    q->snapshot.default_source = info->default_source_name;
                q->server_done = true;
                pa_threaded_mainloop_signal(q->loop, 0);
            },
            &q);
        pa_operation* list = pa_context_get_source_info_list(
            context,
            [](pa_context* c, const pa_source_info* info, int eol, void* data) {
                auto* q = static_cast<Query*>(data);
                // Called once per source with eol 0, then a last time with a positive value at the
                // end of the list or a negative one on an error. That last call carries no source.
                if (eol != 0) {
                    if (eol < 0) q->list_error = pa_context_errno(c);
                    q->list_done = true;
                    pa_threaded_mainloop_signal(q->loop, 0);
                    return;
                }
                // A sink's monitor records what is being played, so it is left out of the list.
                if (!info || info->monitor_of_sink != PA_INVALID_INDEX) return;
                AudioDevice device;
                device.id = info->name ? info->name : "";
                if (info->description) device.name = info->description;
                device.configs = config_ranges(info->sample_spec);
                q->snapshot.devices.push_back(std::move(device));
            },
            &q);
        bool done = false;
        // If one request could not be sent, `done` stays false and the call fails without waiting.
        if (server && list)
            done = wait_until(loop_->get(), [&] {
                return (q.server_done && q.list_done) ||
                       !PA_CONTEXT_IS_GOOD(pa_context_get_state(context));
            });
        for (pa_operation* op : {server, list}) {
            if (!op) continue;
            pa_operation_cancel(op);  // its callback must not outlive `q`
            pa_operation_unref(op);
        }
        // The wait also succeeds when the connection breaks, so the two flags are tested again
        // before the list is trusted as complete.
        if (!done || !(q.server_done && q.list_done))
            return std::unexpected(failure("list sources", error_of(context)));
        if (q.list_error != 0) return std::unexpected(failure("list sources", q.list_error));
        // Marked after both answers are in, since the sources may be listed before the default's
        // name is known. If that name belongs to a skipped monitor, no device is marked.
        for (AudioDevice& device : q.snapshot.devices)
            device.is_default = device.id == q.snapshot.default_source;
        return std::move(q.snapshot);
    }

    std::shared_ptr<Loop> loop_;
    pa_context* context_ = nullptr;  // guarded by the loop's lock
};

}  // namespace

// Starts the loop thread but does not connect. If the thread can't start, the object is returned
// all the same and its calls report the failure.
std::unique_ptr<Audio> make_pulse_audio() { return std::make_unique<PulseAudio>(); }

}  // namespace platform
