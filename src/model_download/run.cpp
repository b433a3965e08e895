// One download run: transfer into the partial file (resuming), check size and SHA-256,
// install on the blocking pool, report to the page and the user.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <future>
#include <memory>
#include <optional>
#include <vector>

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

struct Outcome {
    enum class Kind { Success, Cancelled, Failed } kind = Kind::Success;
    std::string text;
    static Outcome failed(std::string t) { return {Kind::Failed, std::move(t)}; }
};

std::string fail(std::string_view key, const std::string& error) { return l10n::t(key, {{"error", error}}); }

void emit(platform::App& app, const std::string& name, const nlohmann::ordered_json& payload) {
    if (auto sent = app.shell().emit(name, payload); !sent)
        logging::error(kLogTarget, "[model-dl] emit {} failed: {}", name, sent.error());
}

Clock::time_point now_of(const ModelDownloader& dl) { return dl.now ? dl.now() : Clock::now(); }

bool superseded(const ModelDownloader& dl, std::uint64_t run) { return dl.cancel.load() || dl.generation.load() != run; }

bool file_matches(const fs::path& path, const ArchiveCheck& check) {
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    if (ec || size != check.size) return false;
    Sha256 sha;
    return sha.update_from(path, size) && sha.hex() == check.sha256;
}

// The partial file behind an 8192-byte buffer.
class Writer {
public:
    ~Writer() { close(); }
    std::expected<void, std::string> open(const fs::path& path, bool append) {
        fd_ = append ? ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC)
                     : ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd_ < 0) return std::unexpected(std::string(std::strerror(errno)));
        return {};
    }
    std::expected<void, std::string> write(std::string_view bytes) {
        if (bytes.size() <= buf_.capacity() - buf_.size()) {
            buf_.insert(buf_.end(), bytes.begin(), bytes.end());
            return {};
        }
        if (auto f = flush(); !f) return f;
        if (bytes.size() >= buf_.capacity()) return write_all(bytes);
        buf_.insert(buf_.end(), bytes.begin(), bytes.end());
        return {};
    }
    std::expected<void, std::string> flush() {
        auto r = write_all(std::string_view(buf_.data(), buf_.size()));
        buf_.clear();
        return r;
    }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    std::expected<void, std::string> write_all(std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t w = ::write(fd_, bytes.data(), bytes.size());
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return std::unexpected(std::string(std::strerror(errno)));
            bytes.remove_prefix(static_cast<std::size_t>(w));
        }
        return {};
    }
    int fd_ = -1;
    std::vector<char> buf_ = [] {
        std::vector<char> v;
        v.reserve(8192);
        return v;
    }();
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

