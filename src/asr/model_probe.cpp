#include "asr/model_probe.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "asr/local_asr.h"
#include "asr/sherpa_api.h"
#include "util/atomic_file.h"
#include "util/json_limits.h"

extern char** environ;

namespace local_asr {

namespace fs = std::filesystem;

std::optional<ModelStamp> stamp_model(const fs::path& dir) {
    ModelStamp stamp;
    for (std::size_t i = 0; i < kModelFiles.size(); ++i) {
        struct stat st{};
        if (::stat((dir / kModelFiles[i]).c_str(), &st) != 0) return std::nullopt;
        const auto ns = [](const timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec; };
        stamp.files[i] = {static_cast<std::uint64_t>(st.st_size), ns(st.st_mtim), ns(st.st_ctim),
                          static_cast<std::uint64_t>(st.st_ino)};
    }
    return stamp;
}

std::optional<ModelStamp> read_probe_record(const fs::path& dir) {
    // A few hundred bytes as written here; a far bigger file is not ours to parse.
    const auto text = util::read_regular_file(dir / kProbeRecordName, 64 * 1024);
    if (!text) return std::nullopt;
    const auto parsed = util::parse_json(*text);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const nlohmann::json& doc = *parsed;
    // A member of another type is no match (`value()` would throw on it).
    const auto text_is = [](const nlohmann::json& object, const char* key, std::string_view want) {
        const auto it = object.find(key);
        return it != object.end() && it->is_string() && it->get_ref<const std::string&>() == want;
    };
    if (!text_is(doc, "sherpaOnnx", kSherpaVersion)) return std::nullopt;
    const auto files = doc.find("files");
    if (files == doc.end() || !files->is_array() || files->size() != kModelFiles.size()) return std::nullopt;
    ModelStamp stamp;
    for (std::size_t i = 0; i < kModelFiles.size(); ++i) {
        const auto& f = (*files)[i];
        if (!f.is_object() || !text_is(f, "name", kModelFiles[i])) return std::nullopt;
        for (const char* key : {"size", "mtimeNs", "ctimeNs", "inode"})
            if (!f.contains(key) || !f[key].is_number_integer()) return std::nullopt;
        stamp.files[i] = {f["size"].get<std::uint64_t>(), f["mtimeNs"].get<std::int64_t>(),
                          f["ctimeNs"].get<std::int64_t>(), f["inode"].get<std::uint64_t>()};
    }
    return stamp;
}

std::expected<void, std::string> write_probe_record(const fs::path& dir, const ModelStamp& stamp) {
    nlohmann::ordered_json files = nlohmann::ordered_json::array();
    for (std::size_t i = 0; i < kModelFiles.size(); ++i)
        files.push_back({{"name", kModelFiles[i]},
                         {"size", stamp.files[i].size},
                         {"mtimeNs", stamp.files[i].mtime_ns},
                         {"ctimeNs", stamp.files[i].ctime_ns},
                         {"inode", stamp.files[i].inode}});
    const std::string text = nlohmann::ordered_json{{"sherpaOnnx", kSherpaVersion}, {"files", files}}.dump(2) + "\n";
    return util::write_file_atomic(dir / kProbeRecordName, text, 0644);
}

fs::path default_probe_path() {
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return (ec ? fs::path(".") : self.parent_path()) / "wendrix-model-probe";
}

std::expected<bool, std::string> run_probe(const fs::path& probe, const fs::path& dir,
                                           std::chrono::milliseconds limit) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The library's chatter goes nowhere; only the exit status counts.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::string exe = probe.string(), arg = dir.string();
    std::vector<char*> argv = {exe.data(), arg.data(), nullptr};
    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return std::unexpected("cannot start " + exe + ": " + std::strerror(rc));

    const auto deadline = std::chrono::steady_clock::now() + limit;
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        int status = 0;
        const pid_t got = ::waitpid(pid, &status, WNOHANG);
        if (got == pid) return WIFEXITED(status) && WEXITSTATUS(status) == kProbeLoaded;
        if (got < 0 && errno != EINTR) return std::unexpected(std::string("waitpid: ") + std::strerror(errno));
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return std::unexpected("model probe did not finish in time");
        }
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
}

std::expected<ModelStamp, ProbeFailure> check_model(const fs::path& probe, const fs::path& dir,
                                                    std::chrono::milliseconds limit) {
    const auto before = stamp_model(dir);
    if (!before) return std::unexpected(ProbeFailure{false, "the model files cannot be examined"});
    auto verdict = run_probe(probe, dir, limit);
    if (!verdict) return std::unexpected(ProbeFailure{false, verdict.error()});
    if (!*verdict) return std::unexpected(ProbeFailure{true, "the helper did not load the model"});
    // What was checked is what gets recorded: files that changed meanwhile are checked again.
    if (stamp_model(dir) != before) return std::unexpected(ProbeFailure{false, "the model files changed while checked"});
    return *before;
}

int probe_main(const fs::path& dir) {
    try {
        const char* version = SherpaOnnxGetVersionStr();
        if (!version || std::strcmp(version, kSherpaVersion) != 0) return kProbeVersion;
        auto config = recognizer_config(dir);
        const SherpaOnnxOfflineRecognizer* r = SherpaOnnxCreateOfflineRecognizer(&config->raw);
        if (!r) return kProbeNull;
        SherpaOnnxDestroyOfflineRecognizer(r);
        return kProbeLoaded;
    } catch (...) {
        return kProbeThrew;
    }
}

}  // namespace local_asr
