// type_text TEXT: types TEXT into the focused window with the XTest keyboard, then waits to be
// killed, so that a test can end a typing process the way nothing can clean up after (SIGKILL).
#include <unistd.h>

#include <cstdio>

#include "platform/linux/typer/keyboard_xtest.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: type_text TEXT\n");
        return 2;
    }
    auto service = platform::make_xtest_keyboard();
    auto keyboard = service->create();
    if (!keyboard) {
        std::fprintf(stderr, "type_text: %s\n", keyboard.error().c_str());
        return 1;
    }
    (void)(*keyboard)->type(argv[1]);
    for (;;) pause();
}
