#pragma once
// A plain Xlib window of the test's own, read on a thread of its own: it decodes each key as an
// Xlib client does (with the keymap it holds when it reads the key), counts the keys that came
// with Control, and answers _NET_WM_PING the way one toolkit or another does, or not at all.
// Small enough to show what GTK and Qt windows do without either.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/sample_texts.h"

namespace testing_support {

class XTargetWindow {
public:
    // How the window answers a ping: GTK sends it to the root with SubstructureNotify, Qt with
    // StructureNotify (both with SubstructureRedirect); some windows never answer.
    enum class Pong { Gtk, Qt, Never };
    struct Options {
        bool lists_ping = true;
        Pong pong = Pong::Gtk;
        // Stops reading its events for `stall_for` every `stall_every` (0: never), from
        // `stall_from` after it is made on.
        std::chrono::milliseconds stall_every{0}, stall_for{0}, stall_from{0};
        // Closes at any WM_PROTOCOLS message, as xterm does (it takes one for WM_DELETE_WINDOW).
        bool closes_on_any_protocol = false;
        // With more than 0: the stalls are timed from its answer to this many pings, not from its
        // making (a busy machine may be slow to ask it).
        int stall_after_pongs = 0;
    };

    explicit XTargetWindow(Options options) : options_(options), d_(XOpenDisplay(nullptr)) {
        if (!d_) return;
        protocols_ = XInternAtom(d_, "WM_PROTOCOLS", False);
        ping_ = XInternAtom(d_, "_NET_WM_PING", False);
        w_ = XCreateSimpleWindow(d_, DefaultRootWindow(d_), 0, 0, 200, 100, 0, 0, 0);
        Atom protocols[2] = {XInternAtom(d_, "WM_DELETE_WINDOW", False), XInternAtom(d_, "_NET_WM_PING", False)};
        XSetWMProtocols(d_, w_, protocols, options.lists_ping ? 2 : 1);
        XSelectInput(d_, w_, KeyPressMask | StructureNotifyMask);
        XMapWindow(d_, w_);
        XEvent ev;
        do XWindowEvent(d_, w_, StructureNotifyMask, &ev);
        while (ev.type != MapNotify);
        XSync(d_, False);
        thread_ = std::thread([this] { run(); });
    }
    ~XTargetWindow() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (d_) XCloseDisplay(d_);
    }
    XTargetWindow(const XTargetWindow&) = delete;
    XTargetWindow& operator=(const XTargetWindow&) = delete;

    Window window() const { return w_; }

    // Gives it the keyboard focus, through `d` (another connection of the test's).
    void focus(Display* d) {
        XSetInputFocus(d, w_, RevertToPointerRoot, CurrentTime);
        XSync(d, False);
    }
    // Destroys the window; the thread goes on reading what is left.
    void destroy() {
        std::lock_guard lock(mu_);
        XDestroyWindow(d_, w_);
        XSync(d_, False);
    }

    std::string text() {
        std::lock_guard lock(mu_);
        return text_;
    }
    // The text once the window has read every key the server sent it until now (a round trip
    // on its connection brings them), stalled or not.
    std::string text_so_far() {
        std::lock_guard lock(mu_);
        XSync(d_, False);
        read_events();
        return text_;
    }
    // Key presses that arrived with Control held.
    int with_control() {
        std::lock_guard lock(mu_);
        return with_control_;
    }
    int pings() {
        std::lock_guard lock(mu_);
        return pings_;
    }
    // WM_PROTOCOLS messages of any protocol, the pings among them.
    int protocol_messages() {
        std::lock_guard lock(mu_);
        return protocol_messages_;
    }
    bool closed() {
        std::lock_guard lock(mu_);
        return closed_;
    }
    void clear() {
        std::lock_guard lock(mu_);
        text_.clear();
        with_control_ = 0;
    }
    // The text once it equals `want`, or the last one when `limit` passes first.
    std::string wait_text(const std::string& want, std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            std::string now = text();
            if (now == want || std::chrono::steady_clock::now() > end) return now;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

private:
    // Latin-1 and Unicode keysyms, Return and Tab: what the typer sends on a us keymap. The
    // caller holds mu_, as for everything on the connection.
    void take(XKeyEvent& key) {
        char buf[16];
        KeySym sym = NoSymbol;
        XLookupString(&key, buf, sizeof buf, &sym, nullptr);
        if (key.state & ControlMask) ++with_control_;
        if (sym == XK_Return) text_ += '\n';
        else if (sym == XK_Tab) text_ += '\t';
        else if (sym >= 0x20 && sym <= 0xFF) append_utf8(text_, sym);
        else if ((sym & 0xFF000000) == 0x01000000) append_utf8(text_, sym & 0x00FFFFFF);
    }

    void answer(XClientMessageEvent msg) {
        ++pings_;
        if (options_.stall_after_pongs > 0 && pings_ == options_.stall_after_pongs)
            stall_start_ = std::chrono::steady_clock::now();
        if (options_.pong == Pong::Never) return;
        const Window root = DefaultRootWindow(d_);
        msg.window = root;
        const long mask = (options_.pong == Pong::Qt ? StructureNotifyMask : SubstructureNotifyMask) |
                          SubstructureRedirectMask;
        XSendEvent(d_, root, False, mask, reinterpret_cast<XEvent*>(&msg));
        XFlush(d_);
    }

    // The caller holds mu_.
    void read_events() {
        while (XPending(d_)) {
            XEvent ev;
            XNextEvent(d_, &ev);
            if (ev.type == MappingNotify) XRefreshKeyboardMapping(&ev.xmapping);
            if (ev.type == KeyPress) take(ev.xkey);
            if (ev.type != ClientMessage || ev.xclient.message_type != protocols_) continue;
            ++protocol_messages_;
            if (options_.closes_on_any_protocol && !closed_) {
                XDestroyWindow(d_, w_);
                XFlush(d_);
                closed_ = true;
            }
            if (static_cast<Atom>(ev.xclient.data.l[0]) == ping_) answer(ev.xclient);
        }
    }

    void run() {
        if (options_.stall_after_pongs == 0) {
            std::lock_guard lock(mu_);
            stall_start_ = std::chrono::steady_clock::now();
        }
        while (!stop_) {
            std::optional<std::chrono::steady_clock::time_point> stall_start;
            {
                std::lock_guard lock(mu_);
                stall_start = stall_start_;
            }
            if (options_.stall_every.count() > 0 && stall_start) {
                const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(
                                       std::chrono::steady_clock::now() - *stall_start) - options_.stall_from;
                const auto phase = since % options_.stall_every;
                if (since.count() >= 0 && phase < options_.stall_for) {
                    // In small steps: the window may be closed meanwhile.
                    std::this_thread::sleep_for(std::min(options_.stall_for - phase, std::chrono::milliseconds(20)));
                    continue;
                }
            }
            {
                std::lock_guard lock(mu_);
                read_events();
            }
            pollfd p{ConnectionNumber(d_), POLLIN, 0};
            poll(&p, 1, 5);
        }
    }

    Options options_;
    Display* d_;
    Window w_ = None;
    Atom protocols_ = None, ping_ = None;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::mutex mu_;  // the connection and the counts
    std::string text_;
    int with_control_ = 0, pings_ = 0, protocol_messages_ = 0;
    bool closed_ = false;
    std::optional<std::chrono::steady_clock::time_point> stall_start_;
};

}  // namespace testing_support
