// One download run: transfer into the partial file (resuming; a body cut short stays there
// for the next run), check size and SHA-256, install on the blocking pool, report to the page
// and the user.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <vector>

#include "asr/local_asr.h"
#include "l10n.h"
#include "log.h"
#include "model_download/downloader.h"
#include "model_download/sha256.h"
#include "model_download/speed_window.h"
#include "notify.h"
#include "platform/app.h"
#include "platform/http.h"
#include "platform/runtime.h"
#include "platform/shell.h"

namespace model_download {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// How a run ended, handed up to run_download, which turns it into the event and the notification.
// The default kind is Success, so `return {}` means success; `text` is shown only for Failed.
struct Outcome {
    enum class Kind { Success, Cancelled, Failed } kind = Kind::Success;
    std::string text;
    static Outcome failed(std::string t) { return {Kind::Failed, std::move(t)}; }
};

std::string fail(std::string_view key, const std::string& error) { return l10n::t(key, {{"error", error}}); }

// A failed emit is logged and otherwise ignored, so a page that cannot be reached does not end the
// download.
void emit(platform::App& app, const std::string& name, const nlohmann::ordered_json& payload) {
    if (auto sent = app.shell().emit(name, payload); !sent)
        logging::error(kLogTarget, "[model-dl] emit {} failed: {}", name, sent.error());
}

Clock::time_point now_of(const ModelDownloader& dl) { return dl.now ? dl.now() : Clock::now(); }

// A quick look without a lock, good for stopping early but not for guarding a change. It also
// reacts to `cancel`, while while_current looks at the generation alone; a run with only `cancel`
// set can therefore still flush its buffer for a later resume.
bool superseded(const ModelDownloader& dl, std::uint64_t run) { return dl.cancel.load() || dl.generation.load() != run; }

// The size is compared first, which spares hashing a file that cannot match. A file that cannot be
// read counts as a mismatch.
bool file_matches(const fs::path& path, const ArchiveCheck& check) {
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    if (ec || size != check.size) return false;
    Sha256 sha;
    return sha.update_from(path, size) && sha.hex() == check.sha256;
}

// Runs a change on disk while `run` is the current run; false, and nothing done, once a
// deletion or a newer start has superseded it.
bool while_current(ModelDownloader& dl, std::uint64_t run, const std::function<void()>& change) {
    // Held through the check and the change, so the generation cannot be superseded by a lock
    // holder in between. The mutex is not recursive: `change` must not call while_current again.
    std::lock_guard lock(dl.files_mu);
    if (dl.generation.load() != run) return false;
    change();
    return true;
}

std::string errno_text() { return std::strerror(errno); }

// The partial file behind an 8192-byte buffer. Every change goes through `while_current`:
// once superseded() is true, this run has stopped touching the file.
class PartialFile {
public:
    // write() takes the reserved capacity as its limit and never inserts beyond it, so the buffer
    // does not reallocate.
    PartialFile(ModelDownloader& dl, std::uint64_t run) : dl_(dl), run_(run) { buf_.reserve(8192); }
    // Only closes. Bytes still buffered are dropped, which is why stream_download flushes
    // explicitly once the transfer has ended.
    ~PartialFile() { close(); }
    PartialFile(const PartialFile&) = delete;
    PartialFile& operator=(const PartialFile&) = delete;

    // Lets a caller tell a refused change from a real I/O error, as both come back as an error
    // text.
    bool superseded() const { return superseded_; }

