#pragma once
// Which XInput 2 device a key event came from. Every keyboard is a slave device of a master
// keyboard; keys sent with XTest (our typer, xdotool) come from the master's "XTEST keyboard"
// slave, so a key's source device tells a synthetic key from one the user pressed.
#include <X11/Xlib.h>

#include <vector>

namespace platform {

// Announces XInput 2 on the connection, as the server requires before any other XInput 2
// request; the extension's major opcode (the `extension` of its events), or 0 without it.
int use_xinput2(Display* display);

// True for an XTest slave device (it carries the device property "XTEST Device").
bool is_xtest_device(Display* display, int device_id);

// The slave keyboards attached to the master keyboard `master`, XTest ones too.
std::vector<int> slave_keyboards(Display* display, int master);

// The slave keyboards attached to the master keyboard `master` that are not XTest devices:
// the keyboards a person types on.
std::vector<int> physical_keyboards(Display* display, int master);

// The master keyboard that XTestFakeKeyEvent sends through for this connection (the core
// keyboard, paired with the client pointer); 0 without XInput 2.
int core_keyboard(Display* display);

}  // namespace platform
