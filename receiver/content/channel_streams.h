// Real pictures and sound for the built-in plan's channels: transport streams
// that the build makes with ffmpeg (scripts/make-channel-streams.sh), one a
// multiplex, named for its frequency ("474000.ts") and laid out as its
// `content` says (the same PIDs, service id, transport_stream_id and names),
// muxed at its bit rate so that they loop in real time.
//
// The built-in plan looks for them in the folder DMBT_CHANNEL_STREAMS names
// (empty: nowhere) or, when it is not set, in the build's folder for them.
// A multiplex whose file is not there keeps its built-in stream, and stderr
// says once, when the built-in plan is first made, how many did.
#pragma once

#include <cstddef>
#include <string>

#include "receiver/air/broadcast_plan.h"

namespace receiver {

struct ChannelStreams {
    std::string directory;  // empty: none looked for
    size_t found = 0;       // multiplexes given their file
    size_t multiplexes = 0;
    // What stderr is told, when not every multiplex found its file.
    std::string note;
};

std::string ChannelStreamFileName(const Multiplex& mux);
std::string ChannelStreamDirectory();
// Gives each multiplex whose file is in `directory` that file as its source.
ChannelStreams AttachChannelStreams(BroadcastPlan* plan, const std::string& directory);

}  // namespace receiver
