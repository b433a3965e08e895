/*
 * Runs HTTP and HTTPS requests on libcurl, each blocking its caller until the transfer ends. Both
 * entry points first pass the address and headers through refusal, then set up a fresh easy handle
 * whose callbacks fill a struct on the caller's stack. send collects the reply in a Received and
 * returns it whole, while stream hands the head and then each piece of body to the caller's
 * functions through a Streaming. An abort by a callback reaches curl as an error, so the flags in
 * these structs are looked at before curl's result code is turned into a failure.
 */
#include "platform/linux/http_curl.h"
#include "util/text.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

namespace platform {
namespace {

std::string_view trim_ows(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    // curl hands over header lines with their line ending, so CR and LF go too; the blank line
    // that ends a header block becomes empty this way.
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

bool token_char(char c) {
    // isalnum is undefined for negative values, which a plain char above 0x7F can be, hence the
    // cast.
    return std::isalnum(static_cast<unsigned char>(c)) ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// A value holding CR, LF or NUL would split or cut the header line: refuse it whole.
bool header_ok(const HttpHeader& h) {
    // all_of is true for an empty range, so an empty name needs its own test.
    if (h.name.empty() || !std::all_of(h.name.begin(), h.name.end(), token_char)) return false;
    // The length 3 is given because the literal would otherwise end at its NUL and that character
    // would not be searched for.
    return h.value.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos;
}

// What the callbacks of one send share. The body never grows past max_body, and headers_done
// decides whether a later error fails the request or only its body.
struct Received {
    HttpResponse response;
    std::size_t max_body = 0;
    long block_status = 0;
    bool headers_done = false;
    bool too_large = false;
};

// curl calls this once for each complete header line. Returning anything but the full size would
// abort the transfer.
size_t on_header(char* data, size_t size, size_t n, void* user) {
    auto* r = static_cast<Received*>(user);
    std::string_view line(data, size * n);
    if (line.starts_with("HTTP/")) {
        // A new header block (an interim 1xx reply comes before the final one).
        r->response.headers.clear();
        r->headers_done = false;
        r->block_status = 0;
        auto sp = line.find(' ');
        if (sp != std::string_view::npos) {
            // In "HTTP/1.1 200 OK" the space is at 8, so the three characters from 9 give 200;
            // "HTTP/2 204" works the same way.
            auto code = line.substr(sp + 1, 3);
            std::from_chars(code.data(), code.data() + code.size(), r->block_status);
        }
    } else if (trim_ows(line).empty()) {
        // The blank line after an interim reply such as 100 does not count: if the connection then
        // fails, there is still no reply to return.
        if (r->block_status >= 200) r->headers_done = true;
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
        r->response.headers.emplace_back(std::string(trim_ows(line.substr(0, colon))),
                                         std::string(trim_ows(line.substr(colon + 1))));
    }
    return size * n;
}

size_t on_body(char* data, size_t size, size_t n, void* user) {
    auto* r = static_cast<Received*>(user);
    r->headers_done = true;
    // Past the cap the transfer stops here: nothing more is read or kept.
    if (size * n > r->max_body - r->response.body.size()) {
        // The subtraction above cannot wrap, as the body never exceeds the cap. With a cap of 10
        // and 8 bytes held, 3 more are refused (3 > 2) and 2 more still fit. The piece that goes
        // over is dropped whole.
        r->too_large = true;
        return CURL_WRITEFUNC_ERROR;
    }
    r->response.body.append(data, size * n);
    return size * n;
}

struct EasyDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct MimeDeleter {
    void operator()(curl_mime* m) const { curl_mime_free(m); }
};

HttpError failure(CURLcode rc, const char* errbuf) {
    HttpError e;
    e.kind = rc == CURLE_OPERATION_TIMEDOUT ? HttpFailure::Timeout : HttpFailure::Network;
    // curl does not fill the buffer for every error; the general text for the code stands in when
    // it is empty.
    e.message = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
    return e;
}


// State of one stream call. The pointers borrow the caller's functions, which outlive the blocking
// transfer. stopped means the caller ended it, not the network.
struct Streaming {
    CURL* curl;
    const std::function<bool(const HttpHead&)>* on_head;
    const std::function<bool(std::string_view)>* on_chunk;
    const std::function<bool()>* should_stop;
    std::vector<std::pair<std::string, std::string>> headers;  // of the latest header block
    bool head_sent = false;
    bool stopped = false;
};

// Runs once for a transfer, at the first body byte or, without a body, after the transfer ends. By
// then redirects and interim replies are over, so the status, length and headers are those of the
// final reply. Returns false when the caller wants no body.
bool deliver_head(Streaming& st) {
    st.head_sent = true;
    HttpHead head;
    long status = 0;
    curl_easy_getinfo(st.curl, CURLINFO_RESPONSE_CODE, &status);
    head.status = static_cast<std::uint16_t>(status);
    curl_off_t length = -1;
    // curl reports -1 for a length the server did not state; content_length is then left unset.
    if (curl_easy_getinfo(st.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0)
        head.content_length = static_cast<std::uint64_t>(length);
    head.headers = std::move(st.headers);
    if (!(*st.on_head)(head)) st.stopped = true;
    return !st.stopped;
}

// Keeps only the newest block, since each status line empties the list. The blank line at a
// block's end has no colon and falls through.
size_t on_stream_header(char* data, size_t size, size_t n, void* user) {
    auto* st = static_cast<Streaming*>(user);
    std::string_view line(data, size * n);
    if (line.starts_with("HTTP/")) {
        st->headers.clear();  // a redirect's or an interim reply's block is over
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
        st->headers.emplace_back(std::string(trim_ows(line.substr(0, colon))),
                                 std::string(trim_ows(line.substr(colon + 1))));
    }
    return size * n;
}

size_t on_stream_body(char* data, size_t size, size_t n, void* user) {
    auto* st = static_cast<Streaming*>(user);
    // The head always goes out before the first chunk; if on_head declines, on_chunk is not called
    // at all.
    if (!st->head_sent && !deliver_head(*st)) return CURL_WRITEFUNC_ERROR;
    if (!(*st->on_chunk)(std::string_view(data, size * n))) {
        st->stopped = true;
        return CURL_WRITEFUNC_ERROR;
    }
    return size * n;
}

// curl calls this regularly even while no data arrives, so a stop request is noticed during a
// stalled transfer too. A non-zero return aborts it.
int on_stream_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* st = static_cast<Streaming*>(user);
    // The caller may leave should_stop empty, and calling an empty std::function throws.
    if (*st->should_stop && (*st->should_stop)()) {
        st->stopped = true;
        return 1;
    }
    return 0;
}

// Why a request is not sent at all, if it is not.
std::optional<HttpError> refusal(const std::string& url, const std::vector<HttpHeader>& headers) {
    // Without a scheme curl would guess http:// for "host:port/path" and send the request,
    // credentials included, in the clear.
    const std::string scheme = util::ascii_lower(url.substr(0, 8));
    if (!scheme.starts_with("http://") && !scheme.starts_with("https://"))
        return HttpError{HttpFailure::Network, "only http:// and https:// addresses are fetched"};
    for (const auto& h : headers)
        if (!header_ok(h))
            return HttpError{HttpFailure::Network,
                             "header " + h.name + " cannot be sent: its value holds a line break or NUL"};
    return std::nullopt;
}

class CurlHttp final : public Http {
public:
    // Returns an error only when no final header block arrived. Once one has, the reply is
    // returned with its status and headers, and a later failure goes into body_error beside the
    // part of the body already received. Redirects are not followed here: a 302 comes back as the
    // reply.
    HttpResult send(const HttpRequest& req) override {
        if (auto refused = refusal(req.url, req.headers)) return std::unexpected(*refused);

        std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
        if (!easy) return std::unexpected(HttpError{HttpFailure::Network, "could not create an HTTP handle"});
        CURL* c = easy.get();
        char errbuf[CURL_ERROR_SIZE] = {};
        Received got;
        got.max_body = req.max_body;

        curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
        curl_easy_setopt(c, CURLOPT_URL, req.url.c_str());
        // curl would otherwise read file:// and friends and hand back their contents.
        curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        // Keeps curl from using signals for its timeouts, which would disturb a program with
        // several threads.
        curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(req.timeout.count()));
        curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
        curl_easy_setopt(c, CURLOPT_HEADERDATA, &got);
        curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
        curl_easy_setopt(c, CURLOPT_WRITEDATA, &got);

        auto has = [&](std::string_view name) {
            return std::any_of(req.headers.begin(), req.headers.end(),
                               [&](const HttpHeader& h) { return util::iequals_ascii(h.name, name); });
        };
        curl_slist* list = nullptr;
        bool sensitive = false;
        for (const auto& h : req.headers) {
            // "Name;" is curl's way to send a header with an empty value.
            std::string line = h.value.empty() ? h.name + ";" : h.name + ": " + h.value;
            // curl copies the string, so line may go out of scope at each turn.
            list = curl_slist_append(list, line.c_str());
            sensitive = sensitive || h.sensitive;
        }
        // Without these curl waits up to a second for "100 Continue" before a large body,
        // and adds "Accept: */*" to every request.
        if (!has("Expect")) list = curl_slist_append(list, "Expect:");
        if (!has("Accept")) list = curl_slist_append(list, "Accept:");
        // For a form curl must write this header itself, as it holds the boundary it chose between
        // the parts.
        if (req.form.empty() && !has("Content-Type")) list = curl_slist_append(list, "Content-Type:");
        // Takes ownership once the list is complete. curl only keeps the pointer, so the list has
        // to live until the transfer is over.
        std::unique_ptr<curl_slist, ListDeleter> headers(list);
        curl_easy_setopt(c, CURLOPT_HTTPHEADER, list);
        // HTTP/1.1 keeps credentials out of HTTP/2's header compression table.
        if (sensitive) curl_easy_setopt(c, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));

        std::unique_ptr<curl_mime, MimeDeleter> mime;
        if (!req.form.empty()) {
            mime.reset(curl_mime_init(c));
            for (const auto& p : req.form) {
                curl_mimepart* part = curl_mime_addpart(mime.get());
                curl_mime_name(part, p.name.c_str());
                // The data is copied with an explicit size, so NUL bytes in an upload survive.
                curl_mime_data(part, p.data.data(), p.data.size());
                if (!p.filename.empty()) curl_mime_filename(part, p.filename.c_str());
                if (!p.content_type.empty()) curl_mime_type(part, p.content_type.c_str());
            }
            curl_easy_setopt(c, CURLOPT_MIMEPOST, mime.get());
        } else if (req.method == "POST" || !req.body.empty()) {
            // The size is given so that curl does not measure the body with strlen and cut it at a
            // NUL. The body itself is not copied: req.body must stay unchanged until
            // curl_easy_perform returns.
            curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
            curl_easy_setopt(c, CURLOPT_POSTFIELDS, req.body.data());
        }
        // Setting post fields or a form turns the request into a POST, so any other method is
        // written over it: a PUT with a body, or a GET with one, gets its own name back here. A
        // plain POST needs nothing more.
        if (req.method == "GET" && req.form.empty() && req.body.empty())
            curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
        else if (req.method != "POST")
            curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, req.method.c_str());

        CURLcode rc = curl_easy_perform(c);
        if (rc != CURLE_OK && !got.headers_done) return std::unexpected(failure(rc, errbuf));

        long status = 0;
        curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
        got.response.status = static_cast<std::uint16_t>(status);
        char* type = nullptr;
        // The string belongs to the handle and is copied before the handle is freed.
        if (curl_easy_getinfo(c, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type) got.response.content_type = type;
        // Tested before rc, because the abort in on_body also shows up there, as a plain write
        // error.
        if (got.too_large)
            got.response.body_error = HttpError{HttpFailure::TooLarge, "the reply body is larger than " +
                                                                           std::to_string(req.max_body) + " bytes"};
        else if (rc != CURLE_OK) got.response.body_error = failure(rc, errbuf);
        // A member is not moved implicitly on return; without the move the whole body would be
        // copied.
        return std::move(got.response);
    }

    // Returns HttpStreamEnd{true} when one of the caller's functions ended the transfer and
    // {false} when it ran to its end. Redirects are followed here, unlike in send, and an HTTP
    // error status is no failure: on_head gets it and decides.
    std::expected<HttpStreamEnd, HttpError> stream(const HttpStreamRequest& req,
                                                   const std::function<bool(const HttpHead&)>& on_head,
                                                   const std::function<bool(std::string_view)>& on_chunk) override {
        if (auto refused = refusal(req.url, req.headers)) return std::unexpected(*refused);
        std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
        if (!easy) return std::unexpected(HttpError{HttpFailure::Network, "could not create an HTTP handle"});
        CURL* c = easy.get();
        char errbuf[CURL_ERROR_SIZE] = {};
        Streaming st{c, &on_head, &on_chunk, &req.should_stop, {}, false, false};

        curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
        curl_easy_setopt(c, CURLOPT_URL, req.url.c_str());
        curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
        curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
        // This limits only the connection phase; a long download is bounded by the two optional
        // limits below, if they are set.
        curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(req.connect_timeout.count()));
        if (req.total_timeout) curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(req.total_timeout->count()));
        if (req.idle_timeout) {
            // Fewer than 1 byte per second over the whole idle time ends the transfer, which
            // failure reports as a Timeout.
            curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
            // curl counts whole seconds, so the time is rounded up: 1500 ms gives 2499 / 1000 = 2,
            // and 1000 ms stays 1. The minimum of 1 matters because 0 would turn the check off.
            curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME,
                             std::max(1L, static_cast<long>((req.idle_timeout->count() + 999) / 1000)));
        }
        curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_stream_header);
        curl_easy_setopt(c, CURLOPT_HEADERDATA, &st);
        curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_stream_body);
        curl_easy_setopt(c, CURLOPT_WRITEDATA, &st);
        // Progress calls are off by default; without this on_stream_progress would not run and
        // should_stop would go unasked.
        curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_stream_progress);
        curl_easy_setopt(c, CURLOPT_XFERINFODATA, &st);
        curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
        curl_slist* list = nullptr;
        for (const auto& h : req.headers) {
            std::string line = h.value.empty() ? h.name + ";" : h.name + ": " + h.value;
            list = curl_slist_append(list, line.c_str());
        }
        list = curl_slist_append(list, "Accept:");
        std::unique_ptr<curl_slist, ListDeleter> headers(list);
        curl_easy_setopt(c, CURLOPT_HTTPHEADER, list);

        const CURLcode rc = curl_easy_perform(c);
        // Comes before the test of rc, which holds an error whenever a callback stopped the
        // transfer.
        if (st.stopped) return HttpStreamEnd{true};
        // A body cut short of its stated length ends like any other: the caller compares
        // what it got with the length it was told.
        if (rc != CURLE_OK && !(rc == CURLE_PARTIAL_FILE && st.head_sent)) return std::unexpected(failure(rc, errbuf));
        // A reply without a body: its head still counts.
        if (!st.head_sent && !deliver_head(st)) return HttpStreamEnd{true};
        return HttpStreamEnd{false};
    }
};

}  // namespace

// curl's global setup has to come before the first handle and should run once in the process,
// however many clients are made and from whichever threads.
std::unique_ptr<Http> make_curl_http() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    return std::make_unique<CurlHttp>();
}

}  // namespace platform