    std::expected<void, std::string> open(const fs::path& path, bool append) {
        path_ = path;
        return change([&] {
            // Read access is needed because hash_prefix reads through the same descriptor. The
            // append form has no O_CREAT: if the partial file has vanished, the open fails instead
            // of starting an empty file in the middle of the archive.
            fd_ = append ? ::open(path.c_str(), O_RDWR | O_APPEND | O_CLOEXEC)
                         : ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
            return fd_ < 0 ? std::expected<void, std::string>(std::unexpected(errno_text()))
                           : std::expected<void, std::string>();
        });
    }
    // The first `bytes` of the file as this descriptor reads them: the hash covers the file
    // that is renamed, not what another writer may have put under the same name.
    bool hash_prefix(Sha256Behind& sha, std::uint64_t bytes) const {
        std::vector<char> block(1 << 20);
        for (std::uint64_t at = 0; at < bytes;) {
            // pread carries its own position, so reading back does not disturb the appending
            // writes.
            const ssize_t r = ::pread(fd_, block.data(), std::min<std::uint64_t>(block.size(), bytes - at), static_cast<off_t>(at));
            if (r < 0 && errno == EINTR) continue;
            // Reaching the end before `bytes` means the file is shorter than the offset the server
            // was asked for, so the resume cannot go on.
            if (r <= 0) return false;
            sha.update(std::string_view(block.data(), static_cast<std::size_t>(r)));
            at += static_cast<std::uint64_t>(r);
        }
        return true;
    }
    // With a capacity of 8192 and 8000 bytes buffered, a chunk of 300 does not fit the remaining
    // 192: the buffer is flushed and the 300 bytes start a new one. A chunk of 8192 or more goes
    // straight to the file.
    std::expected<void, std::string> write(std::string_view bytes) {
        if (bytes.size() <= buf_.capacity() - buf_.size()) {
            buf_.insert(buf_.end(), bytes.begin(), bytes.end());
            return {};
        }
        // What is buffered must reach the file before the new bytes, or their order would be lost.
        if (auto f = flush(); !f) return f;
        if (bytes.size() >= buf_.capacity()) return change([&] { return write_all(bytes); });
        buf_.insert(buf_.end(), bytes.begin(), bytes.end());
        return {};
    }
    std::expected<void, std::string> flush() {
        // No descriptor means the reply was refused before the file was opened, so there is
        // nothing to write.
        if (buf_.empty() || fd_ < 0) return {};
        auto r = change([&] { return write_all(std::string_view(buf_.data(), buf_.size())); });
        // Cleared on failure too. Part of the bytes may already be in the file, and a later flush
        // would write them a second time.
        buf_.clear();
        return r;
    }
    // Renames the file to `target` when the name still holds the file written here, `size`
    // bytes long.
    std::expected<void, std::string> rename_to(const fs::path& target, std::uint64_t size) {
        return change([&]() -> std::expected<void, std::string> {
            struct stat mine{}, named{};
            // fstat describes the file that was written and hashed, stat the one that now bears
            // the name. Device and inode must agree, or the rename would move some other file. The
            // size is the one on disk, so the buffer has to be flushed before this call.
            if (::fstat(fd_, &mine) != 0 || ::stat(path_.c_str(), &named) != 0) return std::unexpected(errno_text());
            if (mine.st_ino != named.st_ino || mine.st_dev != named.st_dev ||
                static_cast<std::uint64_t>(mine.st_size) != size)
                return std::unexpected(std::string("the partial file changed under the download"));
            if (::rename(path_.c_str(), target.c_str()) != 0) return std::unexpected(errno_text());
            return {};
        });
    }
    // May be called repeatedly, since the descriptor is reset; the destructor relies on that after
    // an explicit close. It does not flush.
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    // Runs fn under the files lock while the run is current. The first refusal sets superseded_
    // for good, and later calls fail without taking the lock. An I/O error from fn comes back as
    // it is and leaves superseded_ unset.
    template <class F>
    std::expected<void, std::string> change(F&& fn) {
        std::expected<void, std::string> result;
        if (superseded_ || !while_current(dl_, run_, [&] { result = fn(); })) {
            superseded_ = true;
            return std::unexpected(std::string("superseded"));
        }
        return result;
    }
    // Called only from inside change(), so the lock is held until all the bytes are written or an
    // error ends the loop.
    std::expected<void, std::string> write_all(std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t w = ::write(fd_, bytes.data(), bytes.size());
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return std::unexpected(errno_text());
            bytes.remove_prefix(static_cast<std::size_t>(w));
        }
        return {};
    }

