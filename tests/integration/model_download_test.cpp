// The model download against a loopback server of the test's own, through the real curl
// backend, with generated .tar.bz2 archives of the stand-in model; and the installer on
// hostile archives.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <random>
#include <set>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "asr/local_asr.h"
#include "commands.h"
#include "l10n.h"
#include "model_download/downloader.h"
#include "model_download/install.h"
#include "model_download/speed_window.h"
#include "platform/linux/http_curl.h"
#include "support/files.h"
#include "support/loopback_http.h"
#include "support/standin_model.h"
#include "support/test_app.h"

namespace {

namespace fs = std::filesystem;
using namespace model_download;
using testing_support::slurp;
using testing_support::spit;

const fs::path kModel = WENDRIX_STANDIN_MODEL;

class Scratch {
public:
    Scratch() {
        std::string tmpl = (fs::temp_directory_path() / "wendrix-dl-XXXXXX").string();
        path_ = ::mkdtemp(tmpl.data());
    }
    ~Scratch() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }
    fs::path operator/(const fs::path& rest) const { return path_ / rest; }

private:
    fs::path path_;
};

std::string run(const std::string& cmd) {
    std::string out;
    FILE* p = ::popen(cmd.c_str(), "r");
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    ::pclose(p);
    return out;
}

// A .tar.bz2 of the stand-in model files under `inner` ("" for the top level), plus extras and
// `padding` incompressible bytes.
std::string make_archive(const Scratch& dir, const std::string& inner, std::vector<std::string> files = {},
                         const std::string& extra_tar_args = "", std::size_t padding = 65536) {
    const fs::path src = dir / "src";
    fs::remove_all(src);
    fs::create_directories(src / inner);
    if (files.empty()) files = {"encoder.int8.onnx", "decoder.int8.onnx", "joiner.int8.onnx", "tokens.txt"};
    for (const auto& f : files) fs::copy_file(kModel / f, src / inner / f);
    // Incompressible bytes beside the model, so the archive outgrows the run's write buffer.
    run("head -c " + std::to_string(padding) + " /dev/urandom > " + (src / inner / "padding.bin").string());
    const fs::path out = dir / "a.tar.bz2";
    fs::remove(out);
    run("tar -cjf " + out.string() + " -C " + src.string() + " " + extra_tar_args + " " + (inner.empty() ? "." : inner));
    return slurp(out);
}

std::string sha256_of(const std::string& bytes, const Scratch& dir) {
    spit(dir / "h.bin", bytes);
    return run("sha256sum " + (dir / "h.bin").string()).substr(0, 64);
}

// Named gates a server reply or an installation waits at until the test opens them.
class Gates {
public:
    void arrive_and_wait(const std::string& name, const std::atomic<bool>& stop) {
        std::unique_lock l(mu_);
        arrived_.insert(name);
        changed_.notify_all();
        while (!open_.contains(name) && !stop) changed_.wait_for(l, std::chrono::milliseconds(10));
    }
    bool arrived(const std::string& name) {
        std::lock_guard l(mu_);
        return arrived_.contains(name);
    }
    void open(const std::string& name) {
        std::lock_guard l(mu_);
        open_.insert(name);
        changed_.notify_all();
    }

private:
    std::mutex mu_;
    std::condition_variable changed_;
    std::set<std::string> arrived_, open_;
};

