#include "asr/model_probe.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include "asr/local_asr.h"
#include "asr/sherpa_api.h"

extern char** environ;

namespace local_asr {

namespace fs = std::filesystem;

std::optional<ModelStamp> stamp_model(const fs::path& dir) {
    ModelStamp stamp;
    for (std::size_t i = 0; i < kModelFiles.size(); ++i) {
        struct stat st{};
        if (::stat((dir / kModelFiles[i]).c_str(), &st) != 0) return std::nullopt;
        stamp.size[i] = static_cast<std::uint64_t>(st.st_size);
        stamp.mtime_ns[i] = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    }
    return stamp;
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
