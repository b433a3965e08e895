#include "platform/linux/typer/person_keys.h"

#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "platform/linux/hotkey/relayed_keys.h"
#include "platform/linux/hotkey/x_input_devices.h"

namespace platform::xtest {
namespace {

bool is_down(const PersonKeys::KeyMap& keys, unsigned code) { return (keys[code / 8] >> (code % 8)) & 1; }

}  // namespace

PersonKeys::PersonKeys(Display* display, int xi_opcode, WindowManager& wm)
    : d_(display), opcode_(xi_opcode), wm_(wm) {}

PersonKeys::~PersonKeys() {
    release();
    for (auto& [id, device] : devices_)
        if (device) XCloseDevice(d_, device);
}

void PersonKeys::refresh() {
    if (opcode_ == 0 || held_) return;
    const int master = core_keyboard(d_);
    keyboards_ = physical_keyboards(d_, master);
    slaves_ = slave_keyboards(d_, master);
}

bool PersonKeys::hold() {
    if (held_) return true;
    if (opcode_ == 0) return false;
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_KeyPress);
    XISetMask(bits, XI_KeyRelease);
    XIEventMask mask{XIAllDevices, sizeof bits, bits};
    const Window root = DefaultRootWindow(d_);
    std::vector<int> taken;
    for (int id : keyboards_) {
        if (XIGrabDevice(d_, id, root, CurrentTime, None, XIGrabModeAsync, XIGrabModeAsync, False, &mask) != GrabSuccess)
            break;
        taken.push_back(id);
    }
    if (taken.size() != keyboards_.size()) {
        for (int id : taken) XIUngrabDevice(d_, id, CurrentTime);
        XFlush(d_);
        return false;
    }
    held_ = true;
    return true;
}

bool PersonKeys::pressed() {
    if (held_) collect();
    for (const Key& k : caught_)
        if (k.down) return true;
    return false;
}

// The keyboards go back and what they caught is sent on in one write, under a server grab so
// that no other client's key (a remote desktop's, a test's) comes in between. The grab never
// waits on this process: it ends in the same write, with no answer awaited inside it. Keys
// still on their way to us then come after; the person may have let one go past us meanwhile,
// so those follow where each key is now.
void PersonKeys::release() {
    if (!held_) return;
    // A key sent on through ours and not let go yet (the typing ends while the person holds it)
    // would stay down in the core keyboard: it goes up there, and the person's keyboard has it.
    for (unsigned code = 0; code < relayed_down_.size(); ++code)
        if (std::exchange(relayed_down_[code], false)) XTestFakeKeyEvent(d_, code, False, CurrentTime);
    XSync(d_, False);
    collect();
    // Opening a keyboard waits for the server's answer: never inside the grab.
    for (const Key& k : caught_) device(k.device);
    XGrabServer(d_);
    for (int id : keyboards_) XIUngrabDevice(d_, id, CurrentTime);
    send_on(false);
    XUngrabServer(d_);
    held_ = false;
    XSync(d_, False);
    collect();
    send_on(true);
    XFlush(d_);
}

void PersonKeys::relay() {
    if (!held_) return;
    collect();
    if (caught_.empty()) return;
    for (const Key& k : caught_) {
        // What came before it (our keymap's notices, the key before) is read first.
        wm_.caught_up(d_, kWindowManagerLimit);
        relayed_keys::caught({k.code, k.down, k.mods, k.time});
        XTestFakeKeyEvent(d_, k.code, k.down ? True : False, CurrentTime);
        if (k.code < relayed_down_.size()) relayed_down_[k.code] = k.down;
    }
    caught_.clear();
    XFlush(d_);
}

XDevice* PersonKeys::device(int id) {
    auto [it, fresh] = devices_.try_emplace(id, nullptr);
    if (fresh) it->second = XOpenDevice(d_, static_cast<XID>(id));
    return it->second;
}

// The keys a keyboard holds down now, as the server counts them.
PersonKeys::KeyMap PersonKeys::keys_of(int id) {
    KeyMap keys{};
    XDevice* dev = device(id);
    if (!dev) return keys;
    XDeviceState* state = XQueryDeviceState(d_, dev);
    if (!state) return keys;
    XInputClass* c = state->data;
    for (int i = 0; i < state->num_classes; ++i) {
        if (c->c_class == KeyClass) std::memcpy(keys.data(), reinterpret_cast<XKeyState*>(c)->keys, keys.size());
        c = reinterpret_cast<XInputClass*>(reinterpret_cast<char*>(c) + c->length);
    }
    XFreeDeviceState(state);
    return keys;
}

