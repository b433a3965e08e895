// get_settings through the command surface while 8 dictations and 4 connection tests wait on a
// provider that never answers, and with nothing waiting for reference: the real runtime and
// its pools, the libcurl client and the command surface, fakes elsewhere. Per call from
// handle_invoke to the answer; each repetition starts a fresh app and fresh hung requests.
//   build/bench/bench_commands_while_provider_hangs --benchmark_repetitions=5
// Reports per repetition the median, 95th percentile and slowest call (µs); the aggregates give
// the spread over repetitions. A repetition in which a held request ended (its 60 s limit)
// is reported as an error: the figure would not be "while they hang".
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "l10n.h"
#include "log.h"
#include "support/hung_provider.h"

namespace {

using namespace std::chrono_literals;
using testing_support::SilentProvider;
using testing_support::WiredApp;

void get_settings(benchmark::State& state) {
    const bool hung = state.range(0) != 0;
    logging::Config quiet;
    quiet.to_stdout = false;
    logging::configure(quiet);
    l10n::set_locale("en");
    SilentProvider silent;
    std::vector<double> micros;
    {
        WiredApp w(silent.endpoint());
        struct ReleaseFirst {
            SilentProvider& s;
            ~ReleaseFirst() { s.release(); }
        } release_first{silent};
        if (hung) {
            for (int i = 0; i < 8; ++i) w.dictate();
            for (int i = 0; i < 4; ++i) w.invoke("test_connection");
            if (!silent.wait_arrived(12, 60s)) {
                state.SkipWithError("the hung requests did not all reach the provider");
                return;
            }
        }
        for (auto _ : state) {
            const auto began = std::chrono::steady_clock::now();
            auto reply = w.invoke("get_settings");
            while (!reply->done()) std::this_thread::yield();
            micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - began).count());
            w.pump();
        }
        if (silent.dropped() != 0) state.SkipWithError("a held request ended during the measurement");
    }
    std::sort(micros.begin(), micros.end());
    auto at = [&](double q) { return micros[std::min(micros.size() - 1, static_cast<std::size_t>(q * micros.size()))]; };
    state.counters["p50_us"] = at(0.5);
    state.counters["p95_us"] = at(0.95);
    state.counters["max_us"] = micros.back();
}

BENCHMARK(get_settings)->ArgName("hung")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(2000);

}  // namespace
