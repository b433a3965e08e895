/*
 * Starts, cancels and deletes the offline model's download, and reports its state. All of it works
 * on one shared ModelDownloader, whose phase is 0 when idle, 1 while downloading and 2 while
 * extracting. Each start and each deletion takes a new generation number under state_mu, and only
 * the holder of the latest number may put the phase back to idle. A start checks disk space and
 * then queues the transfer on the blocking pool; a deletion first supersedes the current run and
 * then removes the files under files_mu.
 */
#include "model_download/downloader.h"

#include <sys/statvfs.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "asr/local_asr.h"
#include "l10n.h"
#include "log.h"
#include "platform/app.h"
#include "platform/paths.h"
#include "platform/runtime.h"

namespace model_download {

namespace fs = std::filesystem;

namespace {

// The error_code form does not throw, so a file that is missing or vanishes meanwhile counts as 0
// bytes.
std::uint64_t size_or_zero(const fs::path& p) {
    std::error_code ec;
    const auto n = fs::file_size(p, ec);
    return ec ? 0 : static_cast<std::uint64_t>(n);
}

std::expected<std::uint64_t, std::string> statvfs_free(const fs::path& dir) {
    struct statvfs st{};
    if (::statvfs(dir.c_str(), &st) != 0) return std::unexpected(std::string(std::strerror(errno)));
    // f_bavail counts the blocks open to unprivileged users, in units of f_frsize: 1000000 blocks
    // of 4096 bytes give 4096000000. Widening both factors first keeps the product in 64 bits.
    return static_cast<std::uint64_t>(st.f_bavail) * static_cast<std::uint64_t>(st.f_frsize);
}

std::shared_ptr<ModelDownloader> downloader(platform::App& app) {
    auto dl = app.state<ModelDownloader>();
    // Registered at start-up; a handle without one (a test) gets one of its own.
    if (!dl) {
        dl = std::make_shared<ModelDownloader>();
        app.manage(dl);
    }
    return dl;
}

// Back to idle, unless a later start or a deletion owns the phase now.
void idle_if_current(ModelDownloader& dl, std::uint64_t run) {
    std::lock_guard lock(dl.state_mu);
    // If run 3 fails after a deletion has taken number 4, the numbers differ and the phase is left
    // to the deletion.
    if (dl.generation.load() == run) dl.phase.store(0);
}

}  // namespace

// ordered_json keeps the keys in the order written here.
nlohmann::ordered_json to_json(const ModelStatus& s) {
    return {{"state", s.state}, {"receivedBytes", s.received_bytes}, {"totalBytes", s.total_bytes},
            {"sizeOnDisk", s.size_on_disk}};
}

nlohmann::ordered_json to_json(const ProgressPayload& p) {
    return {{"receivedBytes", p.received_bytes}, {"totalBytes", p.total_bytes}, {"speedBps", p.speed_bps}};
}

nlohmann::ordered_json to_json(const DonePayload& p) {
    nlohmann::ordered_json j = {{"ok", p.ok}};
    // The "error" key is present only on failure.
    if (!p.ok) j["error"] = p.error;
    return j;
}

// Status and deletion accept the relative fallback; download_model resolves the data directory
// itself and fails without one.
fs::path models_root(platform::App& app) {
    auto data = app.paths().app_data_dir();
    if (!data) {
        logging::warn(kLogTarget, "[model-dl] app_data_dir failed ({}) — using relative models dir", data.error());
        return "models";
    }
    return *data / "models";
}

fs::path partial_path(const fs::path& root) { return root / "downloads" / fmt::format("{}.part", kArchiveName); }
fs::path archive_path(const fs::path& root) { return root / "downloads" / kArchiveName; }

ModelStatus model_status(platform::App& app) {
    auto dl = downloader(app);
    // Loaded once, so the state and the choice of byte source below agree even if the phase
    // changes meanwhile.
    const auto phase = dl->phase.load();
    const fs::path root = models_root(app);
    const fs::path model = root / kModelDirName;
    ModelStatus s;
    if (phase == 1) s.state = "downloading";
    else if (phase == 2) s.state = "extracting";
    else s.state = local_asr::model_files_present(model) ? "ready" : "missing";
    // When idle, the size of a leftover partial file is shown instead of the live counter.
    s.received_bytes = phase != 0 ? dl->received.load() : size_or_zero(partial_path(root));
    s.total_bytes = dl->total.load();
    for (const char* f : local_asr::kModelFiles) s.size_on_disk += size_or_zero(model / f);
    return s;
}

std::expected<void, std::string> download_model(platform::App& app) {
    auto dl = downloader(app);
    std::uint64_t run = 0;
    {
        std::lock_guard lock(dl->state_mu);
        // Test and claim share one lock, so two starts cannot both pass. A pending deletion also
        // refuses a start, even with the phase at 0. The ignored request still returns success.
        if (dl->phase.load() != 0 || dl->deleting.load() != 0) {
            logging::info(kLogTarget, "[model-dl] already in progress — start request ignored");
            return {};
        }
        // Claimed before the checks below, so each early return must go through idle_if_current,
        // or the phase would stay at 1 and block later starts.
        dl->phase.store(1);
        run = ++dl->generation;
        // Clears a cancel left over from an earlier run or deletion.
        dl->cancel.store(false);
        dl->received.store(0);
        dl->total.store(0);
    }
    auto data = app.paths().app_data_dir();
    if (!data) {
        idle_if_current(*dl, run);
        return std::unexpected(l10n::t("err.model.download_failed", {{"error", data.error()}}));
    }
    // A free_space function set on the downloader replaces the real query. If the query fails, the
    // download goes ahead; only a known shortage stops it.
    auto space = dl->free_space ? dl->free_space(*data) : statvfs_free(*data);
    if (!space) {
        logging::warn(kLogTarget, "[model-dl] available_space failed ({}) — proceeding anyway", space.error());
    } else if (*space < kMinFreeSpace) {
        idle_if_current(*dl, run);
        logging::warn(kLogTarget, "[model-dl] not enough free space: {} < {} bytes", *space, kMinFreeSpace);
        return std::unexpected(l10n::t("err.model.disk_space"));
    } else {
        logging::info(kLogTarget, "[model-dl] free space ok: {} bytes", *space);
    }
    fs::path root = *data / "models";
    // Success means queued, not finished. The job copies the path, run number and source but holds
    // app by reference, so app must outlive it.
    app.runtime().spawn_blocking([&app, root, run, source = dl->source_url] { run_download(app, root, run, source); });
    return {};
}

void cancel_download(platform::App& app) {
    // Only raises the flag; the phase is not touched here.
    downloader(app)->cancel.store(true);
    logging::info(kLogTarget, "[model-dl] cancel requested");
}

namespace {

// The part of a deletion that never waits: from here on every run is superseded.
std::uint64_t begin_delete(ModelDownloader& dl) {
    std::lock_guard lock(dl.state_mu);
    dl.cancel.store(true);
    // A count, not a flag: with two deletions overlapping, starts stay refused until both have
    // finished.
    dl.deleting.fetch_add(1);
    return ++dl.generation;
}

// The part that may wait: for a decode that holds the model, and for a run's file change.
std::expected<void, std::string> finish_delete(platform::App& app, ModelDownloader& dl, std::uint64_t mine) {
    if (auto local = app.state<local_asr::LocalAsr>()) local->unload();
    const fs::path root = models_root(app);

    std::error_code ec;
    {
        // Released before state_mu is taken below, so a slow removal does not hold up code that
        // needs only the state.
        std::lock_guard files(dl.files_mu);
        for (const fs::path& p : {root / kModelDirName, root / kExtractDirName, partial_path(root), archive_path(root)}) {
            fs::remove_all(p, ec);  // a path that is not there is no failure
            // Stops at the first failure, because the next successful remove_all would clear ec
            // and hide it. Later paths stay in place.
            if (ec) break;
        }
    }
    {
        // The superseded run leaves the phase alone, so the deletion always settles it,
        // success or not: a stuck "downloading" would refuse every later start.
        std::lock_guard lock(dl.state_mu);
        // Of two overlapping deletions numbered 5 and 6, only 6 settles the phase. Byte counters
        // are reset only if the removal succeeded.
        if (dl.generation.load() == mine) {
            dl.phase.store(0);
            if (!ec) {
                dl.received.store(0);
                dl.total.store(0);
            }
        }
        // Runs for superseded and failed deletions too, matching the increment in begin_delete.
        dl.deleting.fetch_sub(1);
    }
    if (ec) return std::unexpected(l10n::t("err.model.delete_failed", {{"error", ec.message()}}));
    logging::info(kLogTarget, "[model-dl] model files deleted");
    return {};
}

}  // namespace

// Does everything on the calling thread, including the waits in finish_delete.
std::expected<void, std::string> delete_model(platform::App& app) {
    auto dl = downloader(app);
    return finish_delete(app, *dl, begin_delete(*dl));
}

// begin_delete runs before this returns, so new starts are refused at once; the waiting part goes
// to the blocking pool. done is called there, not on the caller's thread. The captured dl keeps
// the downloader alive, while app must outlive the job.
void delete_model(platform::App& app, std::function<void(std::expected<void, std::string>)> done) {
    auto dl = downloader(app);
    const std::uint64_t mine = begin_delete(*dl);
    app.runtime().spawn_blocking(
        [&app, dl, mine, done = std::move(done)] { done(finish_delete(app, *dl, mine)); });
}

}  // namespace model_download