void PersonKeys::send_on(bool ask) {
    if (caught_.empty()) return;
    // Where each key is now: asked of the server, or (sent before any key of the person's
    // can overtake) as the keys caught say: a key last pressed is still held.
    std::unordered_map<int, KeyMap> now;
    if (ask)
        for (const Key& k : caught_)
            if (!now.contains(k.device)) now[k.device] = keys_of(k.device);
    for (std::size_t i = 0; i < caught_.size(); ++i) {
        const Key& k = caught_[i];
        XDevice* dev = device(k.device);
        if (!dev) continue;
        const bool last = std::none_of(caught_.begin() + static_cast<std::ptrdiff_t>(i) + 1, caught_.end(),
                                       [&](const Key& later) { return later.device == k.device && later.code == k.code; });
        if (k.down && last) {
            if (!ask || is_down(now[k.device], k.code)) {
                // Still held: the keyboard counts it as down already, and a press sent for it
                // would be a repeat, which no passive grab (the hotkey's) answers. It is let up
                // first, unseen, then pressed.
                XTestFakeDeviceKeyEvent(d_, dev, k.code, False, nullptr, 0, CurrentTime);
                XTestFakeDeviceKeyEvent(d_, dev, k.code, True, nullptr, 0, CurrentTime);
            } else {
                // Let go already, past us: pressed and let go here.
                XTestFakeDeviceKeyEvent(d_, dev, k.code, True, nullptr, 0, CurrentTime);
                XTestFakeDeviceKeyEvent(d_, dev, k.code, False, nullptr, 0, CurrentTime);
            }
            continue;
        }
        XTestFakeDeviceKeyEvent(d_, dev, k.code, k.down ? True : False, nullptr, 0, CurrentTime);
    }
    caught_.clear();
}

// A key the core keyboard counts as down that none of its keyboards holds (its release went
// past us while we sent on its press, or while the keyboard was apart) would stay down for
// ever: the typing would wait on it and the hotkey see a modifier held. Seen at two looks in a
// row, it is pressed and let go through the person's keyboard, which lets it up.
void PersonKeys::unstick(const KeyMap& core) {
    if (opcode_ == 0 || held_ || keyboards_.empty()) return;
    KeyMap held{};
    for (int id : slaves_) {
        const KeyMap keys = keys_of(id);
        for (std::size_t b = 0; b < held.size(); ++b) held[b] = static_cast<char>(held[b] | keys[b]);
    }
    KeyMap stuck{};
    bool any = false;
    for (std::size_t b = 0; b < stuck.size(); ++b) {
        stuck[b] = static_cast<char>(core[b] & ~held[b]);
        any = any || stuck[b] != 0;
    }
    XDevice* dev = device(keyboards_.front());
    for (unsigned code = 0; any && dev && code < 256; ++code) {
        if (!is_down(stuck, code) || !is_down(suspect_, code)) continue;
        XTestFakeDeviceKeyEvent(d_, dev, code, True, nullptr, 0, CurrentTime);
        XTestFakeDeviceKeyEvent(d_, dev, code, False, nullptr, 0, CurrentTime);
    }
    suspect_ = stuck;
    XFlush(d_);
}

// Takes the held keyboards' key events out of the queue; other events stay.
void PersonKeys::collect() {
    XEvent ev;
    while (XCheckTypedEvent(d_, GenericEvent, &ev)) {
        XGenericEventCookie& cookie = ev.xcookie;
        if (cookie.extension != opcode_ || !XGetEventData(d_, &cookie)) continue;
        if (cookie.evtype == XI_KeyPress || cookie.evtype == XI_KeyRelease) {
            const auto* key = static_cast<const XIDeviceEvent*>(cookie.data);
            const bool down = cookie.evtype == XI_KeyPress;
            // The server repeats a held key; the keyboard repeats it again once sent on.
            if (!(down && (key->flags & XIKeyRepeat)))
                caught_.push_back({key->sourceid, static_cast<unsigned>(key->detail), down,
                                   static_cast<unsigned>(key->mods.effective), key->time});
        }
        XFreeEventData(d_, &cookie);
    }
}

}  // namespace platform::xtest
