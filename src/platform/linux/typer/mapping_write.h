#pragma once
// Rows of key codes written to the server's keyboard mapping in one request. Every client
// rebuilds its keymap for each mapping change it is told of (a Qt 5 window takes tens of
// milliseconds each time, and answers nothing meanwhile), and the spare key codes lie scattered
// over the keymap: one XKB request covers the range from the lowest code written to the
// highest, and writes the keys in between back as the server holds them, with their own key
// types and groups. A core request would make the server derive those anew from the core row,
// which changes what some keys type (keypad keys, keys with four levels or several groups).
#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include <cstdint>
#include <vector>

namespace platform::xtest::mapping_write {

// What a key code types: `plain` without Shift, `shifted` with it, in every layout group; with
// `third` and `fourth` too, it types those with the keyboard's third-level modifier (AltGr)
// without and with Shift. NoSymbol for `plain` empties the code.
struct Row {
    std::uint8_t code = 0;
    KeySym plain = NoSymbol, shifted = NoSymbol;
    KeySym third = NoSymbol, fourth = NoSymbol;
};

// The keymap's key type that gives four levels by Shift and `level3` (real modifiers), as the
// standard FOUR_LEVEL type does; -1 when it has none.
int four_level_type(XkbDescPtr xkb, unsigned level3);

// Writes the rows in one request; four-level rows with the type above for `level3`. Where that
// cannot be (no XKB, a server that refuses XKB's request, a keyboard attached to the core one
// with a keymap of its own in that range, no such type): one core request per run of
// neighbouring codes, each row holding `per` keysyms (plain, Shift, plain, Shift …), which
// touches no other key and gives no third level.
//
// The request reaches the keyboards attached to the core one; those in `apart` (held apart by a
// grab, so not attached) are written one by one, or the server would copy their older keymap to
// the core one at their next key.
void write(Display* d, std::vector<Row> rows, int per, unsigned level3 = 0, const std::vector<int>& apart = {});

}  // namespace platform::xtest::mapping_write
