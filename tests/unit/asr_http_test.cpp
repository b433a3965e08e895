// The three remote providers against a fake service on 127.0.0.1, through the real libcurl
// client.
#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "asr/connection_check.h"
#include "asr/google.h"
#include "asr/qwen.h"
#include "asr/transcribe.h"
#include "l10n.h"
#include "asr/local_asr.h"
#include "platform/linux/http_curl.h"
#include "recorder/wav.h"
#include "settings.h"
#include "support/flac_decode.h"
#include "support/test_app.h"

namespace {

using namespace std::chrono_literals;
using asr::AsrError;
using asr::Provider;
using Kind = AsrError::Kind;
using Result = std::expected<std::string, AsrError>;

// A service that records what it received and answers with a canned reply.
class FakeProvider {
public:
    // A copy of one request, since httplib's own request object does not outlive the handler.
    // files is keyed by the name of the form part.
    struct Seen {
        std::string method, target;
        httplib::Headers headers;  // without httplib's own REMOTE_/LOCAL_ entries
        std::string body;
        httplib::MultipartFormDataMap files;
    };
    // The defaults describe a prompt 200 JSON reply, so a test names only the fields that differ,
    // in the order declared here.
    struct Answer {
        int status = 200;
        std::string body;
        std::string content_type = "application/json";
        std::chrono::milliseconds header_delay{0};
        bool stall_body = false;  // send `body`, then nothing more
    };

