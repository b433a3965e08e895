// type_and_exit TEXT: types TEXT into the focused window with the XTest keyboard and exits as
// the typing ended (0: the whole text went out), so that a test can stop and continue it.
#include <cstdio>

#include "platform/linux/typer/keyboard_xtest.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: type_and_exit TEXT\n");
        return 2;
    }
    auto service = platform::make_xtest_keyboard();
    auto keyboard = service->create();
    if (!keyboard) {
        std::fprintf(stderr, "type_and_exit: %s\n", keyboard.error().c_str());
        return 1;
    }
    const auto typed = (*keyboard)->type(argv[1]);
    if (!typed) {
        std::fprintf(stderr, "type_and_exit: %s\n", typed.error().message.c_str());
        return 1;
    }
    return 0;
}
