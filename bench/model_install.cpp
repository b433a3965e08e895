// Installing the model archive against `tar -xjf` on the same archive and disk. The archive
// comes from bench/make_model_archive.py: WENDRIX_BENCH_ARCHIVE names one made beforehand;
// otherwise one of WENDRIX_BENCH_ARCHIVE_MB unpacked megabytes (800 when unset, an archive of
// about 600 MB) is made into a temporary directory for this run and removed after it. The
// installer's row covers unpacking with its checks, finding the files and the final rename;
// each row removes what it unpacked outside the timed part. Run with
//   WENDRIX_BENCH_ARCHIVE_MB=800 build/bench/bench_model_install --benchmark_enable_random_interleaving=true
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "asr/local_asr.h"
#include "model_download/install.h"
#include "support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace model_download;

using Scratch = testing_support::ScratchDir;

// The archive for the whole run; generated at most once.
const fs::path& archive() {
    static Scratch made;
    static const fs::path path = [] {
        if (const char* given = std::getenv("WENDRIX_BENCH_ARCHIVE")) return fs::path(given);
        const char* mb = std::getenv("WENDRIX_BENCH_ARCHIVE_MB");
        const fs::path out = made / "model.tar.bz2";
        const std::string cmd = "/usr/bin/python3 '" WENDRIX_SOURCE_DIR "/bench/make_model_archive.py' '" +
                                out.string() + "' '" + std::string(mb ? mb : "800") + "' >&2";
        if (std::system(cmd.c_str()) != 0) return fs::path();
        return out;
    }();
    return path;
}

void count(benchmark::State& state, const fs::path& a) {
    std::error_code ec;
    const auto size = fs::file_size(a, ec);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * (ec ? 0 : size)));
    state.SetLabel(std::to_string((ec ? 0 : size) / 1000000) + " MB archive");
}

void BM_InstallFromArchive(benchmark::State& state) {
    const fs::path& a = archive();
    if (a.empty() || !fs::is_regular_file(a)) {
        state.SkipWithError("no archive");
        return;
    }
    Scratch dir;
    const fs::path root = dir / "models";
    const fs::path link = root / "downloads" / "model.tar.bz2";
    fs::create_directories(link.parent_path());
    for (auto _ : state) {
        // The installer removes the archive it installed: give it a name of its own.
        state.PauseTiming();
        std::error_code ec;
        fs::remove(link, ec);
        fs::create_hard_link(a, link, ec);
        if (ec) fs::copy_file(a, link, fs::copy_options::overwrite_existing);
        state.ResumeTiming();
        auto installed = install_from_archive(link, root);
        state.PauseTiming();
        if (!installed || !local_asr::model_files_present(root / kModelDirName)) {
            state.SkipWithError(installed ? "model files missing" : installed.error().c_str());
            break;
        }
        fs::remove_all(root / kModelDirName);
        state.ResumeTiming();
    }
    count(state, a);
}
BENCHMARK(BM_InstallFromArchive)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(3);

// Processor time of the finished child processes, in seconds.
double children_cpu() {
    rusage u{};
    ::getrusage(RUSAGE_CHILDREN, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Reference: GNU tar with the bzip2 program (two processes, so up to two processors). Its
// processor time is in "child_cpu_s", as the CPU column counts this process only.
void BM_TarXjf(benchmark::State& state) {
    const fs::path& a = archive();
    if (a.empty() || !fs::is_regular_file(a)) {
        state.SkipWithError("no archive");
        return;
    }
    Scratch dir;
    const fs::path out = dir / "out";
    const std::string cmd = "tar -xjf '" + a.string() + "' -C '" + out.string() + "'";
    const double cpu_before = children_cpu();
    for (auto _ : state) {
        state.PauseTiming();
        fs::create_directories(out);
        state.ResumeTiming();
        const int rc = std::system(cmd.c_str());
        state.PauseTiming();
        fs::remove_all(out);
        if (rc != 0) {
            state.SkipWithError("tar failed");
            break;
        }
        state.ResumeTiming();
    }
    count(state, a);
    state.counters["child_cpu_s"] = (children_cpu() - cpu_before) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_TarXjf)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(3);

}  // namespace
