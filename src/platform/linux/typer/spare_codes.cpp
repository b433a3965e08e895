// Binding characters to the spare key codes on the server, and emptying them again.
#include "platform/linux/typer/leftovers.h"
#include "platform/linux/typer/mapping_write.h"
#include "platform/linux/typer/service.h"
#include "platform/linux/x_errors.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace platform::xtest {
namespace {

using namespace std::chrono_literals;

// Bindings stay this long after the last key, for the next insertion to reuse.
constexpr auto kIdleRestore = 500ms;

}  // namespace

bool XTestKeyboardService::rebind(std::span<const sk::Sym> upcoming, const XkbStateRec& state, Stop& stop) {
    auto changes = spare_->plan(upcoming);
    if (changes.empty()) return true;
    const bool unread = std::any_of(changes.begin(), changes.end(), [&](const sk::Change& c) {
        return c.from != sk::kNone && spare_->pending(c.slot);
    });
    if (unread) {
        // A wait for a window may be long: nothing of the person's is held over it. Their keys
        // go straight on meanwhile; the change waits until those are up, and holds them again.
        persons_->release();
        if ((stop = wait_until_read(last_key_)) || (stop = hands_free_and_held())) return false;
    }
    // The window manager reads our last change before the next one (window_manager.h). The
    // person's keyboards stay held over this short wait: a key of theirs let through now would
    // reach it behind the notices of the change below, too late.
    wm_.caught_up(d_, kWindowManagerLimit);
    spare_->apply(changes);
    std::vector<std::uint8_t> codes;
    for (const auto& c : changes) codes.push_back(c.slot.code);
    write_rows(d_, codes, false);
    XSync(d_, False);
    ++sent_;
    // A window that lists the ping is a toolkit's that handles its events in order (GTK, Qt):
    // the change comes before the keys sent after it, and a later change waits for those keys
    // before it touches their slots. Tk (it answers without listing) reads a key's text as soon
    // as the key reaches it but applies a mapping change only when it handles it: no key goes
    // out before such a window has handled this one.
    if (!text_target_.lists_ping) {
        persons_->release();
        note_window(text_target_);
        if ((stop = wait_until_read(Clock::now()))) return false;
    }
    if (verify(changes, state) || spare_->levels() == 1) return true;
    // The keyboard does not give the upper levels of a spare key: fewer keysyms per key code.
    spare_->set_levels(spare_->levels() > 2 ? 2 : 1);
    write_rows(d_, spare_->codes(), true);
    return rebind(upcoming, state, stop);
}

// Whether each changed slot types its keysym now, read back from the server.
bool XTestKeyboardService::verify(const std::vector<sk::Change>& changes, const XkbStateRec& state) {
    XkbDescPtr xkb = XkbGetMap(d_, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd);
    if (!xkb) return false;
    bool ok = true;
    for (const auto& c : changes)
        ok = ok && typed_sym(xkb, c.slot.code, state.group, level_mods(c.slot.level)) == c.to;
    XkbFreeKeyboard(xkb, 0, True);
    return ok;
}

// Each key code types its plain level without Shift and its Shift level with it (and the two
// levels with AltGr, where it holds four), in every group. All of them in one request
// (mapping_write.h): a window rebuilds its keymap per request.
void XTestKeyboardService::write_rows(Display* d, std::vector<std::uint8_t> codes, bool empty) {
    std::vector<mapping_write::Row> rows;
    const bool four = spare_ && spare_->levels() == 4;
    for (std::uint8_t code : codes) {
        if (empty || !spare_) {
            rows.push_back({code});
            continue;
        }
        auto at = [&](int level) -> KeySym { return spare_->row_entry(code, level); };
        constexpr KeySym none = NoSymbol;
        rows.push_back({code, at(0), at(1), four ? at(2) : none, four ? at(3) : none});
    }
    mapping_write::write(d, std::move(rows), per_, four ? level3_mods_ : 0u,
                         d == d_ && persons_ ? persons_->apart() : std::vector<int>{});
    if (d == d_ && spare_) {
        std::vector<leftovers::Binding> bound;
        for (std::uint8_t code : spare_->codes()) {
            const KeySym plain = empty ? NoSymbol : spare_->row_entry(code, 0);
            if (plain != NoSymbol) bound.push_back({code, plain, spare_->row_entry(code, 1)});
        }
        leftovers::record(d, bound);
    }
}

