#pragma once

namespace platform {

// Whether the process may synthesise keyboard input in other applications.
class AccessibilityService {
public:
    virtual ~AccessibilityService() = default;
    virtual bool is_trusted() = 0;
    // Asks the user to grant access; returns whether trusted at the moment of the call.
    virtual bool prompt() = 0;
};

}  // namespace platform