// Polls until `done` holds; fails the test after 30 s.
template <class F>
bool wait_until(F done) {
    for (int i = 0; i < 6000; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ADD_FAILURE() << "waited 30 s in vain";
    return false;
}

// Where "/cut_unsized" breaks off its reply (halfway through a smaller archive).
constexpr std::size_t kCutAt = 700000;

// A small HTTP/1.1 server on 127.0.0.1; the path picks the behaviour.
class Server {
    std::atomic<bool> stop_{false};

public:
    explicit Server(std::string body) : body_(std::move(body)) {}
    ~Server() { stop_ = true; }
    std::string url(const std::string& mode) const { return http_.origin() + "/" + mode; }
    std::vector<std::string> ranges() {
        std::lock_guard l(mu_);
        return ranges_;
    }
    std::atomic<bool> release{false};  // ends a stall
    // "hold_head/ID" waits at gate "head/ID" before its head; "hold_body/ID" sends its head and
    // half the body, then waits at gate "body/ID".
    Gates gates;

private:
    static void send_all(int c, std::string_view s) { testing_support::send_all(c, s); }
    void serve(int c, const std::string& req) {
        if (!req.starts_with("GET ")) return;  // a client that gave up before asking
        const std::string path = req.substr(4, req.find(' ', 4) - 4);
        std::string range;
        if (auto at = req.find("Range: bytes="); at != std::string::npos)
            range = req.substr(at + 13, req.find("\r\n", at) - at - 13);
        {
            std::lock_guard l(mu_);
            ranges_.push_back(range);
        }
        const std::uint64_t from = range.empty() ? 0 : std::stoull(range);
        const std::string& b = body_;
        auto head = [&](int status, const std::string& extra) {
            send_all(c, "HTTP/1.1 " + std::to_string(status) + " X\r\nConnection: close\r\n" + extra + "\r\n");
        };
        auto whole = [&] {
            head(200, "Content-Length: " + std::to_string(b.size()) + "\r\n");
            send_all(c, b);
        };
        // `text` in chunks of 3000 bytes, then the empty last chunk.
        auto chunked = [&](std::string_view text) {
            for (std::size_t i = 0; i < text.size(); i += 3000) {
                const auto piece = text.substr(i, 3000);
                char len[32];
                std::snprintf(len, sizeof len, "%zx\r\n", piece.size());
                send_all(c, std::string(len) + std::string(piece) + "\r\n");
            }
            send_all(c, "0\r\n\r\n");
        };
        if (path == "/full" || path == "/ignore_range") {
            whole();
        } else if (path == "/range" || path == "/wrong_range") {
            if (from == 0) {
                whole();
            } else {
                const std::uint64_t start = path == "/range" ? from : from + 1;
                head(206, "Content-Length: " + std::to_string(b.size() - start) + "\r\nContent-Range: bytes " +
                              std::to_string(start) + "-" + std::to_string(b.size() - 1) + "/" + std::to_string(b.size()) + "\r\n");
                send_all(c, std::string_view(b).substr(start));
            }
        } else if (path.starts_with("/hold_head/")) {
            gates.arrive_and_wait("head/" + path.substr(11), stop_);
            whole();
        } else if (path.starts_with("/hold_body/")) {
            head(200, "Content-Length: " + std::to_string(b.size()) + "\r\n");
            send_all(c, std::string_view(b).substr(0, b.size() / 2));
            gates.arrive_and_wait("body/" + path.substr(11), stop_);
            send_all(c, std::string_view(b).substr(b.size() / 2));
        } else if (path == "/long") {
            head(200, "Content-Length: " + std::to_string(b.size() + 1) + "\r\n");
            send_all(c, b + "x");
        } else if (path == "/long_chunked" || path == "/long_resumed") {
            // Five times the archive, without a stated length (after the part asked for).
            if (path == "/long_resumed") head(206, "Content-Range: bytes " + std::to_string(from) + "-/*\r\nTransfer-Encoding: chunked\r\n");
            else head(200, "Transfer-Encoding: chunked\r\n");
            chunked(std::string(b).substr(path == "/long_resumed" ? from : 0) + b + b + b + b);
        } else if (path == "/redirect") {
            head(302, "Location: /range\r\nContent-Length: 0\r\n");
        } else if (path == "/r416") {
            if (from != 0) head(416, "Content-Range: bytes */" + std::to_string(b.size()) + "\r\nContent-Length: 0\r\n");
            else whole();
        } else if (path == "/chunked") {
            head(200, "Transfer-Encoding: chunked\r\n");
            chunked(b);
        } else if (path == "/short") {
            head(200, "Content-Length: " + std::to_string(b.size()) + "\r\n");
            send_all(c, std::string_view(b).substr(0, b.size() - 10));
        } else if (path == "/cut_unsized") {
            // No stated length: the closed connection is all that ends the body.
            head(200, "");
            send_all(c, std::string_view(b).substr(0, b.size() > kCutAt ? kCutAt : b.size() / 2));
        } else if (path == "/drip" || path == "/stall") {
            head(200, "Content-Length: " + std::to_string(b.size()) + "\r\n");
            for (std::size_t i = 0; i < b.size() && !stop_ && !release; i += 512) {
                send_all(c, std::string_view(b).substr(i, 512));
                if (path == "/stall" && i >= 512) {
                    while (!stop_ && !release) std::this_thread::sleep_for(std::chrono::milliseconds(10));
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        } else {
            head(404, "Content-Length: 0\r\n");
        }
    }

    std::string body_;
    std::mutex mu_;
    std::vector<std::string> ranges_;
    // Last: its threads end before what they use goes.
    testing_support::LoopbackHttp http_{[this](int c, const std::string& head) { serve(c, head); }};
};

struct Fixture {
    Scratch dir;
    std::unique_ptr<platform::Http> http = platform::make_curl_http();
    testing_support::TestApp t;
    std::shared_ptr<ModelDownloader> dl = std::make_shared<ModelDownloader>();
    std::string archive;

    explicit Fixture(std::string body = {}) : archive(std::move(body)) {
        if (archive.empty()) archive = make_archive(dir, kArchiveInnerDir);
        t.paths.data_dir = dir / "data";
        fs::create_directories(t.paths.data_dir);
        t.extra.http = http.get();
        dl->check = {archive.size(), sha256_of(archive, dir)};
        dl->free_space = [](const fs::path&) { return std::uint64_t{kMinFreeSpace}; };
        dl->idle_limit = std::chrono::seconds(1);
        t.app().manage(dl);
        l10n::set_locale("en");
    }
    fs::path root() const { return dir / "data" / "models"; }
    fs::path partial() const { return partial_path(root()); }
    // Starts a download of `server`'s reply `mode`; `kept`, when given, is what an earlier
    // download left in the partial file.
    bool download_from(const Server& server, const std::string& mode, const std::string& kept = {}) {
        dl->source_url = server.url(mode);
        if (!kept.empty()) spit(partial(), kept);
        return download_model(t.app()).has_value();
    }
    std::vector<std::pair<std::string, nlohmann::ordered_json>> events() {
        std::lock_guard l(t.shell.mu);
        return t.shell.events;
    }
    nlohmann::ordered_json done() {
        for (const auto& [name, payload] : events())
            if (name == "model-download-done") return payload;
        return nullptr;
    }
};

bool installed(const fs::path& root) { return local_asr::model_files_present(root / kModelDirName); }

TEST(ModelDownload, TransfersInstallAndReport) {
    struct Case {
        const char* mode;
        std::size_t partial;  // bytes of the archive already in the partial file
        std::string first_range;
    };
    const std::vector<Case> cases = {
        {"full", 0, ""},         {"range", 700, "700-"},        {"redirect", 700, "700-"},
        {"ignore_range", 700, "700-"}, {"chunked", 0, ""}, {"wrong_range", 700, "700-"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        Fixture f;
        Server server(f.archive);
        ASSERT_TRUE(f.download_from(server, c.mode, f.archive.substr(0, c.partial)));
        EXPECT_EQ(f.done(), nlohmann::ordered_json({{"ok", true}}));
        EXPECT_TRUE(installed(f.root()));
        EXPECT_FALSE(fs::exists(f.root() / kExtractDirName));
        EXPECT_FALSE(fs::exists(archive_path(f.root())));
        EXPECT_FALSE(fs::exists(f.partial()));
        ASSERT_FALSE(server.ranges().empty());
        EXPECT_EQ(server.ranges().front(), c.first_range);
        const auto events = f.events();
        ASSERT_GE(events.size(), 3u);
        EXPECT_EQ(events.front().first, "model-download-progress");  // the first chunk reports at once
        const auto& closing = events[events.size() - 2];
        EXPECT_EQ(closing.second, nlohmann::ordered_json({{"receivedBytes", f.archive.size()},
                                                          {"totalBytes", f.archive.size()},
                                                          {"speedBps", 0}}));
        EXPECT_EQ(f.t.notifier.shown.size(), 1u);
        EXPECT_EQ(f.dl->phase.load(), 0);
        EXPECT_EQ(model_status(f.t.app()).state, "ready");
    }
}

TEST(ModelDownload, FailuresKeepWhatTheyShould) {
    struct Case {
        const char* mode;
        std::size_t partial;
        std::string error_part;
        bool partial_kept;
    };
    const std::vector<Case> cases = {
        {"short", 0, "incomplete body: ", true},
        {"nothing_here", 0, "HTTP 404", false},
        {"stall", 0, "Failed to download the local model: ", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        Fixture f;
        Server server(f.archive);
        ASSERT_TRUE(f.download_from(server, c.mode));
        server.release = true;
        const auto done = f.done();
        ASSERT_FALSE(done.is_null());
        EXPECT_EQ(done["ok"], false) << done.dump();
        EXPECT_NE(done["error"].get<std::string>().find(c.error_part), std::string::npos) << done.dump();
        EXPECT_EQ(fs::exists(f.partial()), c.partial_kept);
        EXPECT_FALSE(installed(f.root()));
        EXPECT_EQ(f.t.notifier.shown.size(), 1u);
        EXPECT_EQ(f.dl->phase.load(), 0);
    }
}

// A body that ends before the archive does, with or without a stated length, was cut off: what
// arrived is kept, the run fails as a broken transfer, and the next one resumes and installs.
TEST(ModelDownload, ResumeAfterAnIncompleteBody) {
    Scratch big;
    const std::string archive = make_archive(big, kArchiveInnerDir, {}, "", 1 << 20);
    ASSERT_GT(archive.size(), kCutAt);
    struct Case {
        const char* mode;
        std::size_t kept;
        std::size_t total_bytes;  // as the status reports it afterwards
    };
    const std::vector<Case> cases = {
        {"short", archive.size() - 10, archive.size()},
        {"cut_unsized", kCutAt, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        Fixture f(archive);
        Server server(f.archive);
        ASSERT_TRUE(f.download_from(server, c.mode));
        const std::string incomplete = fmt::format("incomplete body: {}/{} bytes", c.kept, archive.size());
        EXPECT_EQ(f.done(), nlohmann::ordered_json(
                                {{"ok", false}, {"error", l10n::t("err.model.download_failed", {{"error", incomplete}})}}));
        ASSERT_TRUE(fs::exists(f.partial()));
        EXPECT_EQ(slurp(f.partial()), archive.substr(0, c.kept));
        const auto status = model_status(f.t.app());
        EXPECT_EQ(status.state, "missing");
        EXPECT_EQ(status.received_bytes, c.kept);
        EXPECT_EQ(status.total_bytes, c.total_bytes);
        ASSERT_TRUE(f.download_from(server, "range"));
        EXPECT_EQ(server.ranges().back(), std::to_string(c.kept) + "-");
        EXPECT_TRUE(installed(f.root()));
        EXPECT_FALSE(fs::exists(f.partial()));
    }
}

TEST(ModelDownload, Unsatisfiable416) {
    // The partial file is the whole archive: it is checked and installed.
    {
        Fixture f;
        Server server(f.archive);
        ASSERT_TRUE(f.download_from(server, "r416", f.archive));
        EXPECT_EQ(f.done(), nlohmann::ordered_json({{"ok", true}}));
        EXPECT_TRUE(installed(f.root()));
    }
    // A 416 naming another size starts again from zero.
    {
        Fixture f;
        Server server(f.archive);
        ASSERT_TRUE(f.download_from(server, "r416", f.archive + "extra"));
        EXPECT_EQ(server.ranges(), (std::vector<std::string>{std::to_string(f.archive.size() + 5) + "-", ""}));
        EXPECT_TRUE(installed(f.root()));
    }
}

TEST(ModelDownload, ArchiveThatFailsItsCheckIsRemovedNotUnpacked) {
    Fixture f;
    Server server(f.archive);
    f.dl->source_url = server.url("full");
    f.dl->check.sha256 = std::string(64, '0');
    ASSERT_TRUE(download_model(f.t.app()).has_value());
    EXPECT_EQ(f.done()["error"], l10n::t("err.model.checksum"));
    EXPECT_FALSE(fs::exists(f.partial()));
    EXPECT_FALSE(fs::exists(archive_path(f.root())));
    EXPECT_FALSE(installed(f.root()));
    // A planted archive on disk is checked as well.
    spit(archive_path(f.root()), "not the archive");
    ASSERT_TRUE(download_model(f.t.app()).has_value());
    EXPECT_FALSE(fs::exists(archive_path(f.root())));
    EXPECT_FALSE(installed(f.root()));
}

TEST(ModelDownload, CancelAndDeleteDuringASlowTransfer) {
    for (const bool deleting : {false, true}) {
        SCOPED_TRACE(deleting ? "delete" : "cancel");
        Fixture f;
        testing_support::ThreadRuntime rt;
        f.t.extra.runtime = &rt;
        testing_support::TestApp t2;
        Server server(f.archive);
        // A fresh handle on the threaded runtime.
        t2.paths.data_dir = f.t.paths.data_dir;
        t2.extra.http = f.http.get();
        t2.extra.runtime = &rt;
        t2.app().manage(f.dl);
        f.dl->source_url = server.url("drip");
        ASSERT_TRUE(download_model(t2.app()).has_value());
        while (f.dl->received.load() < 512) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (deleting) ASSERT_TRUE(delete_model(t2.app()).has_value());
        else cancel_download(t2.app());
        rt.join();
        std::lock_guard l(t2.shell.mu);
        const auto& events = t2.shell.events;
        const bool has_done = std::any_of(events.begin(), events.end(), [](const auto& e) { return e.first == "model-download-done"; });
        if (deleting) {
            EXPECT_FALSE(has_done);  // a superseded run says nothing
            EXPECT_FALSE(fs::exists(partial_path(f.dir / "data" / "models")));
        } else {
            EXPECT_TRUE(has_done);
            EXPECT_EQ(events.back().second, nlohmann::ordered_json({{"ok", false}, {"error", l10n::t("err.model.cancelled")}}));
            EXPECT_GT(fs::file_size(partial_path(f.dir / "data" / "models")), 0u);
        }
        EXPECT_TRUE(t2.notifier.shown.empty());
        EXPECT_EQ(f.dl->phase.load(), 0);
    }
}

// A handle on real threads sharing the fixture's downloader and directories.
struct Threaded {
    testing_support::ThreadRuntime rt;
    testing_support::TestApp t;
    explicit Threaded(Fixture& f) {
        t.paths.data_dir = f.t.paths.data_dir;
        t.extra.http = f.http.get();
        t.extra.runtime = &rt;
        t.app().manage(f.dl);
    }
    ~Threaded() { rt.join(); }
    std::vector<bool> done() {
        std::lock_guard l(t.shell.mu);
        std::vector<bool> oks;
        for (const auto& [name, payload] : t.shell.events)
            if (name == "model-download-done") oks.push_back(payload["ok"].get<bool>());
        return oks;
    }
};

bool logged(const testing_support::LogCapture& log, std::string_view part) {
    const auto lines = log.lines();
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; });
}

void expect_standin_installed(const fs::path& root) {
    for (const char* name : local_asr::kModelFiles)
        EXPECT_EQ(slurp(root / kModelDirName / name), slurp(kModel / name)) << name;
    EXPECT_FALSE(fs::exists(root / kExtractDirName));
    EXPECT_FALSE(fs::exists(archive_path(root)));
    EXPECT_FALSE(fs::exists(partial_path(root)));
}

// A first run held at a gate while a deletion and a new start, or a cancellation, overlap it;
// then the first run goes on where it can do the most harm. It must change nothing on disk
// once superseded, and the run that follows installs a good model.
TEST(ModelDownload, OverlappingRunsTouchOnlyTheirOwnFiles) {
    enum class Then { DeleteAndStart, Cancel };
    struct Case {
        const char* name;
        std::string old_reply;  // the first run's source
        std::string old_gate;   // where the first run is held
        Then then;
        std::vector<bool> done;  // the "ok" of every "model-download-done", in order
    };
    const std::vector<Case> cases = {
        {"delete while unpacking, then download", "full", "install/1", Then::DeleteAndStart, {true}},
        {"delete + restart, the old reply's head still to come", "hold_head/1", "head/1", Then::DeleteAndStart, {true}},
        {"delete + restart, the old reply's body still arriving", "hold_body/1", "body/1", Then::DeleteAndStart, {true}},
        {"cancel while connecting", "hold_head/1", "head/1", Then::Cancel, {false, true}},
        {"cancel during the body", "hold_body/1", "body/1", Then::Cancel, {false, true}},
        {"cancel while unpacking", "full", "install/1", Then::Cancel, {true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::LogCapture log;
        Fixture f;
        Server server(f.archive);
        std::atomic<bool> never{false};
        f.dl->installing = [&](std::uint64_t run) {
            if (run == 1) server.gates.arrive_and_wait("install/1", never);
        };
        Threaded th(f);
        auto& app = th.t.app();
        const std::uint64_t half = f.archive.size() / 2;

        f.dl->source_url = server.url(c.old_reply);
        ASSERT_TRUE(download_model(app).has_value());
        ASSERT_TRUE(wait_until([&] { return server.gates.arrived(c.old_gate); }));
        if (c.old_gate == "body/1") {
            ASSERT_TRUE(wait_until([&] { return f.dl->received.load() == half; }));
        }
        const bool installing = c.old_gate == "install/1";

        if (c.then == Then::DeleteAndStart) {
            ASSERT_TRUE(delete_model(app).has_value());
            f.dl->source_url = server.url("hold_body/2");
            ASSERT_TRUE(download_model(app).has_value());
            ASSERT_TRUE(wait_until([&] { return server.gates.arrived("body/2") && f.dl->received.load() == half; }));
            if (installing) {
                // The new archive is in place and its installation waits for the old one.
                server.gates.open("body/2");
                ASSERT_TRUE(wait_until([&] { return f.dl->phase.load() == 2; }));
                server.gates.open(c.old_gate);
            } else {
                // The old reply goes on while the new run is halfway through its own.
                server.gates.open(c.old_gate);
                ASSERT_TRUE(wait_until([&] { return logged(log, "[model-dl] run gen 1 superseded — finishing silently"); }));
                server.gates.open("body/2");
            }
        } else {
            cancel_download(app);
            if (installing) {
                EXPECT_TRUE(download_model(app).has_value());  // ignored: the run is installing
                EXPECT_EQ(f.dl->generation.load(), 1u);
                server.gates.open(c.old_gate);
            } else {
                ASSERT_TRUE(wait_until([&] { return th.done().size() == 1; }));
                if (c.old_gate == "head/1") {
                    EXPECT_FALSE(fs::exists(f.partial()));  // nothing was opened
                }
                server.gates.open(c.old_gate);
                f.dl->source_url = server.url("range");
                ASSERT_TRUE(download_model(app).has_value());
            }
        }
        ASSERT_TRUE(wait_until([&] { return th.done().size() == c.done.size() && f.dl->phase.load() == 0; }));
        th.rt.join();
        EXPECT_EQ(th.done(), c.done);
        expect_standin_installed(f.root());
        if (c.name == std::string("cancel during the body")) {
            EXPECT_EQ(server.ranges().back(), std::to_string(half) + "-");  // resumed
        }
    }
}

// Starts, cancellations and deletions in a random order (the seed is fixed) against replies
// that complete, come chunked, or break off with or without a stated length: whenever things
// have settled, the disk holds the checked model or no model, and a partial file kept for a
// resume is the archive's beginning.
TEST(ModelDownload, StormsLeaveTheCheckedModelOrNothing) {
    Fixture f;
    Server server(f.archive);
    Threaded th(f);
    auto& app = th.t.app();
    const std::vector<std::string> replies = {"full", "range", "chunked", "short", "cut_unsized"};
    std::mt19937 rng(240);
    int installs = 0;
    for (int round = 0; round < 240; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        for (int i = 0; i < 4; ++i) {
            switch (rng() % 3) {
                case 0:
                    f.dl->source_url = server.url(replies[rng() % replies.size()]);
                    (void)download_model(app);
                    break;
                case 1: cancel_download(app); break;
                default: (void)delete_model(app); break;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(rng() % 3000));
        }
        th.rt.join();
        ASSERT_EQ(f.dl->phase.load(), 0);
        const fs::path model = f.root() / kModelDirName;
        if (fs::exists(model)) {
            ++installs;
            for (const char* name : local_asr::kModelFiles) ASSERT_EQ(slurp(model / name), slurp(kModel / name)) << name;
        }
        ASSERT_FALSE(fs::exists(f.root() / kExtractDirName));
        if (fs::exists(f.partial())) {
            const std::string kept = slurp(f.partial());
            ASSERT_EQ(kept, f.archive.substr(0, kept.size()));
        }
        if (fs::exists(archive_path(f.root()))) {
            ASSERT_EQ(slurp(archive_path(f.root())), f.archive);
        }
    }
    EXPECT_GT(installs, 0);  // the storms did reach installations
}

// A reply that runs past the archive's size is refused as soon as it does, and what it left
// is not kept for a resume.
TEST(ModelDownload, ReplyLongerThanTheArchiveIsRefusedAndNotKept) {
    struct Case {
        const char* mode;
        std::size_t partial;
    };
    for (const Case c : {Case{"long", 0}, Case{"long_chunked", 0}, Case{"long_resumed", 700}}) {
        SCOPED_TRACE(c.mode);
        Fixture f;
        Server server(f.archive);
        ASSERT_TRUE(f.download_from(server, c.mode, f.archive.substr(0, c.partial)));
        const auto done = f.done();
        ASSERT_FALSE(done.is_null());
        EXPECT_NE(done.value("error", "").find("reply longer than the archive"), std::string::npos) << done.dump();
        EXPECT_LE(f.dl->received.load(), f.archive.size());
        EXPECT_FALSE(fs::exists(f.partial()));
        EXPECT_FALSE(installed(f.root()));
    }
}

// The installer checks the fresh files once and records it: neither the first use nor the
// first use after the next start runs the helper again.
TEST(ModelDownload, AnInstalledModelIsCheckedOnceAtInstallation) {
    Fixture f;
    Server server(f.archive);
    testing_support::CountingProbe probe(f.dir.path(), WENDRIX_PROBE_EXE);
    local_asr::LocalAsr::Options o;
    o.probe = probe.path();
    const fs::path model = f.root() / kModelDirName;
    auto local = std::make_shared<local_asr::LocalAsr>(model, o);
    f.t.app().manage(local);
    ASSERT_TRUE(f.download_from(server, "full"));
    ASSERT_TRUE(installed(f.root()));
    EXPECT_EQ(probe.runs(), 1);
    EXPECT_TRUE(fs::exists(model / local_asr::kProbeRecordName));
    const auto wav = testing_support::standin_speech(0.5, 0.5);
    EXPECT_EQ(local->transcribe_wav_local(wav), std::string("hello world"));
    local_asr::LocalAsr next_start(model, o);
    EXPECT_EQ(next_start.transcribe_wav_local(wav), std::string("hello world"));
    EXPECT_EQ(probe.runs(), 1);
}

struct RecordingReply final : platform::Reply {
    void resolve(const nlohmann::ordered_json& value) override {
        std::lock_guard l(mu);
        resolved = value;
    }
    void reject(const std::string& message) override {
        std::lock_guard l(mu);
        rejected = message;
    }
    std::mutex mu;
    std::optional<nlohmann::ordered_json> resolved;
    std::optional<std::string> rejected;
};

// The command from the main thread while a decode holds the model: it returns at once and
// answers when the decode has let go and the files are gone.
TEST(ModelDownload, DeleteDuringADecodeLeavesTheMainThreadFree) {
    Fixture f;
    Threaded th(f);
    const fs::path model = f.root() / kModelDirName;
    testing_support::copy_model(kModel, model);
    std::atomic<bool> in_decode{false}, release{false};
    local_asr::LocalAsr::Options o;
    o.probe = WENDRIX_PROBE_EXE;
    // Asked once the decode is done, with the model still held.
    o.now = [&] {
        in_decode = true;
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return std::chrono::steady_clock::now();
    };
    auto local = std::make_shared<local_asr::LocalAsr>(model, o);
    th.t.app().manage(local);
    std::expected<std::string, asr::AsrError> text;
    std::thread decode([&] { text = local->transcribe_wav_local(testing_support::standin_speech(0.5, 0.5)); });
    ASSERT_TRUE(wait_until([&] { return in_decode.load(); }));
    // Should the command wait for the decode after all, this ends the decode after 10 s.
    std::thread watchdog([&] {
        for (int i = 0; i < 1000 && !release; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        release = true;
    });

    auto reply = std::make_shared<RecordingReply>();
    const platform::Call call{"delete_model", nlohmann::json::object(), std::make_shared<platform::Answer>(reply)};
    EXPECT_TRUE(commands::handle_invoke(th.t.app(), call));
    const bool returned_during_decode = !release.load();
    const bool answered_during_decode = call.answer->answered();
    release = true;
    decode.join();
    watchdog.join();
    EXPECT_TRUE(returned_during_decode);
    EXPECT_FALSE(answered_during_decode);
    ASSERT_TRUE(wait_until([&] { return call.answer->answered(); }));
    {
        std::lock_guard l(reply->mu);
        EXPECT_EQ(reply->resolved, std::optional<nlohmann::ordered_json>(nullptr));
    }
    EXPECT_EQ(text, std::string("hello world"));
    EXPECT_FALSE(fs::exists(model));
    EXPECT_FALSE(local->loaded());
}

TEST(ModelDownload, AdmissionAndFreeSpace) {
    Fixture f;
    f.dl->source_url = "http://127.0.0.1:1/none";
    f.dl->free_space = [](const fs::path&) { return std::uint64_t{kMinFreeSpace - 1}; };
    EXPECT_EQ(download_model(f.t.app()), std::unexpected(l10n::t("err.model.disk_space")));
    EXPECT_EQ(f.dl->phase.load(), 0);
    EXPECT_EQ(f.dl->generation.load(), 1u);
    // A run already admitted: the second start changes nothing.
    f.dl->phase.store(1);
    EXPECT_TRUE(download_model(f.t.app()).has_value());
    EXPECT_EQ(f.dl->generation.load(), 1u);
    // A failed deletion still leaves the phase idle.
    fs::create_directories(f.root() / kModelDirName / "sub");
    fs::permissions(f.root() / kModelDirName, fs::perms::owner_read | fs::perms::owner_exec);
    const bool root_user = ::geteuid() == 0;
    auto deleted = delete_model(f.t.app());
    std::error_code ec;
    fs::permissions(f.root() / kModelDirName, fs::perms::owner_all, ec);
    if (!root_user) {
        EXPECT_FALSE(deleted.has_value());
    }
    EXPECT_EQ(f.dl->phase.load(), 0);
}

TEST(ModelDownload, StatusTable) {
    Fixture f;
    EXPECT_EQ(to_json(model_status(f.t.app())),
              nlohmann::ordered_json({{"state", "missing"}, {"receivedBytes", 0}, {"totalBytes", 0}, {"sizeOnDisk", 0}}));
    spit(f.partial(), "12345");
    EXPECT_EQ(model_status(f.t.app()).received_bytes, 5u);
    spit(f.root() / kModelDirName / "tokens.txt", "abc");
    auto s = model_status(f.t.app());
    EXPECT_EQ(s.state, "missing");
    EXPECT_EQ(s.size_on_disk, 3u);
    f.dl->phase.store(2);
    f.dl->received.store(9);
    s = model_status(f.t.app());
    EXPECT_EQ(s.state, "extracting");
    EXPECT_EQ(s.received_bytes, 9u);
    f.dl->phase.store(0);
    EXPECT_TRUE(delete_model(f.t.app()).has_value());
    EXPECT_FALSE(fs::exists(f.partial()));
    EXPECT_TRUE(fs::exists(f.root() / "downloads"));
}

TEST(SpeedWindow, ThreeSecondWindow) {
    using namespace std::chrono;
    const auto t0 = steady_clock::time_point{} + hours(1);
    SpeedWindow a;
    for (int s : {0, 1, 2}) a.push(300, t0 + seconds(s));
    EXPECT_EQ(a.bps(t0 + seconds(2)), 450u);
    SpeedWindow b;
    for (int s : {0, 1, 2}) b.push(300, t0 + seconds(s));
    EXPECT_EQ(b.bps(t0 + milliseconds(4500)), 120u);
    SpeedWindow c;
    c.push(50, t0);
    EXPECT_EQ(c.bps(t0), 500u);
    EXPECT_EQ(SpeedWindow{}.bps(t0), 0u);
}

// The installer on its own: layouts, incomplete archives, and hostile entries that must not
// put anything outside the models root.
TEST(InstallArchive, LayoutsAndFailures) {
    Scratch dir;
    const fs::path root = dir / "models";
    auto install = [&](const std::string& bytes) {
        spit(dir / "x.tar.bz2", bytes);
        return install_from_archive(dir / "x.tar.bz2", root);
    };
    // Inner directory, plus a stale extraction directory and an old model directory.
    spit(root / kExtractDirName / "stale.txt", "old");
    spit(root / kModelDirName / "old-file", "old");
    ASSERT_TRUE(install(make_archive(dir, kArchiveInnerDir)).has_value());
    EXPECT_TRUE(installed(root));
    EXPECT_FALSE(fs::exists(root / kModelDirName / "old-file"));  // replaced, not merged
    EXPECT_FALSE(fs::exists(root / kExtractDirName));
    // Files at the top level.
    ASSERT_TRUE(install(make_archive(dir, "")).has_value());
    EXPECT_TRUE(installed(root));
    // Three of the four files, or another directory name.
    for (const auto& bytes : {make_archive(dir, kArchiveInnerDir, {"encoder.int8.onnx", "decoder.int8.onnx", "joiner.int8.onnx"}),
                              make_archive(dir, "other")}) {
        EXPECT_EQ(install(bytes), std::unexpected(std::string("model files not found in archive")));
        EXPECT_FALSE(fs::exists(root / kExtractDirName));
    }
    EXPECT_TRUE(installed(root));  // the model in place stays when an installation fails
    const std::string good = make_archive(dir, kArchiveInnerDir);
    EXPECT_FALSE(install(good.substr(0, good.size() / 2)).has_value());  // truncated
    std::string corrupt = good;
    for (std::size_t i = 200; i < 400; ++i) corrupt[i] = static_cast<char>(corrupt[i] ^ 0x55);
    EXPECT_FALSE(install(corrupt).has_value());
    EXPECT_FALSE(fs::exists(root / kExtractDirName));
    EXPECT_TRUE(installed(root));
}

TEST(InstallArchive, HostileEntriesAreRefused) {
    Scratch dir;
    const fs::path root = dir / "box" / "models";
    fs::create_directories(root);
    const fs::path src = dir / "src";
    struct Case {
        const char* name;
        std::string prepare;  // shell commands run in `src`
        std::string tar_args;
    };
    const std::vector<Case> cases = {
        {"dot-dot", "echo x > x", "--transform=s,^x,../x, x"},
        {"absolute", "echo x > x", "--absolute-names --transform=s,^x,/tmp/wendrix-abs-x, x"},
        {"symlink out", "ln -s ../../../outside link", "link"},
        {"hard link", "echo x > a && ln a b", "a b"},
        {"fifo", "mkfifo p", "p"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(src);
        fs::create_directories(src);
        run("cd " + src.string() + " && " + c.prepare);
        run("tar -cjf " + (dir / "h.tar.bz2").string() + " -C " + src.string() + " " + c.tar_args + " 2>/dev/null");
        auto r = install_from_archive(dir / "h.tar.bz2", root);
        EXPECT_FALSE(r.has_value());
        std::vector<std::string> outside;
        for (const auto& e : fs::recursive_directory_iterator(dir / "box"))
            if (e.path() != root) outside.push_back(e.path().string());
        EXPECT_TRUE(outside.empty()) << outside.front();
        EXPECT_FALSE(fs::exists("/tmp/wendrix-abs-x"));
    }
    // A bomb past the cap.
    fs::remove_all(src);
    fs::create_directories(src);
    run("head -c 3000000 /dev/zero > " + (src / "zeros").string());
    run("tar -cjf " + (dir / "bomb.tar.bz2").string() + " -C " + src.string() + " zeros");
    InstallOptions small;
    small.max_unpacked = 1000000;
    auto bomb = install_from_archive(dir / "bomb.tar.bz2", root, small);
    ASSERT_FALSE(bomb.has_value());
    EXPECT_NE(bomb.error().find("more than 1000000 bytes"), std::string::npos);
    EXPECT_FALSE(fs::exists(root / kExtractDirName));
    // A sparse entry: a few bytes of data, 3 MB once unpacked.
    fs::remove_all(src);
    fs::create_directories(src);
    run("truncate -s 3000000 " + (src / "holes").string() + " && printf x >> " + (src / "holes").string());
    run("tar -cjSf " + (dir / "sparse.tar.bz2").string() + " -C " + src.string() + " holes");
    auto sparse = install_from_archive(dir / "sparse.tar.bz2", root, small);
    ASSERT_FALSE(sparse.has_value());
    EXPECT_NE(sparse.error().find("more than 1000000 bytes"), std::string::npos);
    EXPECT_FALSE(fs::exists(root / kExtractDirName));
}

}  // namespace
