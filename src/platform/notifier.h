#pragma once
#include <string>

namespace platform {

class Notifier {
public:
    virtual ~Notifier() = default;
    // Shows a desktop notification; callable from any thread, never blocks the caller on the
    // notification server. Failures are the caller's to ignore.
    virtual bool show(const std::string& title, const std::string& body) = 0;
};

}  // namespace platform