    // The port is bound before the thread starts, so origin() is valid as soon as the constructor
    // returns, and the loop waits until the server is running. Only POST is routed to handle(): a
    // request with another method gets httplib's own answer and does not appear in seen().
    FakeProvider() {
        server_.Post(".*", [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(1ms);
    }
    // The order matters. Handlers asleep in pause() are woken first, or they could hold up the
    // shutdown for seconds. stop() then makes listen_after_bind return, and only after that can
    // join() finish. The flag is set under the mutex so that a handler about to wait cannot miss
    // the wake-up.
    ~FakeProvider() {
        {
            std::lock_guard lock(mu_);
            stopping_ = true;
        }
        cv_.notify_all();
        server_.stop();
        thread_.join();
    }

    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
    // Applies to requests that arrive from now on and stays in force until the next call; a
    // request already being handled keeps its own copy.
    void answer(Answer a) {
        std::lock_guard lock(mu_);
        answer_ = std::move(a);
    }
    // Returns a copy, because a server thread may append to the list while the test is reading.
    std::vector<Seen> seen() {
        std::lock_guard lock(mu_);
        return seen_;
    }

private:
    // Sleeps for d or until the destructor sets stopping_. The wait releases the mutex, so
    // answer() and seen() work meanwhile.
    void pause(std::chrono::milliseconds d) {
        std::unique_lock lock(mu_);
        cv_.wait_for(lock, d, [this] { return stopping_; });
    }

    // Runs on httplib's threads. The request is recorded before any delay, so it is in seen() even
    // if the client has given up by the time the reply is due.
    void handle(const httplib::Request& req, httplib::Response& res) {
        Answer a;
        {
            // This lock must end before pause(), which takes the same non-recursive mutex.
            std::lock_guard lock(mu_);
            Seen s{req.method, req.target, {}, req.body, req.files};
            for (const auto& [k, v] : req.headers)
                if (!k.starts_with("REMOTE_") && !k.starts_with("LOCAL_")) s.headers.emplace(k, v);
            seen_.push_back(std::move(s));
            a = answer_;
        }
        if (a.header_delay > 0ms) pause(a.header_delay);
        res.status = a.status;
        if (!a.stall_body) {
            res.set_content(a.body, a.content_type.c_str());
            return;
        }
        // httplib calls this repeatedly with the number of bytes sent so far. The first call, at
        // offset 0, writes the body; the next one waits and ends the reply. A stalled body must
        // therefore not be empty, or offset would stay at 0. The answer is captured by value
        // because the calls come after handle() has returned.
        res.set_chunked_content_provider(a.content_type.c_str(), [this, a](size_t offset, httplib::DataSink& sink) {
            if (offset == 0) {
                sink.write(a.body.data(), a.body.size());
                return true;
            }
            // Far longer than the 700 ms limit the time-out test sets, so the client gives up
            // first.
            pause(5s);
            sink.done();
            return true;
        });
    }

    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    // Guards stopping_, answer_ and seen_, which the test thread and the server's threads share.
    std::mutex mu_;
    std::condition_variable cv_;
    bool stopping_ = false;
    Answer answer_;
    std::vector<Seen> seen_;
};

// The real client, with the time limit optionally shortened so time-outs show quickly.
class LimitedHttp final : public platform::Http {
public:
    // Notes the limit the caller asked for before replacing it, so asked_limits shows the
    // provider's own value even while a test shortens the wait. The lock covers only the note, not
    // the transfer.
    platform::HttpResult send(const platform::HttpRequest& r) override {
        {
            std::lock_guard lock(mu);
            asked_limits.push_back(r.timeout);
        }
        auto copy = r;
        if (limit) copy.timeout = *limit;
        return inner->send(copy);
    }
    std::unique_ptr<platform::Http> inner = platform::make_curl_http();
    // Empty leaves each request's own time limit in force. Read without the lock, so set it before
    // sending.
    std::optional<std::chrono::milliseconds> limit;
    std::mutex mu;
    std::vector<std::chrono::milliseconds> asked_limits;
};

// Makes n repeatable samples between -1000 and 999 that are not silence: sample 0 is -1000, sample
// 28 is 1036 - 1000 = 36. The subtraction wraps in unsigned arithmetic, and the cast to 16 bits
// brings the negative value back. A rate of 0 is allowed, for tests of odd headers.
std::vector<std::uint8_t> wav_of(std::size_t n, std::uint32_t rate = 16000) {
    std::vector<std::int16_t> s(n);
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<std::int16_t>((i * 37) % 2000 - 1000);
    return recorder::encode_wav_i16(s, rate);
}

std::string header(const FakeProvider::Seen& s, const std::string& name) {
    auto it = s.headers.find(name);
    return it == s.headers.end() ? std::string("<none>") : it->second;
}

// Lets a test compare the complete list of headers, so that an extra one fails as surely as a
// missing one.
std::set<std::string> header_names(const FakeProvider::Seen& s) {
    std::set<std::string> names;
    for (const auto& [k, v] : s.headers) names.insert(k);
    return names;
}

const char* name_of(Provider p) {
    switch (p) {
        case Provider::OpenAi: return "OpenAi";
        case Provider::Qwen: return "Qwen";
        case Provider::Google: return "Google";
        case Provider::Local: return "Local";
    }
    return "?";
}

// Ties the app to the fake service: peer answers, http carries the requests, and t holds the app
// that uses both. t is declared last and so destroyed first, while the client it points to still
// exists.
class AsrHttp : public ::testing::Test {
protected:
    void SetUp() override {
        l10n::set_locale("en");
        t.extra.http = &http;
        // Google takes its host from the store and not from the endpoint argument, so it has to be
        // redirected here.
        t.store.store("settings.json")->set("googleHost", peer.origin());
    }

    // For Qwen the endpoint is the complete address. For OpenAI it is a base to which the path of
    // the call is added. Google ignores the value.
    std::string endpoint(Provider p) const {
        return p == Provider::Qwen ? peer.origin() + "/api/v1/services/aigc/multimodal-generation/generation"
                                   : peer.origin() + "/v1";
    }

    // Sends one recording with model "m" and no language, by default 1600 samples, or 0.1 s at 16
    // kHz. It returns when the call has been settled, so the request is in peer.seen() if one was
    // sent.
    Result run(Provider p, const std::string& token = "tok", const std::vector<std::uint8_t>& wav = wav_of(1600)) {
        return asr::transcribe(t.app(), p, endpoint(p), token, "m", "", wav);
    }

    FakeProvider peer;
    LimitedHttp http;
    testing_support::TestApp t;
};

// --- replies --------------------------------------------------------------------------------

TEST_F(AsrHttp, SettlesEachStatusClassPerProvider) {
    const std::string long_body(300, 'x');
    struct Case {
        const char* name;
        int status;
        std::string body;
        // A function of the provider, because the same reply can mean different errors: the
        // authorization hint differs for Google, and so does the no-words marker.
        std::function<Result(Provider)> want;
    };
    auto auth = [](Provider p) {
        return std::unexpected(AsrError::unauthorized(p == Provider::Google ? "err.auth_google" : "err.auth_token"));
    };
    // The first row carries the no-words marker in a 401 reply: the status is judged before the
    // body, so the result is still an authorization error.
    const Case cases[] = {
        {"401 whatever the body", 401, "ASR_RESPONSE_HAVE_NO_WORDS", auth},
        {"403", 403, "{\"text\":\"x\"}", auth},
        {"404", 404, "nope", [](Provider) { return std::unexpected(AsrError::of(Kind::NotFound)); }},
        {"500 trimmed body", 500, "  Bad gateway\n", [](Provider) { return std::unexpected(AsrError::server(500, "Bad gateway")); }},
        {"500 no-words marker", 500, "{\"code\":\"ASR_RESPONSE_HAVE_NO_WORDS\"}",
         [](Provider p) -> Result {
             // The marker has no special meaning for Google, whose reply stays an ordinary server
             // error.
             if (p == Provider::Google)
                 return std::unexpected(AsrError::server(500, "{\"code\":\"ASR_RESPONSE_HAVE_NO_WORDS\"}"));
             return std::unexpected(AsrError::of(Kind::NoSpeech));
         }},
        {"418 long body cut", 418, long_body,
         [&](Provider) { return std::unexpected(AsrError::server(418, std::string(200, 'x') + "…")); }},
        {"302 is not followed", 302, "", [](Provider) { return std::unexpected(AsrError::server(302, "")); }},
    };
    for (Provider p : {Provider::OpenAi, Provider::Qwen, Provider::Google}) {
        for (const auto& c : cases) {
            peer.answer({.status = c.status, .body = c.body, .content_type = "text/plain"});
            EXPECT_EQ(run(p), c.want(p)) << name_of(p) << ": " << c.name;
        }
    }
    // Each of the 21 requests, 7 replies for 3 providers, must ask for the 60 s that the time-out
    // message names.
    for (auto limit : http.asked_limits) EXPECT_EQ(limit, 60000ms);
}

TEST_F(AsrHttp, ReadsTheTextOfA2xxReplyPerProvider) {
    const char* const kOpenAiHint = "err.hint.json_text_field";
    struct Case { Provider p; int status; const char* body; Result want; };
    // OpenAI text comes back untrimmed, and an empty text is a success. For Qwen the inner
    // output.output.text is preferred, but a value that is not a string is passed over: with 5
    // inside and "b" outside the result is "b". The no-words marker beats a text in the same
    // reply. Qwen also tells a body that is not JSON from JSON without a text by using two hints.
    const Case cases[] = {
        {Provider::OpenAi, 200, R"({"text":"  hi there ","x":1})", "  hi there "},
        {Provider::OpenAi, 201, R"({"text":""})", ""},
        {Provider::OpenAi, 200, R"({"text":5})", std::unexpected(AsrError::bad_response(kOpenAiHint))},
        {Provider::OpenAi, 200, "hello", std::unexpected(AsrError::bad_response(kOpenAiHint))},
        {Provider::OpenAi, 200, R"([{"text":"a"}])", std::unexpected(AsrError::bad_response(kOpenAiHint))},
        {Provider::OpenAi, 204, "", std::unexpected(AsrError::bad_response(kOpenAiHint))},
        {Provider::Qwen, 200, R"({"output":{"output":{"text":"a"},"text":"b"}})", "a"},
        {Provider::Qwen, 200, R"({"output":{"output":{"text":5},"text":"b"}})", "b"},
        {Provider::Qwen, 200, R"({"output":{"output":{"sentence":{"text":" s "}}}})", " s "},
        {Provider::Qwen, 200, R"({"output":{"text":""}})", ""},
        {Provider::Qwen, 200, R"({"code":"ASR_RESPONSE_HAVE_NO_WORDS"})", std::unexpected(AsrError::of(Kind::NoSpeech))},
        {Provider::Qwen, 200, R"({"message":"ASR_RESPONSE_HAVE_NO_WORDS","output":{"text":"x"}})",
         std::unexpected(AsrError::of(Kind::NoSpeech))},
        {Provider::Qwen, 200, R"({"output":{}})", std::unexpected(AsrError::bad_response("err.hint.missing_text_field"))},
        {Provider::Qwen, 200, R"({"usage":1})", std::unexpected(AsrError::bad_response("err.hint.missing_text_field"))},
        {Provider::Qwen, 200, "<html>", std::unexpected(AsrError::bad_response("err.hint.json_output_text"))},
        {Provider::Google, 200, ")]}'\n{\"result\":[{\"alternative\":[{\"transcript\":\"hello\"}]}]}\n", "hello"},
        {Provider::Google, 200, "{\"result\":[]}", ""},
        {Provider::Google, 200, "\n<!DOCTYPE html>", std::unexpected(AsrError::bad_response("err.hint.google_html_captcha"))},
        {Provider::Google, 200, "oops", std::unexpected(AsrError::bad_response("err.hint.ndjson_parse"))},
    };
    for (const auto& c : cases) {
        peer.answer({.status = c.status, .body = c.body});
        EXPECT_EQ(run(c.p), c.want) << name_of(c.p) << ": " << c.body;
    }
}

// Replies no real service sends: a body past the cap, read no further, and JSON nested past
// the limit even where the usual text is in place. Each is a malformed reply.
TEST_F(AsrHttp, OversizedOrTooDeepRepliesAreBadResponses) {
    // The wrapper adds 11 bytes to a text that already fills the cap. The whole would be valid
    // JSON, so only its size can make it fail.
    const std::string huge = R"({"text":")" + std::string(platform::kMaxReplyBody, 'x') + R"("})";
    // The brackets balance, so the depth alone is at fault and not the syntax.
    const std::string deep = std::string(10000, '[') + std::string(10000, ']');
    auto bad = [](Provider p) {
        return std::unexpected(AsrError::bad_response(p == Provider::OpenAi ? "err.hint.json_text_field"
                                                      : p == Provider::Qwen ? "err.hint.json_output_text"
                                                                            : "err.hint.ndjson_parse"));
    };
    for (Provider p : {Provider::OpenAi, Provider::Qwen, Provider::Google}) {
        // Size outranks the status here: an oversized 500 reply is a bad response as well, not a
        // server error.
        for (int status : {200, 500}) {
            peer.answer({.status = status, .body = huge});
            EXPECT_EQ(run(p), bad(p)) << name_of(p) << " " << status;
        }
    }
    const std::pair<Provider, std::string> deep_replies[] = {
        {Provider::OpenAi, R"({"text":"a","x":)" + deep + "}"},
        {Provider::Qwen, R"({"output":{"text":"a"},"x":)" + deep + "}"},
        {Provider::Google, R"({"result":[{"alternative":[{"transcript":"a"}]}],"x":)" + deep + "}"},
    };
    for (const auto& [p, body] : deep_replies) {
        peer.answer({.body = body});
        EXPECT_EQ(run(p), bad(p)) << name_of(p);
    }
}

TEST(CurlHttp, StopsReadingABodyPastTheRequestsCap) {
    httplib::Server server;
    // A server of its own, since this request is a GET and FakeProvider serves only POST.
    server.Get("/", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(std::string(4 << 20, 'x'), "text/plain");
    });
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(1ms);
    auto http = platform::make_curl_http();
    platform::HttpRequest req;
    req.method = "GET";
    req.url = "http://127.0.0.1:" + std::to_string(port) + "/";
    req.max_body = 1000;
    auto capped = http->send(req);
    // Passing the cap does not fail the whole call: the status is kept, and the reason stands in
    // body_error beside the part that was read.
    ASSERT_TRUE(capped);
    EXPECT_EQ(capped->status, 200);
    ASSERT_TRUE(capped->body_error);
    EXPECT_EQ(capped->body_error->kind, platform::HttpFailure::TooLarge);
    EXPECT_LE(capped->body.size(), 1000u);
    // The cap is inclusive: a body of exactly 4194304 bytes passes with that same limit.
    req.max_body = 4 << 20;
    auto whole = http->send(req);
    ASSERT_TRUE(whole);
    EXPECT_FALSE(whole->body_error);
    EXPECT_EQ(whole->body.size(), std::size_t{4 << 20});
    // stop() has to come before join(), as the serving thread returns only once the server stops.
    server.stop();
    serving.join();
}

TEST_F(AsrHttp, DecodesAnErrorBodyWithItsDeclaredCharset) {
    // Six windows-1251 bytes become six Cyrillic letters; read as UTF-8 they would turn into
    // replacement marks.
    peer.answer({.status = 500, .body = "\xCE\xF8\xE8\xE1\xEA\xE0", .content_type = "text/plain; charset=windows-1251"});
    EXPECT_EQ(run(Provider::OpenAi), std::unexpected(AsrError::server(500, "Ошибка")));
    // Without a charset the body is read as UTF-8. FF can never occur there, and C3 needs a second
    // byte but is followed by a space, so each becomes one mark while the rest stays.
    peer.answer({.status = 500, .body = "bad \xFF\xC3 bytes", .content_type = "text/plain"});
    EXPECT_EQ(run(Provider::Qwen), std::unexpected(AsrError::server(500, "bad \uFFFD\uFFFD bytes")));
}

// A service that echoes the request in its error: the credential it carried comes back masked,
// whether it stands as sent, JSON-escaped or URL-encoded, and the rest of the text stays.
TEST_F(AsrHttp, AnErrorThatEchoesTheCredentialMasksIt) {
    const std::string m = "\u2022\u2022\u2022";
    // The slash, plus, quote and é make the raw, JSON-escaped and percent-encoded forms differ, so
    // masking only the raw token would leave the others readable.
    const std::string token = R"(sk-Pr0j/Ab+Cd=Ef"é)";
    const std::string key = "AIza-Test/Key+1=2";
    // Holds the token in four forms: as sent, JSON-escaped, and percent-encoded with upper-case
    // and with lower-case hex digits.
    const std::string bearer_echo =
        "Authorization: Bearer " + token + "\r\n" + R"({"headers":{"Authorization":"Bearer sk-Pr0j\/Ab+Cd=Ef\"\u00e9"}})" +
        "\nretry: /?auth=Bearer%20sk-Pr0j%2FAb%2BCd%3DEf%22%C3%A9 or /?auth=sk-Pr0j%2fAb%2bCd%3dEf%22%c3%a9";
    // Only the credential is replaced; the word Bearer and its encoded space stay in place.
    const std::string bearer_masked = "Authorization: Bearer " + m + "\r\n" + R"({"headers":{"Authorization":"Bearer )" +
                                      m + R"("}})" + "\nretry: /?auth=Bearer%20" + m + " or /?auth=" + m;
    // Has to match the request exactly, since it is compared with what was received as well as
    // echoed. The language is en-US because run() passes none.
    const std::string google_target =
        "/speech-api/v2/recognize?client=chromium&lang=en-US&key=AIza-Test%2FKey%2B1%3D2&pFilter=0";
    const std::string default_key(asr::GOOGLE_API_KEY);
    struct Case {
        const char* name;
        Provider p;
        std::string token;       // OpenAI and Qwen
        std::string google_key;  // stored beside the settings; empty: the built-in key
        std::string body, want;
    };
    // The short token "ab" is masked where it stands alone but not inside "about" or "abc", and an
    // empty token masks nothing.
    const Case cases[] = {
        {"OpenAI", Provider::OpenAi, token, "", bearer_echo, bearer_masked},
        {"Qwen", Provider::Qwen, token, "", bearer_echo, bearer_masked},
        {"Google, stored key", Provider::Google, "", key,
         "Bad request: POST " + google_target + R"( {"key":"AIza-Test\/Key+1=2"})",
         "Bad request: POST /speech-api/v2/recognize?client=chromium&lang=en-US&key=" + m + "&pFilter=0 {\"key\":\"" + m +
             "\"}"},
        {"Google, built-in key", Provider::Google, "", "", "invalid key " + default_key, "invalid key " + m},
        {"a short token alone", Provider::OpenAi, "ab", "", "Bearer ab; about abc", "Bearer " + m + "; about abc"},
        {"an empty token", Provider::Qwen, "", "", "Bearer  (empty)", "Bearer  (empty)"},
    };
    for (const auto& c : cases) {
        auto settings = t.store.store("settings.json");
        // The store lives through all the rows, so a key left from an earlier row would otherwise
        // be used in place of the built-in one.
        if (c.google_key.empty()) settings->data.erase("googleApiKey");
        else settings->set("googleApiKey", c.google_key);
        peer.answer({.status = 400, .body = c.body, .content_type = "text/plain; charset=utf-8"});
        EXPECT_EQ(run(c.p, c.token), std::unexpected(AsrError::server(400, c.want))) << c.name;
    }
    // The echoes above are of what was sent.
    const auto seen = peer.seen();
    // Each row sends exactly one request, so the index in seen matches the row in cases. The
    // assertion stops the test before a missing entry could be indexed.
    ASSERT_EQ(seen.size(), std::size(cases));
    EXPECT_EQ(header(seen[0], "Authorization"), "Bearer " + token);
    EXPECT_EQ(seen[2].target, google_target);
    EXPECT_NE(seen[3].target.find("key=" + default_key + "&"), std::string::npos) << seen[3].target;
}