    ModelDownloader& dl_;
    const std::uint64_t run_;
    fs::path path_;
    int fd_ = -1;
    bool superseded_ = false;
    std::vector<char> buf_;
};

// "bytes START-END/TOTAL" → START; "bytes */TOTAL" → TOTAL through `total`.
std::optional<std::uint64_t> range_start(std::string_view v) {
    if (!v.starts_with("bytes ")) return std::nullopt;
    v.remove_prefix(6);
    std::uint64_t n = 0;
    auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
    if (ec != std::errc() || p == v.data() + v.size() || *p != '-') return std::nullopt;
    return n;
}
std::optional<std::uint64_t> unsatisfied_total(std::string_view v) {
    if (!v.starts_with("bytes */")) return std::nullopt;
    v.remove_prefix(8);
    std::uint64_t n = 0;
    auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
    if (ec != std::errc() || p != v.data() + v.size()) return std::nullopt;
    return n;
}

// Has the kind of a user's cancel, but run_download compares the generation before it reports, so
// a run replaced by another ends without an event.
const Outcome kSuperseded{Outcome::Kind::Cancelled, {}};

std::string too_long(std::uint64_t size) { return fmt::format("reply longer than the archive ({} bytes)", size); }

// Removes a file this run no longer wants; false when the run was superseded.
bool remove_if_current(ModelDownloader& dl, std::uint64_t run, const fs::path& path) {
    // The result speaks only of the run: a file that is missing or cannot be removed still gives
    // true.
    return while_current(dl, run, [&] {
        std::error_code ignored;
        fs::remove(path, ignored);
    });
}

