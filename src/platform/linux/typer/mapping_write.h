#pragma once
// Rows of key codes written to the server's keyboard mapping in one request. Every client
// rebuilds its keymap for each mapping change it is told of (a Qt 5 window takes tens of
// milliseconds each time, and answers nothing meanwhile), and the spare key codes lie scattered
// over the keymap: one XKB request covers the range from the lowest code written to the
// highest, and writes the keys in between back as the server holds them, with their own key
// types and groups. A core request would make the server derive those anew from the core row,
// which changes what some keys type (keypad keys, keys with four levels or several groups).
#include <X11/Xlib.h>

#include <cstdint>
#include <vector>

namespace platform::xtest::mapping_write {

// What a key code types: `plain` without Shift, `shifted` with it, in every layout group.
// NoSymbol for both empties the code.
struct Row {
    std::uint8_t code = 0;
    KeySym plain = NoSymbol, shifted = NoSymbol;
};

// Writes the rows in one request. Where that cannot be (no XKB, a server that refuses XKB's
// request, a keyboard attached to the core one with a keymap of its own in that range): one
// core request per run of neighbouring codes, each row holding `per` keysyms (plain, Shift,
// plain, Shift …), which touches no other key.
void write(Display* d, std::vector<Row> rows, int per);

}  // namespace platform::xtest::mapping_write
