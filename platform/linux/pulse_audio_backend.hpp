#pragma once

// The audio server through the PulseAudio client API (PipeWire desktops serve the same
// API through pipewire-pulse). PULSE_SERVER, when set, names the server.
//
// Threads and locks: the backend keeps no shared state. Every call makes its own
// connection with its own event loop, run on the calling thread, so any number of
// threads may call at once without waiting on each other. A stream it returns owns
// its connection and is used by one thread at a time. Call without active locks: the
// calls block on the server.

#include "quom/platform.hpp"

namespace quom::linux_platform {

class PulseAudioBackend final : public AudioBackend {
public:
    // A source by name; an output's name records that output's monitor. Empty: the default
    // source, unless that is itself a monitor (a server without microphones picks one).
    Result<OpenedStream> open_microphone(std::string_view id) override;
    // The default output's monitor; device_name is the output's description.
    Result<OpenedStream> open_desktop() override;
    // Every playback stream whose owning process is `root_pid` or one of its descendants,
    // mixed; device_name is empty. With no such stream yet it opens and delivers nothing.
    Result<OpenedStream> open_app_loopback(ProcessFilter belongs) override;
    // Owners of playback streams, in the server's order, each once; empty on failure.
    std::vector<uint32_t> audio_stream_owners() override;
    // Sources that are not monitors, in the server's order; empty on failure.
    std::vector<MicDevice> microphones() override;
};

}  // namespace quom::linux_platform