// Brings the archive to its final name, checked, or tells why not. The two callbacks stop the
// transfer by returning false and leave the reason in the local flags; once the stream has
// returned, the flags are judged in a fixed order, with supersession first because from then on
// the partial file may belong to another run.
Outcome stream_download(platform::App& app, ModelDownloader& dl, const fs::path& partial, const fs::path& archive,
                        std::uint64_t run, const std::string& source) {
    std::error_code ec;
    const auto existing = fs::file_size(partial, ec);
    // No partial file, or one whose size cannot be read, means a start from zero without a Range
    // header.
    std::uint64_t offset = ec ? 0 : static_cast<std::uint64_t>(existing);
    if (offset != 0) logging::info(kLogTarget, "[model-dl] resuming from {} bytes", offset);
    const std::uint64_t size = dl.check.size;

    // A server that answers a resume with the wrong range gets one fresh request from zero.
    for (int attempt = 0; attempt < 2; ++attempt) {
        platform::HttpStreamRequest req;
        req.url = source;
        req.connect_timeout = std::chrono::seconds(30);
        req.idle_timeout = dl.idle_limit;
        req.should_stop = [&dl, run] { return superseded(dl, run); };
        if (offset != 0) req.headers.push_back({"Range", fmt::format("bytes={}-", offset), false});

        // File, hash, counters and flags are made anew for each attempt, so nothing from a refused
        // range carries over into the second request.
        PartialFile file(dl, run);
        Sha256Behind sha;
        SpeedWindow speed;
        std::optional<std::string> failure;
        std::uint64_t received = 0;
        bool restart = false, cancelled = false, head_seen = false, complete_already = false, overlong = false;
        // Set back by the full interval so that the first chunk already reports progress.
        auto last_progress = now_of(dl) - std::chrono::milliseconds(500);

        auto on_head = [&](const platform::HttpHead& head) {
            head_seen = true;
            // A reply that arrives after its run was superseded changes nothing, counters included.
            if (superseded(dl, run)) {
                cancelled = true;
                return false;
            }
            if (head.status == 416 && offset != 0) {
                const auto total = unsatisfied_total(head.header("Content-Range").value_or(""));
                if (total && *total == offset) complete_already = true;
                else restart = true;
                return false;
            }
            if (head.status < 200 || head.status > 299) {
                failure = fail("err.model.download_failed", fmt::format("HTTP {}", head.status));
                return false;
            }
            // Stays 0 for a plain 200, even when a range was asked for: the server then sends the
            // whole body, and the file is truncated and written from the start. A 206 must begin
            // exactly at `offset`, or the parts would not join.
            std::uint64_t from = 0;
            if (head.status == 206) {
                const auto start = range_start(head.header("Content-Range").value_or(""));
                if (!start || *start != offset) {
                    restart = true;
                    return false;
                }
                from = offset;
            }
            if (head.content_length) {
                // Nothing of a reply that states more than the archive holds is written.
                if (*head.content_length > size - std::min(from, size)) {
                    failure = fail("err.model.download_failed", too_long(size));
                    return false;
                }
                // A partial reply states only the length of its remainder, so the part on disk is
                // added to give the whole.
                dl.total.store(from + *head.content_length);
            }
            received = from;
            dl.received.store(received);
            // Opened only after the header checks, so a reply refused by them leaves the existing
            // partial file as it was.
            if (auto opened = file.open(partial, from != 0); !opened) {
                if (file.superseded()) cancelled = true;
                else failure = fail("err.model.download_failed", opened.error());
                return false;
            }
            // The final hash covers the whole file, so the bytes of earlier runs have to go in
            // before the first new chunk.
            if (from != 0 && !file.hash_prefix(sha, from)) {
                failure = fail("err.model.download_failed", "the partial file cannot be read");
                return false;
            }
            return true;
        };
        auto on_chunk = [&](std::string_view chunk) {
            if (superseded(dl, run)) {
                cancelled = true;
                return false;
            }
            // A body running past the archive is not the archive: stop before writing it.
            if (chunk.size() > size - std::min(received, size)) {
                overlong = true;
                return false;
            }
            if (auto w = file.write(chunk); !w) {
                if (file.superseded()) cancelled = true;
                else failure = fail("err.model.download_failed", w.error());
                return false;
            }
            sha.update(chunk);
            // Counts bytes accepted by the file object, some of which may still sit in its buffer.
            received += chunk.size();
            dl.received.store(received);
            const auto now = now_of(dl);
            speed.push(chunk.size(), now);
            // Limits the events to one per half second, while the speed window is fed by every
            // chunk.
            if (now >= last_progress + std::chrono::milliseconds(500)) {
                emit(app, "model-download-progress", to_json(ProgressPayload{received, dl.total.load(), speed.bps(now)}));
                last_progress = now;
            }
            return true;
        };

        auto result = app.http().stream(req, on_head, on_chunk);
        // A transport error counts only when no callback has already given a reason. Without a
        // head no file was opened, so the run can end at once; after a head the error is stored,
        // so that the flush below still saves what arrived.
        if (!result && !failure && !cancelled) {
            if (!head_seen) return Outcome::failed(fail("err.model.download_failed", result.error().message));
            failure = fail("err.model.download_failed", result.error().message);
        }
        // Stopped although no callback gave another reason: should_stop ended the transfer, which
        // means a cancel or a newer run.
        if (result && result->stopped && !failure && !restart && !complete_already && !overlong) cancelled = true;
        // Whatever was buffered reaches the file, also on failure or cancellation.
        if (auto flushed = file.flush(); !flushed && !file.superseded() && !failure)
            failure = fail("err.model.download_failed", flushed.error());
        if (file.superseded()) return kSuperseded;
        if (overlong) {
            // Not kept for a resume: its bytes may belong to something else.
            file.close();
            if (!remove_if_current(dl, run, partial)) return kSuperseded;
            return Outcome::failed(fail("err.model.download_failed", too_long(size)));
        }
        // Tested before `cancelled`, so a flush that fails after a cancel is reported as a
        // failure.
        if (failure) return Outcome::failed(*failure);
        if (cancelled) return {Outcome::Kind::Cancelled, {}};
        if (restart) {
            // The refused reply never opened the file, so it is emptied by its name. With the
            // offset at 0 the next request carries no Range header.
            if (!while_current(dl, run, [&] { fs::resize_file(partial, 0, ec); })) return kSuperseded;
            offset = 0;
            continue;
        }
        // This attempt received no body and `sha` is empty, so the file is hashed from disk before
        // it gets the archive's name.
        if (complete_already) {
            emit(app, "model-download-progress", to_json(ProgressPayload{offset, std::max(dl.total.load(), offset), 0}));
            if (!file_matches(partial, dl.check)) {
                if (!remove_if_current(dl, run, partial)) return kSuperseded;
                return Outcome::failed(l10n::t("err.model.checksum"));
            }
            bool renamed = false;
            if (!while_current(dl, run, [&] {
                    fs::rename(partial, archive, ec);
                    renamed = !ec;
                }))
                return kSuperseded;
            if (!renamed) return Outcome::failed(fail("err.model.download_failed", ec.message()));
            logging::info(kLogTarget, "[model-dl] downloaded {} bytes -> {}", offset, archive.string());
            return {};
        }
        // The archive's size is known: a body that ends short of it was cut off, whether or not
        // the reply stated a length. What arrived is kept for the next run to resume.
        const std::uint64_t total = dl.total.load();
        // `total` may be 0 when the reply stated no length; the known size then takes its place.
        // With a size of 1000 and 700 bytes received, the error reads 700/1000.
        if (const auto expected = std::max(total, size); received < expected)
            return Outcome::failed(fail("err.model.download_failed", fmt::format("incomplete body: {}/{} bytes", received, expected)));
        emit(app, "model-download-progress", to_json(ProgressPayload{received, std::max(total, received), 0}));
        // Bytes that are complete but wrong are removed: a later run would resume behind them and
        // could never reach the right hash.
        if (received != size || sha.hex() != dl.check.sha256) {
            file.close();
            if (!remove_if_current(dl, run, partial)) return kSuperseded;
            return Outcome::failed(l10n::t("err.model.checksum"));
        }
        // The file is still open here because rename_to compares its descriptor with the name.
        if (auto renamed = file.rename_to(archive, received); !renamed) {
            if (file.superseded()) return kSuperseded;
            return Outcome::failed(fail("err.model.download_failed", renamed.error()));
        }
        logging::info(kLogTarget, "[model-dl] downloaded {} bytes -> {}", received, archive.string());
        return {};
    }
    // Reached only when both attempts ended in `restart`; the other outcomes return from inside
    // the loop.
    return Outcome::failed(fail("err.model.download_failed", "the server answered a resume with a wrong range twice"));
}

