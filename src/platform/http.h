#pragma once
// HTTP client: one request in, one outcome out. Each call is independent: nothing (handle,
// connection, cookies) is kept from one request to the next.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

struct HttpHeader {
    std::string name;
    std::string value;
    // Credentials: never logged, never put into a header compression table.
    bool sensitive = false;
};

// Far above any answer a request of this system expects; streamed bodies have no such cap.
inline constexpr std::size_t kMaxReplyBody = 16 * 1024 * 1024;

// One part of a multipart/form-data body.
struct HttpFormPart {
    std::string name;
    std::string data;          // bytes
    std::string filename;      // empty: no filename parameter
    std::string content_type;  // empty: no Content-Type line in the part
};

struct HttpRequest {
    std::string method = "POST";
    std::string url;  // absolute; only http and https are fetched
    std::vector<HttpHeader> headers;
    std::string body;  // bytes; ignored when `form` has parts
    // When not empty the body is this form; the client picks the boundary and sets the
    // Content-Type header.
    std::vector<HttpFormPart> form;
    // Covers connecting, sending and receiving the whole reply.
    std::chrono::milliseconds timeout{60000};
    // A body longer than this is not read on: the reply ends with `body_error` TooLarge.
    std::size_t max_body = kMaxReplyBody;
};

enum class HttpFailure : std::uint8_t {
    Timeout,   // the time limit ran out
    Network,   // anything else: refused address, no connection, TLS, bad header value, …
    TooLarge,  // the body went past the request's `max_body`; the rest was not read
};

struct HttpError {
    HttpFailure kind = HttpFailure::Network;
    std::string message;  // the client's own words; may name the host, never a credential
};

struct HttpResponse {
    std::uint16_t status = 0;
    std::vector<std::pair<std::string, std::string>> headers;  // of the final reply, in order
    std::string content_type;  // empty when the reply declares none
    std::string body;          // bytes received
    // Set when the status and headers arrived but the body did not arrive whole (the time
    // limit ran out while it was arriving, the connection broke): `body` is then partial.
    std::optional<HttpError> body_error;
};

// A complete or partial reply, or a failure before the reply's headers were complete.
using HttpResult = std::expected<HttpResponse, HttpError>;

// A GET whose body is handed over chunk by chunk as it arrives, never held whole.
struct HttpStreamRequest {
    std::string url;  // absolute; only http and https are fetched; redirects are followed
    std::vector<HttpHeader> headers;
    std::chrono::milliseconds connect_timeout{30000};
    std::optional<std::chrono::milliseconds> total_timeout;  // none: no limit
    // A transfer that receives nothing for this long fails as a timeout; none: no limit.
    std::optional<std::chrono::milliseconds> idle_timeout;
    // Polled while waiting for data too (about every 100 ms); true stops the transfer.
    std::function<bool()> should_stop;
};

// The final reply's head.
struct HttpHead {
    std::uint16_t status = 0;
    std::optional<std::uint64_t> content_length;  // of this reply's body
    std::vector<std::pair<std::string, std::string>> headers;
    // The first value of a header, matched without regard to case.
    std::optional<std::string> header(std::string_view name) const;
};

struct HttpStreamEnd {
    bool stopped = false;  // a callback or should_stop ended the transfer early
};

class Http {
public:
    virtual ~Http() = default;
    // Blocks until the outcome is known. Safe to call from several threads at once.
    virtual HttpResult send(const HttpRequest& request) = 0;
    // Calls `on_head` once with the final reply's head (before any chunk), then `on_chunk`
    // per piece of the body; either returning false stops the transfer. An error after the
    // head was delivered is a failure of the body.
    virtual std::expected<HttpStreamEnd, HttpError> stream(
        const HttpStreamRequest& request, const std::function<bool(const HttpHead&)>& on_head,
        const std::function<bool(std::string_view)>& on_chunk) {
        (void)request, (void)on_head, (void)on_chunk;
        return std::unexpected(HttpError{HttpFailure::Network, "streaming is not supported"});
    }
};

// The body as text: decoded with the charset the Content-Type declares (UTF-8 when it
// declares none or one this system does not know), a byte-order mark taking precedence,
// undecodable bytes replaced by U+FFFD.
std::string body_text(const HttpResponse& response);

// The bytes as UTF-8, each maximal invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace platform