// --- what fails before or during sending ------------------------------------------------------

TEST_F(AsrHttp, LateHeadersAreATimeoutAndALate2xxBodyIsABadReply) {
    http.limit = 700ms;
    for (Provider p : {Provider::OpenAi, Provider::Qwen, Provider::Google}) {
        // The service waits 3 s against a limit of 0.7 s, so not even the status line arrives in
        // time.
        peer.answer({.body = "{}", .header_delay = 3s});
        EXPECT_EQ(run(p), std::unexpected(AsrError::of(Kind::Timeout))) << name_of(p);
    }
    // Here the status has arrived and only the body is late. OpenAI and Qwen then report a
    // malformed reply, while Google reports a network failure.
    const std::pair<Provider, AsrError> late_body[] = {
        {Provider::OpenAi, AsrError::bad_response("err.hint.json_text_field")},
        {Provider::Qwen, AsrError::bad_response("err.hint.json_output_text")},
        {Provider::Google, AsrError::of(Kind::Network)},
    };
    for (const auto& [p, want] : late_body) {
        peer.answer({.body = "{\"text\":\"partial", .stall_body = true});
        EXPECT_EQ(run(p), std::unexpected(want)) << name_of(p);
    }
    // A late body of an error status counts as empty.
    peer.answer({.status = 503, .body = "ASR_RESPONSE_HAVE_NO_WORDS", .stall_body = true});
    // The part that did arrive holds the no-words marker, so reading it would have given NoSpeech
    // instead of 503.
    EXPECT_EQ(run(Provider::OpenAi), std::unexpected(AsrError::server(503, "")));
}