// Takes one run from an empty or half-filled downloads directory to an installed model. It blocks
// the calling thread for the transfer and again for the installation.
Outcome download_and_install(platform::App& app, ModelDownloader& dl, const fs::path& root, std::uint64_t run,
                             const std::string& source) {
    std::error_code ec;
    if (!while_current(dl, run, [&] { fs::create_directories(root / "downloads", ec); })) return kSuperseded;
    if (ec) return Outcome::failed(fail("err.model.download_failed", ec.message()));
    const fs::path archive = archive_path(root);
    // An archive left under its final name, for instance by a run stopped during installation,
    // spares the transfer. If it fails the check it is removed, so that the next run downloads it
    // again.
    if (fs::is_regular_file(archive, ec)) {
        logging::info(kLogTarget, "[model-dl] archive already present — skipping download");
        // What lies on disk is checked like what arrives.
        if (!file_matches(archive, dl.check)) {
            if (!remove_if_current(dl, run, archive)) return kSuperseded;
            return Outcome::failed(l10n::t("err.model.checksum"));
        }
    } else {
        Outcome transfer = stream_download(app, dl, partial_path(root), archive, run, source);
        if (transfer.kind != Outcome::Kind::Success) return transfer;
    }
    {
        // Check and store share the lock; otherwise a superseded run could overwrite the phase of
        // the run that replaced it. 2 is Phase::Extracting.
        std::lock_guard lock(dl.state_mu);
        if (dl.generation.load() != run) return kSuperseded;
        dl.phase.store(2);
    }

    InstallOptions options;
    options.max_unpacked = dl.max_unpacked;
    // Ties the installation to this run: each change on disk takes files_mu and checks the
    // generation anew.
    options.guard = [&dl, run](const std::function<void()>& change) { return while_current(dl, run, change); };
    // The fresh files are checked once here, so their first use loads them only once.
    if (auto local = app.state<local_asr::LocalAsr>()) {
        // The check runs without the files lock, so a deletion need not wait for it; only writing
        // the record is guarded. A failed check is logged and leaves no record, but does not stop
        // the installation.
        options.vet = [local, &dl, run](const fs::path& dir) {
            auto checked = local->check(dir);
            if (!checked) {
                logging::warn(kLogTarget, "[model-dl] model check after unpacking failed: {}", checked.error().why);
                return;
            }
            while_current(dl, run, [&] {
                if (auto written = local_asr::write_probe_record(dir, *checked); !written)
                    logging::warn(kLogTarget, "[model-dl] probe record not written: {}", written.error());
            });
        };
    }
    if (dl.installing) options.after_first_file = [&dl, run] { dl.installing(run); };

    // Shared so that the task keeps the promise alive and the lambda stays copyable, which a
    // promise captured by value would prevent.
    auto promise = std::make_shared<std::promise<std::expected<void, std::string>>>();
    auto future = promise->get_future();
    app.runtime().spawn_blocking([promise, &dl, archive, root, options = std::move(options)] {
        try {
            // Installations share one extract directory, so a new one waits here until a
            // superseded one has noticed its guard and returned.
            std::lock_guard one_at_a_time(dl.install_mu);
            promise->set_value(install_from_archive(archive, root, options));
        } catch (...) {
            // Carries the exception over to the waiting thread, where get() throws it again.
            promise->set_exception(std::current_exception());
        }
    });
    std::expected<void, std::string> installed;
    try {
        installed = future.get();
    } catch (const std::exception& e) {
        return Outcome::failed(fail("err.model.extract_failed", e.what()));
    }
    if (!installed) {
        // The order matters: after a supersession the archive is not touched, because a newer run
        // may be using it. After any other error it is removed, and the next run starts with a
        // fresh download.
        if (installed.error() == kInstallSuperseded || !remove_if_current(dl, run, archive)) return kSuperseded;
        return Outcome::failed(fail("err.model.extract_failed", installed.error()));
    }
    return {};
}

}  // namespace

