// user_keys keydown|keyup|key CHORD: xdotool's key commands, sent as a person's keyboard sends
// them (see user_keyboard.h), for the tests that drive the app from scripts.
#include <cstdio>
#include <string_view>

#include "support/user_keyboard.h"

int main(int argc, char** argv) {
    const std::string_view command = argc == 3 ? argv[1] : "";
    if (command != "keydown" && command != "keyup" && command != "key") {
        std::fprintf(stderr, "usage: user_keys keydown|keyup|key KEY[+KEY…]\n");
        return 2;
    }
    testing_support::UserKeyboard keyboard;
    if (!keyboard) {
        std::fprintf(stderr, "user_keys: no keyboard besides the XTest ones on $DISPLAY\n");
        return 1;
    }
    const bool ok = command == "keyup" ? keyboard.chord(argv[2], false)
                                       : keyboard.chord(argv[2], true) && (command == "keydown" || keyboard.chord(argv[2], false));
    if (!ok) std::fprintf(stderr, "user_keys: unknown key in \"%s\"\n", argv[2]);
    return ok ? 0 : 1;
}
