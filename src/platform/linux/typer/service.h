#pragma once
// The XTEST typer's parts, shared by its files: the service that owns the X connection and the
// spare key codes, and what its parts pass between them. Only keyboard_xtest.h is public.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/keyboard.h"
#include "platform/linux/typer/focus_moves.h"
#include "platform/linux/typer/person_keys.h"
#include "platform/linux/typer/spare_keys.h"
#include "platform/linux/typer/window_read.h"

namespace platform::xtest {

namespace sk = spare_keys;

// How often a wait looks again (keys held by the user, a window's pong).
inline constexpr auto kPoll = std::chrono::milliseconds(5);

// What a key types in a group with these modifiers, by its key type.
KeySym typed_sym(XkbDescPtr xkb, int kc, int group, unsigned mods);

struct Key {
    KeyCode code = 0;
    int group = -1;  // the layout group to lock for it; -1: any
    bool shift = false;
    bool level3 = false;  // with the third-level modifier (AltGr)
};

// Why a text stopped before its end; empty while it goes on.
struct Stop {
    std::string why;
    explicit operator bool() const { return !why.empty(); }
};

class XTestKeyboardService final : public KeyboardService {
public:
    XTestKeyboardService() : restorer_([this] { restore_when_idle(); }) {}
    ~XTestKeyboardService() override;

    std::expected<std::unique_ptr<Keyboard>, std::string> create() override;
    std::expected<void, TypeError> type(std::string_view utf8);

    void start() override;
    void stop() override;

private:
    std::expected<void, std::string> open();
    // Types `syms`; the number of them that went out.
    std::size_t type_locked(const std::vector<KeySym>& syms, Stop& stop);
    void read_keyboard(const XkbStateRec& state);
    Stop wait_hands_free();
    Stop hands_free_and_held();
    Stop before_key();
    Stop focus_stays();
    std::size_t reached(std::size_t sent) const;
    Stop keyboard_free();
    Stop grab_passes();
    void follow_person();
    void let_up_stuck_keys();
    void watch(Window w);
    bool rebind(std::span<const sk::Sym> upcoming, const XkbStateRec& state, Stop& stop);
    bool verify(const std::vector<sk::Change>& changes, const XkbStateRec& state);
    void write_rows(Display* d, std::vector<std::uint8_t> codes, bool empty);
    void press(const Key& k);
    // The modifiers that type a spare slot's level, and the key that sends it.
    unsigned level_mods(int level) const;
    Key slot_key(const sk::Slot& slot) const;
    void note_window(const Target& t);
    Target target_of(Window w);
    Stop wait_until_read(Clock::time_point since);
    void take_events();
    void put_back(Display* d, bool state_too);
    void restore_when_idle();
    bool restore_once(ReadWait& reads);
    bool stopping() const { return stopping_.load(); }

    std::timed_mutex mu_;  // everything below that is not atomic
    std::atomic<bool> stopping_{false};
    Display* d_ = nullptr;
    Window root_ = None;
    Atom ping_ = None;
    int min_ = 0, max_ = 0, per_ = 1;
    KeyCode shift_ = 0;
    // The key that gives the third level (AltGr), and the real modifiers it sets: with them a
    // spare key code holds four keysyms instead of two.
    KeyCode level3_ = 0;
    unsigned level3_mods_ = 0;
    std::unordered_map<KeySym, Key> direct_;
    std::optional<sk::Table> spare_;
    std::vector<Target> unread_;  // windows that may not have read all our keys yet
    Window focus_ = None;         // the focus as last seen, and the window it belongs to
    Window focus_window_ = None;
    Target text_target_;          // the window the text goes to
    Window watched_ = None;       // the text's window, watched for grabs of the keyboard
    bool grab_seen_ = false;      // another client took hold of the keyboard since the last look
    unsigned long own_grab_ = 0;  // the request of our own last look at the keyboard's grab
    unsigned long last_press_ = 0;  // the request of our last key press
    std::optional<FocusMoves> moves_;
    // The locks as the person has them (they may toggle them mid-text), and the layout group
    // locked now and how many there are.
    bool person_caps_ = false;
    int person_group_ = 0;
    int group_ = 0;
    int groups_ = 1;
    Clock::time_point last_key_{};
    std::uint64_t sent_ = 0;  // keys and mapping changes sent: what the restorer compares
    std::optional<ReadWait> reads_;
    WindowManager wm_;
    std::optional<PersonKeys> persons_;
    int since_look_ = 0;

    // What the end of the process needs when the typing cannot be stopped in time.
    std::atomic<bool> typing_{false};
    std::atomic<int> saved_group_{0};
    std::atomic<bool> saved_caps_{false};
    std::vector<std::uint8_t> pool_;  // set once, before the first binding
    std::atomic<bool> pool_ready_{false};

    std::mutex wake_mu_;
    std::condition_variable wake_;
    std::uint64_t typed_ = 0, restored_ = 0;  // insertions ended, and those put back after
    bool started_ = false;
    std::thread restorer_;
};

}  // namespace platform::xtest
