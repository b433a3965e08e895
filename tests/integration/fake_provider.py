"""A transcription service on 127.0.0.1 for the window tests: answers every POST with one JSON
text and keeps what it was sent. With `echo`, it answers 400 with a body that echoes the
Authorization header as it stands, JSON-escaped and URL-encoded, as some services do."""
import http.server
import json
import threading
import urllib.parse


def echo_body(authorization):
    escaped = json.dumps({"auth": authorization}).replace("/", "\\/")
    return f"Authorization: {authorization} | {escaped} | auth={urllib.parse.quote(authorization, safe='')}"


class FakeProvider:
    def __init__(self, text, echo=False):
        self.requests = []
        owner = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                body = self.rfile.read(int(self.headers.get("Content-Length", 0)))
                owner.requests.append({"path": self.path,
                                       "authorization": self.headers.get("Authorization"),
                                       "size": len(body)})
                if echo:
                    answer = echo_body(self.headers.get("Authorization", "")).encode()
                    self.send_response(400)
                    self.send_header("Content-Type", "text/plain; charset=utf-8")
                else:
                    answer = json.dumps({"text": text}).encode()
                    self.send_response(200)
                    self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(answer)))
                self.end_headers()
                self.wfile.write(answer)

            def log_message(self, *_):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    @property
    def endpoint(self):
        return f"http://127.0.0.1:{self.server.server_address[1]}/v1"

    def close(self):
        self.server.shutdown()
        self.server.server_close()
