// The model download against `curl -o` on the same loopback server and the same disk: a body
// of WENDRIX_BENCH_BODY_MB megabytes (200 when unset) of incompressible bytes. The app's row is
// the whole transfer as a run does it (libcurl stream, 8192-byte buffered writes into the
// partial file, SHA-256 while receiving, progress events); its check is given a wrong digest,
// so the run stops right after the transfer and removes the file instead of unpacking it.
// The bare stream row shows what the transport alone costs. Run with
//   build/bench/bench_model_download --benchmark_enable_random_interleaving=true
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <openssl/evp.h>

#include "l10n.h"
#include "log.h"
#include "model_download/downloader.h"
#include "platform/linux/http_curl.h"
#include "support/loopback_http.h"
#include "support/test_app.h"
#include "support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace model_download;

std::uint64_t body_size() {
    const char* mb = std::getenv("WENDRIX_BENCH_BODY_MB");
    const long n = mb ? std::atol(mb) : 200;
    return static_cast<std::uint64_t>(n > 0 ? n : 200) * 1000000;
}

// Answers every GET with 200 and the whole body, one thread per connection.
class BodyServer {
public:
    explicit BodyServer(std::string body) : body_(std::move(body)) {}
    std::string url() const { return http_.origin() + "/archive"; }
    std::uint64_t size() const { return body_.size(); }

private:
    void respond(int c) const {
        testing_support::send_all(
            c, "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: " + std::to_string(body_.size()) + "\r\n\r\n");
        testing_support::send_all(c, body_);
    }

    std::string body_;
    // Last: its threads end before the body goes.
    testing_support::LoopbackHttp http_{[this](int c, const std::string&) { respond(c); }};
};

BodyServer& server() {
    static BodyServer s([] {
        std::string body(body_size(), '\0');
        std::mt19937_64 rng(42);
        for (std::size_t i = 0; i + 8 <= body.size(); i += 8) {
            const std::uint64_t v = rng();
            std::memcpy(body.data() + i, &v, 8);
        }
        return body;
    }());
    return s;
}

using Scratch = testing_support::ScratchDir;

void BM_DownloadRun(benchmark::State& state) {
    logging::reset();
    l10n::set_locale("en");
    BodyServer& srv = server();
    Scratch dir;
    auto http = platform::make_curl_http();
    testing_support::TestApp t;
    t.paths.data_dir = dir / "data";
    fs::create_directories(t.paths.data_dir);
    t.extra.http = http.get();
    auto dl = std::make_shared<ModelDownloader>();
    dl->source_url = srv.url();
    dl->check = {srv.size(), std::string(64, '0')};
    dl->free_space = [](const fs::path&) { return std::uint64_t{kMinFreeSpace}; };
    t.app().manage(dl);
    const std::string expected_error = l10n::t("err.model.checksum");
    for (auto _ : state) {
        if (auto started = download_model(t.app()); !started) {
            state.SkipWithError(started.error().c_str());
            break;
        }
        std::lock_guard l(t.shell.mu);
        const auto& done = t.shell.events.back();
        if (done.first != "model-download-done" || done.second.value("error", "") != expected_error ||
            dl->received.load() != srv.size()) {
            state.SkipWithError(("unexpected outcome: " + done.second.dump()).c_str());
            break;
        }
        t.shell.events.clear();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * srv.size()));
    state.SetLabel("stream + buffered write + SHA-256");
}
BENCHMARK(BM_DownloadRun)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(5);

// The transport alone: Http::stream into a file, one write per chunk.
void BM_HttpStreamToFile(benchmark::State& state) {
    BodyServer& srv = server();
    Scratch dir;
    auto http = platform::make_curl_http();
    const fs::path out = dir / "body";
    for (auto _ : state) {
        const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        std::uint64_t got = 0;
        platform::HttpStreamRequest req;
        req.url = srv.url();
        auto r = http->stream(
            req, [](const platform::HttpHead& h) { return h.status == 200; },
            [&](std::string_view chunk) {
                got += chunk.size();
                return ::write(fd, chunk.data(), chunk.size()) == static_cast<ssize_t>(chunk.size());
            });
        ::close(fd);
        fs::remove(out);
        if (!r || got != srv.size()) {
            state.SkipWithError("transfer failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * srv.size()));
}
BENCHMARK(BM_HttpStreamToFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(5);

// What the run adds to the transport: SHA-256 over the body in pieces of curl's size.
void BM_Sha256OfBody(benchmark::State& state) {
    static const std::string body(body_size(), 'x');
    constexpr std::size_t kPiece = 16384;
    for (auto _ : state) {
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
        for (std::size_t i = 0; i < body.size(); i += kPiece)
            EVP_DigestUpdate(ctx, body.data() + i, std::min(kPiece, body.size() - i));
        unsigned char md[EVP_MAX_MD_SIZE];
        unsigned int n = 0;
        EVP_DigestFinal_ex(ctx, md, &n);
        EVP_MD_CTX_free(ctx);
        benchmark::DoNotOptimize(md);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_Sha256OfBody)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(5);

// Reference: the curl tool writing the same body to a file on the same disk.
void BM_CurlCommand(benchmark::State& state) {
    BodyServer& srv = server();
    Scratch dir;
    const fs::path out = dir / "body";
    const std::string cmd = "curl -s -f -o '" + out.string() + "' '" + srv.url() + "'";
    for (auto _ : state) {
        const int rc = std::system(cmd.c_str());
        std::error_code ec;
        const auto size = fs::file_size(out, ec);
        fs::remove(out, ec);
        if (rc != 0 || size != srv.size()) {
            state.SkipWithError("curl failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * srv.size()));
    state.SetLabel("process start included");
}
BENCHMARK(BM_CurlCommand)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(5);

}  // namespace
