#include "platform/linux/typer/person_keys.h"

#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>

#include <algorithm>

#include "platform/linux/hotkey/x_input_devices.h"

namespace platform::xtest {

PersonKeys::PersonKeys(Display* display, int xi_opcode) : d_(display), opcode_(xi_opcode) {}

PersonKeys::~PersonKeys() {
    release();
    for (auto& [id, device] : devices_)
        if (device) XCloseDevice(d_, device);
}

void PersonKeys::refresh() {
    if (opcode_ == 0 || held_) return;
    keyboards_ = physical_keyboards(d_, core_keyboard(d_));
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

void PersonKeys::release() {
    if (!held_) return;
    // No other client is served meanwhile: the person's keys that come through a client (a
    // test's, a remote desktop's) cannot overtake the ones sent on for them.
    XGrabServer(d_);
    XSync(d_, False);
    collect();
    for (int id : keyboards_) XIUngrabDevice(d_, id, CurrentTime);
    send_on();
    // Keys that came to us between the two requests above.
    XSync(d_, False);
    collect();
    send_on();
    XUngrabServer(d_);
    XFlush(d_);
    held_ = false;
}

void PersonKeys::send_on() {
    for (std::size_t i = 0; i < caught_.size(); ++i) {
        const Key& k = caught_[i];
        auto [it, fresh] = devices_.try_emplace(k.device, nullptr);
        if (fresh) it->second = XOpenDevice(d_, static_cast<XID>(k.device));
        if (!it->second) continue;
        // The keyboard counts a key the person still holds as down already: a press sent for
        // it would be a repeat, which no passive grab (the hotkey's) answers. It is let up
        // first, unseen, then pressed.
        const bool still_down = k.down && std::none_of(caught_.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                                                       caught_.end(), [&](const Key& later) {
                                                           return later.device == k.device && later.code == k.code;
                                                       });
        if (still_down) XTestFakeDeviceKeyEvent(d_, it->second, k.code, False, nullptr, 0, CurrentTime);
        XTestFakeDeviceKeyEvent(d_, it->second, k.code, k.down ? True : False, nullptr, 0, CurrentTime);
    }
    caught_.clear();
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
                caught_.push_back({key->sourceid, static_cast<unsigned>(key->detail), down});
        }
        XFreeEventData(d_, &cookie);
    }
}

}  // namespace platform::xtest
