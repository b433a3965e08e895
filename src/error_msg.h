#pragma once
// What the user reads when a recording cannot start.
#include <string>

#include "recorder/recorder_error.h"

namespace error_msg {

// A text in the current interface language that says what to do; never fails.
std::string microphone(const recorder::RecorderError& error);

}  // namespace error_msg
