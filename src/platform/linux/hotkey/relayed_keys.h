#pragma once
// Keys of the person's that the typer sends on through the XTest keyboard while a text goes
// out. The person's keyboards are held apart then; sent on through their own keyboard, each
// key would make the X server copy that keyboard's keymap to the core one and tell every
// client, and a window manager that rereads its shortcuts each time comes too late for its own
// keys (Alt+Tab). The hotkey ignores XTest keys, except these: they are the person's.
#include <chrono>

namespace platform::relayed_keys {

// Before the key code is sent on.
void note(unsigned code);
// Whether an XTest event of this key code is a key of the person's sent on a moment ago.
bool recent(unsigned code);

}  // namespace platform::relayed_keys
