#pragma once
// The key combinations this process holds as global hotkeys, for the typer. The hotkey grabs
// them without freezing the keyboard, so a grabbed combination that the typer sent would be
// ours, not the window's: the typer types such a character through a spare key code instead.
#include <cstdint>
#include <vector>

namespace platform::grabbed_keys {

struct Combo {
    unsigned code = 0;  // X key code
    unsigned mods = 0;  // core modifier mask, without Caps Lock and Num Lock
    bool operator==(const Combo&) const = default;
};

void add(Combo combo);
void remove(Combo combo);
std::vector<Combo> all();

}  // namespace platform::grabbed_keys