TEST_F(AsrHttp, AClosedPortIsANetworkFailure) {
    // Finds a port with no listener: binding to port 0 lets the system choose a free one,
    // getsockname reads it back, and closing the socket leaves it unused, so a connection is
    // refused.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    const std::string origin = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
    auto wav = wav_of(1600);
    EXPECT_EQ(asr::transcribe(t.app(), Provider::OpenAi, origin, "t", "m", "", wav),
              std::unexpected(AsrError::of(Kind::Network)));
    // Replaces the host that SetUp stored, since Google does not look at the endpoint argument.
    t.store.store("settings.json")->set("googleHost", origin);
    EXPECT_EQ(asr::transcribe(t.app(), Provider::Google, "", "", "", "", wav),
              std::unexpected(AsrError::of(Kind::Network)));
}

TEST_F(AsrHttp, ATokenThatCannotBeAHeaderIsNeverSent) {
    // A line break in the token could end the header and begin another one. The string with a zero
    // byte needs its length, 7, spelled out, because construction from a plain literal would stop
    // after "abc".
    const std::string tokens[] = {"abc\r\nX-Injected: 1", "abc\ndef", std::string("abc\0def", 7), "\r"};
    for (Provider p : {Provider::OpenAi, Provider::Qwen})
        for (const auto& token : tokens)
            EXPECT_EQ(run(p, token), std::unexpected(AsrError::of(Kind::Network))) << name_of(p);
    // The same Network error would also come from a failed transfer; only the empty list shows
    // that nothing was sent.
    EXPECT_TRUE(peer.seen().empty());
}