// Empties the spare key codes; with `state_too`, also puts back the layout group and Caps Lock
// of an insertion that is still under way.
void XTestKeyboardService::put_back(Display* d, bool state_too) {
    if (pool_ready_) {
        if (d == d_ && spare_) {
            write_rows(d, spare_->codes(), true);
            spare_->clear();
        } else {
            write_rows(d, pool_, true);
            leftovers::record(d, {});
        }
    }
    if (state_too) {
        XkbLockGroup(d, XkbUseCoreKbd, static_cast<unsigned>(saved_group_.load()));
        if (saved_caps_) XkbLockModifiers(d, XkbUseCoreKbd, LockMask, LockMask);
    }
    XSync(d, False);
}

// Empties the spare key codes once our keys have been idle for kIdleRestore and the windows
// have read them. Sleeps while nothing is bound. It waits for the windows on a connection of
// its own, without the lock: the next text never waits on a window that is slow to answer.
void XTestKeyboardService::start() {
    {
        std::lock_guard wake(wake_mu_);
        started_ = true;
    }
    wake_.notify_all();
}

void XTestKeyboardService::restore_when_idle() {
    {
        // No Xlib call from this thread while the shell opens its display (Xlib's set-up is
        // not thread-safe): only once the app has started, or a text has been typed.
        std::unique_lock wake(wake_mu_);
        wake_.wait(wake, [this] { return stopping() || started_ || typed_ != restored_; });
        if (stopping()) return;
    }
    Display* own = XOpenDisplay(nullptr);
    if (own) x_errors::adopt(own);
    std::optional<ReadWait> reads;
    if (own) reads.emplace(own);
    {
        // Whatever a process of ours that died left bound is taken back at the start.
        std::lock_guard lock(mu_);
        if (own && !stopping()) (void)open();
    }
    std::unique_lock wake(wake_mu_);
    while (!stopping()) {
        if (typed_ == restored_) {
            wake_.wait(wake);
            continue;
        }
        const auto seen = typed_;
        wake_.wait_for(wake, kIdleRestore);
        wake.unlock();
        const bool done = reads && restore_once(*reads);
        wake.lock();
        if (done) restored_ = seen;
    }
    wake.unlock();
    reads.reset();
    if (own) {
        x_errors::forget(own);
        XCloseDisplay(own);
    }
}

// One try: true once the codes are empty.
bool XTestKeyboardService::restore_once(ReadWait& reads) {
    std::vector<Target> asked;
    Clock::time_point since;
    std::uint64_t sent = 0;
    {
        std::unique_lock lock(mu_, std::defer_lock);
        if (stopping() || !lock.try_lock_for(kIdleRestore) || !d_) return false;
        if (Clock::now() - last_key_ < kIdleRestore) return false;
        if (!spare_->any_pending()) {
            put_back(d_, false);
            take_events();
            return true;
        }
        asked = unread_;
        since = last_key_;
        sent = sent_;
    }
    // A window that stopped answering keeps the codes bound: they are tried again later.
    if (reads.wait(asked, since, stopping_, [](Window) {}).outcome != ReadWait::Outcome::Read) return false;
    std::unique_lock lock(mu_, std::defer_lock);
    if (stopping() || !lock.try_lock_for(kIdleRestore)) return false;
    // Typing went on meanwhile: its keys are not known to be read.
    if (sent_ != sent) return false;
    unread_.clear();
    spare_->settle();
    put_back(d_, false);
    take_events();
    return true;
}

}  // namespace platform::xtest