// Entry point of a run and the only place that reports its end. `run` is the generation the run
// was started with; once the shared counter differs, the outcome is dropped.
void run_download(platform::App& app, fs::path root, std::uint64_t run, std::string source) {
    auto dl = app.state<ModelDownloader>();
    if (!dl) return;
    const Outcome outcome = download_and_install(app, *dl, root, run, source);
    {
        // Without the lock a newer start could slip in between the check and the store, and its
        // phase would be reset to idle.
        std::lock_guard lock(dl->state_mu);
        if (dl->generation.load() != run) {
            logging::info(kLogTarget, "[model-dl] run gen {} superseded — finishing silently", run);
            return;
        }
        // Idle is set before the done event goes out, so a page reacting to the event no longer
        // meets the phase of this run.
        dl->phase.store(0);
    }
    switch (outcome.kind) {
        case Outcome::Kind::Success:
            logging::info(kLogTarget, "[model-dl] model installed to {}", root.string());
            emit(app, "model-download-done", to_json(DonePayload{true, {}}));
            notify::notify(app, l10n::t("notify.model.downloaded"));
            break;
        // Reached only while the generation is still this run's. The page gets the event, but no
        // notification is shown, unlike for the other two outcomes.
        case Outcome::Kind::Cancelled:
            logging::info(kLogTarget, "[model-dl] cancelled by user (.part kept for resume)");
            emit(app, "model-download-done", to_json(DonePayload{false, l10n::t("err.model.cancelled")}));
            break;
        case Outcome::Kind::Failed:
            logging::error(kLogTarget, "[model-dl] failed: {}", outcome.text);
            emit(app, "model-download-done", to_json(DonePayload{false, outcome.text}));
            notify::notify(app, l10n::t("notify.model.download_failed", {{"error", outcome.text}}));
            break;
    }
}

}  // namespace model_download