TEST_F(AsrHttp, OnlyHttpAndHttpsReachTheNetwork) {
    namespace fs = std::filesystem;
    // The process id keeps test processes running at the same time out of each other's directory.
    const fs::path dir = fs::temp_directory_path() / ("wendrix-asr-" + std::to_string(::getpid()));
    fs::create_directories(dir / "audio");
    // Both files hold replies that would parse as success, so a client that opened file addresses
    // would return their text. The path audio/transcriptions is what gets added to an OpenAI
    // endpoint, while the Qwen address is used whole.
    std::ofstream(dir / "audio" / "transcriptions") << R"({"text":"read from disk"})";
    std::ofstream(dir / "qwen") << R"({"output":{"text":"read from disk"}})";
    auto wav = wav_of(1600);
    auto& app = t.app();
    EXPECT_EQ(asr::transcribe(app, Provider::OpenAi, "file://" + dir.string(), "t", "m", "", wav),
              std::unexpected(AsrError::of(Kind::Network)));
    EXPECT_EQ(asr::transcribe(app, Provider::Qwen, "file://" + (dir / "qwen").string(), "t", "m", "", wav),
              std::unexpected(AsrError::of(Kind::Network)));
    // No scheme: "localhost" parses as the scheme; an open port must still see nothing.
    const std::string no_scheme = "localhost:" + peer.origin().substr(peer.origin().rfind(':') + 1);
    for (Provider p : {Provider::OpenAi, Provider::Qwen})
        EXPECT_EQ(asr::transcribe(app, p, no_scheme + "/v1", "t", "m", "", wav),
                  std::unexpected(AsrError::of(Kind::Network)));
    EXPECT_TRUE(peer.seen().empty());
    fs::remove_all(dir);
}

