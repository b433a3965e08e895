#pragma once
// The audio service on the PulseAudio client API, which PulseAudio and PipeWire both serve.
#include <memory>

#include "platform/audio.h"

namespace platform {

// Devices are the server's sources without the monitors of its sinks; a device's name is the
// source's description and its identifier the source's name. One connection is kept (and made
// again after it breaks); its main loop runs on a thread of its own, where the capture
// callbacks run. The server converts to the format, channels and rate a stream asks for.
std::unique_ptr<Audio> make_pulse_audio();

}  // namespace platform