Outcome stream_download(platform::App& app, ModelDownloader& dl, const fs::path& partial, const fs::path& archive,
                        std::uint64_t run, const std::string& source) {
    std::error_code ec;
    const auto existing = fs::file_size(partial, ec);
    std::uint64_t offset = ec ? 0 : static_cast<std::uint64_t>(existing);
    if (offset != 0) logging::info(kLogTarget, "[model-dl] resuming from {} bytes", offset);

    std::uint64_t received = 0;
    bool complete_already = false, done = false;
    // A server that answers a resume with the wrong range gets one fresh request from zero.
    for (int attempt = 0; attempt < 2; ++attempt) {
        platform::HttpStreamRequest req;
        req.url = source;
        req.connect_timeout = std::chrono::seconds(30);
        req.idle_timeout = dl.idle_limit;
        req.should_stop = [&dl, run] { return superseded(dl, run); };
        if (offset != 0) req.headers.push_back({"Range", fmt::format("bytes={}-", offset), false});

        Writer writer;
        Sha256Behind sha;
        SpeedWindow speed;
        std::optional<std::string> failure;
        bool restart = false, cancelled = false, head_seen = false;
        auto last_progress = now_of(dl) - std::chrono::milliseconds(500);

        auto on_head = [&](const platform::HttpHead& head) {
            head_seen = true;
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
                if (from + *head.content_length > dl.check.body_cap) {
                    failure = fail("err.model.download_failed", "reply larger than the model archive can be");
                    return false;
                }
                dl.total.store(from + *head.content_length);
            }
            received = from;
            dl.received.store(received);
            if (auto opened = writer.open(partial, from != 0); !opened) {
                failure = fail("err.model.download_failed", opened.error());
                return false;
            }
            if (from != 0 && !sha.update_from(partial, from)) {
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
            if (auto w = writer.write(chunk); !w) {
                failure = fail("err.model.download_failed", w.error());
                return false;
            }
            sha.update(chunk);
            received += chunk.size();
            dl.received.store(received);
            if (received > dl.check.body_cap) {
                failure = fail("err.model.download_failed", "reply larger than the model archive can be");
                return false;
            }
            const auto now = now_of(dl);
            speed.push(chunk.size(), now);
            if (now >= last_progress + std::chrono::milliseconds(500)) {
                emit(app, "model-download-progress", to_json(ProgressPayload{received, dl.total.load(), speed.bps(now)}));
                last_progress = now;
            }
            return true;
        };

        auto result = app.http().stream(req, on_head, on_chunk);
        if (!result && !failure) {
            if (!head_seen) return Outcome::failed(fail("err.model.download_failed", result.error().message));
            failure = fail("err.model.download_failed", result.error().message);
        }
        if (result && result->stopped && !failure && !restart && !complete_already) cancelled = true;
        // Whatever was buffered reaches the file, also on failure or cancellation.
        if (auto flushed = writer.flush(); !flushed && !failure)
            failure = fail("err.model.download_failed", flushed.error());
        writer.close();
        if (failure) return Outcome::failed(*failure);
        if (cancelled) return {Outcome::Kind::Cancelled, {}};
        if (restart) {
            fs::resize_file(partial, 0, ec);
            offset = 0;
            continue;
        }
        if (complete_already) {
            received = offset;
            done = true;
            break;
        }
        const std::uint64_t total = dl.total.load();
        if (total != 0 && received < total)
            return Outcome::failed(fail("err.model.download_failed", fmt::format("incomplete body: {}/{} bytes", received, total)));
        emit(app, "model-download-progress", to_json(ProgressPayload{received, std::max(total, received), 0}));
        if (received != dl.check.size || sha.hex() != dl.check.sha256) {
            fs::remove(partial, ec);
            return Outcome::failed(l10n::t("err.model.checksum"));
        }
        done = true;
        break;
    }
    if (!done) return Outcome::failed(fail("err.model.download_failed", "the server answered a resume with a wrong range twice"));
    if (complete_already) {
        emit(app, "model-download-progress", to_json(ProgressPayload{received, std::max(dl.total.load(), received), 0}));
        if (!file_matches(partial, dl.check)) {
            fs::remove(partial, ec);
            return Outcome::failed(l10n::t("err.model.checksum"));
        }
    }
    fs::rename(partial, archive, ec);
    if (ec) return Outcome::failed(fail("err.model.download_failed", ec.message()));
    logging::info(kLogTarget, "[model-dl] downloaded {} bytes -> {}", received, archive.string());
    return {};
}

Outcome download_and_install(platform::App& app, ModelDownloader& dl, const fs::path& root, std::uint64_t run,
                             const std::string& source) {
    std::error_code ec;
    fs::create_directories(root / "downloads", ec);
    if (ec) return Outcome::failed(fail("err.model.download_failed", ec.message()));
    const fs::path archive = archive_path(root);
    if (fs::is_regular_file(archive, ec)) {
        logging::info(kLogTarget, "[model-dl] archive already present — skipping download");
        // What lies on disk is checked like what arrives.
        if (!file_matches(archive, dl.check)) {
            fs::remove(archive, ec);
            return Outcome::failed(l10n::t("err.model.checksum"));
        }
    } else {
        Outcome transfer = stream_download(app, dl, partial_path(root), archive, run, source);
        if (transfer.kind != Outcome::Kind::Success) return transfer;
    }
    {
        std::lock_guard lock(dl.state_mu);
        if (dl.generation.load() != run) return {Outcome::Kind::Cancelled, {}};
        dl.phase.store(2);
    }

    auto promise = std::make_shared<std::promise<std::expected<void, std::string>>>();
    auto future = promise->get_future();
    app.runtime().spawn_blocking([promise, &dl, archive, root, run] {
        try {
            std::lock_guard one_at_a_time(dl.install_mu);
            InstallOptions options;
            options.max_unpacked = dl.max_unpacked;
            options.commit_mu = &dl.files_mu;
            options.still_wanted = [&dl, run] { return dl.generation.load() == run; };
            promise->set_value(install_from_archive(archive, root, options));
        } catch (...) {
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
        fs::remove(archive, ec);
        return Outcome::failed(fail("err.model.extract_failed", installed.error()));
    }
    return {};
}

}  // namespace

void run_download(platform::App& app, fs::path root, std::uint64_t run, std::string source) {
    auto dl = app.state<ModelDownloader>();
    if (!dl) return;
    const Outcome outcome = download_and_install(app, *dl, root, run, source);
    {
        std::lock_guard lock(dl->state_mu);
        if (dl->generation.load() != run) {
            logging::info(kLogTarget, "[model-dl] run gen {} superseded — finishing silently", run);
            return;
        }
        dl->phase.store(0);
    }
    switch (outcome.kind) {
        case Outcome::Kind::Success:
            logging::info(kLogTarget, "[model-dl] model installed to {}", root.string());
            emit(app, "model-download-done", to_json(DonePayload{true, {}}));
            notify::notify(app, l10n::t("notify.model.downloaded"));
            break;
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
