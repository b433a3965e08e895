#pragma once
// Desktop notifications through libnotify, shown from a thread of their own.
#include <memory>

#include "platform/notifier.h"

namespace platform {

// show() only queues: a notification server that never replies holds libnotify's call for
// 25 s, and that must never be the caller's thread (least of all the main loop).
std::unique_ptr<Notifier> make_libnotify_notifier();

}  // namespace platform
