#pragma once
// The audio service on the PulseAudio client API, which PulseAudio and PipeWire both serve.
#include <memory>

#include "platform/audio.h"

namespace platform {

// Devices are the server's sources without the monitors of its sinks; a device's name is the
// source's description and its identifier the source's name. Each capture stream has its own
// connection and its own thread.
std::unique_ptr<Audio> make_pulse_audio();

}  // namespace platform
