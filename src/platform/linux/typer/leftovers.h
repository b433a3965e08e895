#pragma once
// The spare key codes we bound, on record on the root window while they are bound. A process
// that ends without putting them back (SIGKILL, a crash) leaves them bound: without the record
// no later typer could tell them from another program's, and with every spare code taken no
// character the keyboard lacks could be typed. The property lives exactly as long as the
// server's keymap does.
#include <X11/Xlib.h>

#include <cstdint>
#include <vector>

namespace platform::xtest::leftovers {

struct Binding {
    std::uint8_t code = 0;
    KeySym plain = NoSymbol, shifted = NoSymbol;  // what it types without and with Shift
};

// Replaces the record with these bindings, or removes it when there are none.
void record(Display* d, const std::vector<Binding>& bindings);

// The codes that an ended process recorded and that still type what it recorded: the caller
// empties them. Codes another program has bound since are left alone; a record of a process
// that still runs (or of ours) is not touched. The record is removed.
std::vector<std::uint8_t> reclaim(Display* d);

}  // namespace platform::xtest::leftovers