TEST_F(AsrHttp, ChecksThatNeedNoNetworkComeFirst) {
    auto& app = t.app();
    const auto wav = wav_of(1600);
    struct Case { Provider p; std::string endpoint; std::vector<std::uint8_t> wav; AsrError want; };
    // An endpoint must have a host and a scheme once blanks and slashes are trimmed. At 16 kHz
    // 232000 samples are 14.5 s, so 232001 is one too many. At 0 Hz, counted as 1 Hz, 15 samples
    // last 15 s and are too long; 10 pass that check, but the encoder refuses the rate and returns
    // nothing, which gives the flac_empty hint.
    const Case cases[] = {
        {Provider::OpenAi, "", wav, AsrError::of(Kind::InvalidEndpoint)},
        {Provider::OpenAi, "/audio/transcriptions", wav, AsrError::of(Kind::InvalidEndpoint)},
        {Provider::OpenAi, "127.0.0.1/v1", wav, AsrError::of(Kind::InvalidEndpoint)},
        {Provider::Qwen, " // ", wav, AsrError::of(Kind::InvalidEndpoint)},
        {Provider::Qwen, "dashscope.example/api", wav, AsrError::of(Kind::InvalidEndpoint)},
        {Provider::Google, "", {1, 2, 3}, AsrError::bad_response("err.hint.wav_header")},
        {Provider::Google, "", wav_of(232001), AsrError::of(Kind::TooLong)},
        {Provider::Google, "", wav_of(15, 0), AsrError::of(Kind::TooLong)},  // 0 Hz counts as 1 Hz
        {Provider::Google, "", wav_of(10, 0), AsrError::bad_response("err.hint.flac_empty")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(asr::transcribe(app, c.p, c.endpoint, "t", "m", "", c.wav), std::unexpected(c.want))
            << name_of(c.p) << " " << c.endpoint;
    // A malformed Google host is a Network error, not InvalidEndpoint as for the other two
    // providers.
    t.store.store("settings.json")->set("googleHost", "http://a b");
    EXPECT_EQ(asr::transcribe(app, Provider::Google, "", "", "", "", wav), std::unexpected(AsrError::of(Kind::Network)));
    EXPECT_TRUE(peer.seen().empty());
}

// --- what is sent ---------------------------------------------------------------------------

TEST_F(AsrHttp, OpenAiSendsTheMultipartFormAndNothingElse) {
    peer.answer({.body = R"({"text":"ok"})"});
    const auto wav = wav_of(1600);
    auto& app = t.app();
    // This endpoint already ends in the path of the call, with a slash and blanks around it; the
    // next one has only the base and two slashes. Both must reach the same target, so the path is
    // added just where it is absent.
    ASSERT_EQ(asr::transcribe(app, Provider::OpenAi, "  " + peer.origin() + "/v1/audio/transcriptions/ ", "sk-1",
                              "whisper-1", " de\t", wav),
              Result("ok"));
    ASSERT_EQ(asr::transcribe(app, Provider::OpenAi, peer.origin() + "/v1//", "", "", "  ", wav), Result("ok"));

    auto seen = peer.seen();
    ASSERT_EQ(seen.size(), 2u);
    const auto& a = seen[0];
    EXPECT_EQ(a.method, "POST");
    EXPECT_EQ(a.target, "/v1/audio/transcriptions");
    // The exact set shows that the headers libcurl adds by itself, such as Accept, are held back.
    EXPECT_EQ(header_names(a), (std::set<std::string>{"Authorization", "Content-Length", "Content-Type", "Host"}));
    EXPECT_EQ(header(a, "Authorization"), "Bearer sk-1");
    EXPECT_TRUE(header(a, "Content-Type").starts_with("multipart/form-data; boundary=")) << header(a, "Content-Type");
    ASSERT_EQ(a.files.size(), 3u);
    const auto& file = a.files.find("file")->second;
    EXPECT_EQ(file.filename, "audio.wav");
    EXPECT_EQ(file.content_type, "audio/wav");
    EXPECT_EQ(file.content, std::string(wav.begin(), wav.end()));
    EXPECT_EQ(a.files.find("model")->second.content, "whisper-1");
    EXPECT_EQ(a.files.find("model")->second.content_type, "");
    EXPECT_EQ(a.files.find("model")->second.filename, "");
    EXPECT_EQ(a.files.find("language")->second.content, "de");
    EXPECT_EQ(a.files.find("language")->second.content_type, "");

    const auto& b = seen[1];
    EXPECT_EQ(b.target, "/v1/audio/transcriptions");
    // Only the start is compared, so it makes no difference whether the space after Bearer
    // survives when the token is empty.
    EXPECT_TRUE(header(b, "Authorization").starts_with("Bearer"));
    // A blank language leaves the part out altogether, while an empty model is still sent as an
    // empty part.
    EXPECT_EQ(b.files.count("language"), 0u);
    ASSERT_EQ(b.files.count("model"), 1u);
    EXPECT_EQ(b.files.find("model")->second.content, "");
}

TEST_F(AsrHttp, QwenPostsTheJsonBodyToTheWholeAddress) {
    peer.answer({.body = R"({"output":{"text":"ok"}})"});
    const auto wav = wav_of(1600);
    const std::string path = "/api/v1/services/aigc/multimodal-generation/generation";
    // The blanks and the last slash are trimmed and nothing is added, unlike with an OpenAI
    // endpoint.
    ASSERT_EQ(asr::transcribe(t.app(), Provider::Qwen, " " + peer.origin() + path + "/ ", "sk-q", "qwen-audio",
                              "ru", wav),
              Result("ok"));
    auto seen = peer.seen();
    ASSERT_EQ(seen.size(), 1u);
    const auto& s = seen[0];
    EXPECT_EQ(s.target, path);
    EXPECT_EQ(header_names(s),
              (std::set<std::string>{"Authorization", "Content-Length", "Content-Type", "Host", "X-DashScope-SSE"}));
    EXPECT_EQ(header(s, "Authorization"), "Bearer sk-q");
    EXPECT_EQ(header(s, "Content-Type"), "application/json");
    EXPECT_EQ(header(s, "X-DashScope-SSE"), "disable");
    EXPECT_EQ(s.body, asr::qwen_request_body("qwen-audio", wav));  // the language plays no part
}

TEST_F(AsrHttp, GoogleSendsFlacWithTheStoredKeyInTheQuery) {
    peer.answer({.body = "{\"result\":[]}"});
    const auto wav = wav_of(232000);  // exactly 14.5 s is still sent
    auto& app = t.app();
    // The endpoint, token and model play no part for Google: none of these "ignored" values may
    // show up in the request.
    ASSERT_EQ(asr::transcribe(app, Provider::Google, "ignored", "ignored", "ignored", " RU ", wav), Result(""));
    // Stored between two calls on the same app, to show that the key is read again for each
    // request.
    t.store.store("settings.json")->set("googleApiKey", "my key&x=1");
    ASSERT_EQ(asr::transcribe(app, Provider::Google, "", "", "", "pt-BR", wav_of(100)), Result(""));

    auto seen = peer.seen();
    ASSERT_EQ(seen.size(), 2u);
    const auto& a = seen[0];
    EXPECT_EQ(a.target, "/speech-api/v2/recognize?client=chromium&lang=ru-RU&key=" + std::string(asr::GOOGLE_API_KEY) +
                            "&pFilter=0");
    // There is no Authorization header; the key travels in the query alone.
    EXPECT_EQ(header_names(a), (std::set<std::string>{"Content-Length", "Content-Type", "Host"}));
    EXPECT_EQ(header(a, "Content-Type"), "audio/x-flac; rate=16000");
    auto decoded = testing_support::decode_flac(std::vector<std::uint8_t>(a.body.begin(), a.body.end()));
    EXPECT_TRUE(decoded.md5_ok);
    EXPECT_EQ(decoded.samples.size(), 232000u);
    // Encoding the decoded samples as WAV again must give the original bytes, which shows that no
    // sample was lost or changed on the way.
    EXPECT_EQ(recorder::encode_wav_i16(decoded.samples, 16000), wav);
    EXPECT_EQ(seen[1].target, "/speech-api/v2/recognize?client=chromium&lang=pt-BR&key=my+key%26x%3D1&pFilter=0");
}

// --- the connection test --------------------------------------------------------------------

class AsrConnectionTest : public AsrHttp {
protected:
    // Stores what the connection test will read, as test_connection receives only the app. The
    // token goes to the credential store, apart from the settings JSON.
    void use(const std::string& provider, const std::string& endpoint, const std::string& token = "tok") {
        settings::Settings s;
        s.provider = provider;
        s.endpoint = endpoint;
        s.model = "m";
        t.store.store("settings.json")->set("settings", settings::to_store_json(s));
        t.credentials.secret = token;
    }
    // The reply with its latency set to 0, so the rest compares exactly.
    std::string reply_json() {
        auto r = asr::test_connection(t.app());
        auto j = asr::to_json(r);
        // The latency varies from run to run, so only its type is checked before it is
        // overwritten.
        EXPECT_TRUE(j["latencyMs"].is_number_unsigned());
        j["latencyMs"] = 0;
        // Compact output that leaves letters outside ASCII unescaped; invalid UTF-8 is replaced
        // instead of making dump() throw.
        return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
};

TEST_F(AsrConnectionTest, WritesEachOutcomeAsExactJson) {
    use("google", "");
    peer.answer({.body = "{\"result\":[]}"});
    EXPECT_EQ(reply_json(), R"({"ok":true,"text":"","latencyMs":0,"error":null})");

    use("qwen", endpoint(Provider::Qwen));
    // No speech counts as a passed check even with status 400, because the service has shown that
    // it can be reached.
    peer.answer({.status = 400, .body = R"({"code":"ASR_RESPONSE_HAVE_NO_WORDS"})"});
    // The delimiter j is needed because the text contains a closing parenthesis followed by a
    // quote, which would end a plain raw string.
    EXPECT_EQ(reply_json(),
              R"j({"ok":true,"text":"(endpoint responds, no speech detected — this is normal for a silence test)",)j"
              R"j("latencyMs":0,"error":null})j");

    use("openai", endpoint(Provider::OpenAi));
    peer.answer({.body = R"({"text":"привет"})"});
    EXPECT_EQ(reply_json(), R"({"ok":true,"text":"привет","latencyMs":0,"error":null})");

    use("openai", "");
    EXPECT_EQ(reply_json(), R"({"ok":false,"text":null,"latencyMs":0,"error":"Invalid endpoint address"})");

    // "dashscope" is accepted as another name for Qwen, as in the provider setting.
    use("dashscope", endpoint(Provider::Qwen), "wrong");
    peer.answer({.status = 401, .body = "denied"});
    EXPECT_EQ(reply_json(),
              R"({"ok":false,"text":null,"latencyMs":0,"error":"401/403: authorization error — check the token in settings"})");

    // The fake service still gives the same 401, so only the language of the message changes.
    l10n::set_locale("ru");
    EXPECT_EQ(reply_json(),
              R"({"ok":false,"text":null,"latencyMs":0,"error":"401/403: ошибка авторизации — проверьте токен в настройках"})");
    // The fixture has no TearDown that would restore the language for tests outside it.
    l10n::set_locale("en");
}

// The page's text of a failed check: what the service echoed, with the token masked.
TEST_F(AsrConnectionTest, AnEchoedTokenIsMaskedInTheResult) {
    const std::string token = "sk-conn/Test+42";
    use("openai", endpoint(Provider::OpenAi), token);
    peer.answer({.status = 400,
                 .body = "Authorization: Bearer sk-conn/Test+42 | " R"({"auth":"Bearer sk-conn\/Test+42"})"
                         " | auth=Bearer+sk-conn%2FTest%2B42",
                 .content_type = "text/plain"});
    // The reply quotes the token raw, JSON-escaped and form-encoded, and each form turns into
    // bullets. The backslashes before the inner quotes come from the outer JSON, not from the
    // service.
    EXPECT_EQ(reply_json(),
              R"({"ok":false,"text":null,"latencyMs":0,"error":"Server error (HTTP 400): Authorization: Bearer ••• | )"
              R"({\"auth\":\"Bearer •••\"} | auth=Bearer+•••"})");
    EXPECT_EQ(header(peer.seen().at(0), "Authorization"), "Bearer " + token);
}

TEST_F(AsrConnectionTest, SendsTheStoredSettingsAndTheSilentRecording) {
    use("openai", endpoint(Provider::OpenAi), "");
    peer.answer({.body = R"({"text":""})"});
    auto r = asr::test_connection(t.app());
    // The latency is taken from the result itself, since no fixed number could be expected.
    EXPECT_EQ(r, (asr::TestResult{true, "", r.latency_ms, std::nullopt}));
    auto seen = peer.seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(header(seen[0], "Authorization").starts_with("Bearer"));
    const auto& file = seen[0].files.find("file")->second.content;
    EXPECT_EQ(file, [] {
        auto w = recorder::encode_wav_i16(std::vector<std::int16_t>(1600, 0), 16000);
        return std::string(w.begin(), w.end());
    }());
    // 44 bytes of WAV header and 1600 samples of 2 bytes each.
    EXPECT_EQ(file.size(), 3244u);
}

TEST_F(AsrConnectionTest, LocalGoesThroughTheOfflineRecogniserOnTheBlockingPool) {
    testing_support::ThreadRuntime pool;
    // The local recogniser works through the runtime's blocking pool, so the app is given one that
    // runs jobs on real threads.
    t.extra.runtime = &pool;
    use("Parakeet", "");
    EXPECT_EQ(reply_json(),
              R"({"ok":false,"text":null,"latencyMs":0,"error":"Failed to load the local speech model — its files may be incomplete or damaged"})")
        << "not registered: the job fails";
    // Registered only after the first check, so the same settings give two errors: a failed load
    // without the recogniser, then a missing model with it.
    t.app().manage(std::make_shared<local_asr::LocalAsr>("models/parakeet-tdt-0.6b-v3"));
    EXPECT_EQ(reply_json(),
              R"({"ok":false,"text":null,"latencyMs":0,"error":"Download the local model in Settings first"})");
    pool.join();
    EXPECT_TRUE(peer.seen().empty());
}

// --- reply text decoding --------------------------------------------------------------------

TEST(HttpBodyText, DecodesByCharsetAndReplacesBadBytes) {
    struct Case { const char* type; std::string body; const char* want; };
    // The rows fix the order of precedence: a byte-order mark beats the declared charset and is
    // removed, and a missing or unknown charset means UTF-8. Strings with zero bytes carry an
    // explicit length. Literals such as "\xFF" "b" are split because the b would otherwise be read
    // as another hex digit.
    const Case cases[] = {
        {"", "plain", "plain"},
        {"text/plain; charset=UTF-8", "\xD0\xB6", "ж"},
        {"text/plain; charset=\"koi8-r\"", "\xE6\xC6", "Фф"},
        {"text/html;charset=ISO-8859-1", "\x80\xE9", "€é"},  // Latin-1 on the web means windows-1252
        {"text/plain; charset=utf-16le", std::string("h\0i\0", 4), "hi"},
        {"text/plain; charset=no-such-charset", "\xD0\xB6", "ж"},
        {"text/plain", "\xEF\xBB\xBF" "bom", "bom"},
        {"text/plain; charset=windows-1251", std::string("\xFF\xFE" "h\0", 4), "h"},  // a byte-order mark wins
        {"", "a\xFF" "b", "a\uFFFD" "b"},
        {"", "\xE2\x82", "\uFFFD"},                  // cut-off sequence: one mark
        {"", "\xF0\x80\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},  // overlong: one mark per byte
        {"", "\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},  // surrogate
    };
    for (const auto& c : cases) {
        platform::HttpResponse r;
        r.content_type = c.type;
        r.body = c.body;
        EXPECT_EQ(platform::body_text(r), c.want) << c.type << " / " << c.body;
    }
}

}  // namespace
