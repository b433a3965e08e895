/*
 * Stores spare-key bindings as an array of numbers in a root window property and reads them back.
 * The writer puts a version and its process id ahead of one triple per binding; the reader relies
 * on that same layout. It gives up early while the recorded process lives, and otherwise compares
 * each triple with the current keymap before deleting the property.
 */
#include "platform/linux/typer/leftovers.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "platform/linux/typer/service.h"

namespace platform::xtest::leftovers {
namespace {

// Format 32 CARDINALs: the version, the owner's process id, then code, plain, shifted for each.
constexpr long kVersion = 1;

Atom property(Display* d) { return XInternAtom(d, "_WENDRIX_SPARE_KEYS", False); }

// Signal 0 delivers nothing and only tests that the process exists; EPERM means it exists but
// belongs to another user.
bool alive(long pid) { return pid == getpid() || kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM; }

}  // namespace

void record(Display* d, const std::vector<Binding>& bindings) {
    const Window root = DefaultRootWindow(d);
    if (bindings.empty()) {
        XDeleteProperty(d, root, property(d));
        return;
    }
    // Xlib takes format 32 data as an array of long, even where long has 64 bits.
    std::vector<long> data = {kVersion, static_cast<long>(getpid())};
    for (const Binding& b : bindings) {
        data.push_back(b.code);
        data.push_back(static_cast<long>(b.plain));
        data.push_back(static_cast<long>(b.shifted));
    }
    XChangeProperty(d, root, property(d), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
}

std::vector<std::uint8_t> reclaim(Display* d) {
    std::vector<std::uint8_t> codes;
    const Window root = DefaultRootWindow(d);
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* raw = nullptr;
    // The length counts 32-bit units: two for the header and three for each of up to 256 key
    // codes, 770 in all.
    if (XGetWindowProperty(d, root, property(d), 0, 3 * 256 + 2, False, XA_CARDINAL, &type, &format, &items, &after,
                           &raw) != Success)
        return codes;
    // Xlib hands format 32 back as longs.
    const long* data = reinterpret_cast<const long*>(raw);
    if (!raw || type != XA_CARDINAL || format != 32 || items < 2 || data[0] != kVersion || alive(data[1])) {
        if (raw) XFree(raw);
        return codes;
    }
    if (XkbDescPtr xkb = XkbGetMap(d, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd)) {
        // An incomplete last triple is skipped: with 7 items only the one at 2 to 4 is read.
        for (unsigned long i = 2; i + 2 < items; i += 3) {
            const int code = static_cast<int>(data[i]);
            if (code < xkb->min_key_code || code > xkb->max_key_code) continue;
            if (typed_sym(xkb, code, 0, 0) == static_cast<KeySym>(data[i + 1]) &&
                typed_sym(xkb, code, 0, ShiftMask) == static_cast<KeySym>(data[i + 2]))
                codes.push_back(static_cast<std::uint8_t>(code));
        }
        XkbFreeKeyboard(xkb, 0, True);
    }
    XFree(raw);
    XDeleteProperty(d, root, property(d));
    return codes;
}

}  // namespace platform::xtest::leftovers
