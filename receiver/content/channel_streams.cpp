/*
 * Names each multiplex's stream file after its frequency, picks the folder to search, and points
 * every multiplex whose file exists at that file. AttachChannelStreams edits the plan in place and
 * returns the counts, plus a note for stderr when some files are absent.
 */
#include "receiver/content/channel_streams.h"

#include <cstdlib>
#include <filesystem>

namespace receiver {

namespace {

#ifdef DMBT_CHANNEL_STREAM_DIR
constexpr const char* kBuildChannelStreams = DMBT_CHANNEL_STREAM_DIR;
#else
// With no build folder the default is empty, so nothing is searched unless the variable is set.
constexpr const char* kBuildChannelStreams = "";
#endif

constexpr const char* kDirectoryVariable = "DMBT_CHANNEL_STREAMS";

}  // namespace

std::string ChannelStreamFileName(const Multiplex& mux) {
    return std::to_string(mux.frequency_khz) + ".ts";
}

std::string ChannelStreamDirectory() {
    const char* chosen = std::getenv(kDirectoryVariable);
    // A variable that is set but empty wins over the build folder and turns the search off.
    return chosen != nullptr ? chosen : kBuildChannelStreams;
}

ChannelStreams AttachChannelStreams(BroadcastPlan* plan, const std::string& directory) {
    ChannelStreams streams;
    streams.directory = directory;
    streams.multiplexes = plan->multiplexes.size();
    // An empty directory returns found 0 and an empty note, so nothing is printed.
    if (directory.empty()) return streams;
    for (Multiplex& mux : plan->multiplexes) {
        const std::filesystem::path file =
            std::filesystem::path(directory) / ChannelStreamFileName(mux);
        std::error_code error;
        // A missing file or a filesystem error leaves the multiplex on its built-in stream;
        // passing error keeps is_regular_file from throwing.
        if (!std::filesystem::is_regular_file(file, error)) continue;
        mux.source = file.string();
        ++streams.found;
    }
    if (streams.found == streams.multiplexes) return streams;
    const std::string how =
        " (the build makes them with ffmpeg: scripts/install-deps.sh installs it)";
    if (streams.found == 0) {
        streams.note =
            "receiver: the built-in channels carry synthetic content: no channel "
            "streams in " +
            directory + how;
    } else {
        streams.note = "receiver: " + std::to_string(streams.multiplexes - streams.found) + " of " +
                       std::to_string(streams.multiplexes) +
                       " built-in channels carry synthetic content: their streams are not in " +
                       directory + how;
    }
    return streams;
}

}  // namespace receiver
