#pragma once
// HTTP client: one request in, one outcome out. Each call is independent: nothing (handle,
// connection, cookies) is kept from one request to the next.
#include <chrono>
#include <cstdint>
#include <expected>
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
};

enum class HttpFailure : std::uint8_t {
    Timeout,  // the time limit ran out
    Network,  // anything else: refused address, no connection, TLS, bad header value, …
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

class Http {
public:
    virtual ~Http() = default;
    // Blocks until the outcome is known. Safe to call from several threads at once.
    virtual HttpResult send(const HttpRequest& request) = 0;
};

// The body as text: decoded with the charset the Content-Type declares (UTF-8 when it
// declares none or one this system does not know), a byte-order mark taking precedence,
// undecodable bytes replaced by U+FFFD.
std::string body_text(const HttpResponse& response);

// The bytes as UTF-8, each maximal invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace platform
