// Stand-ins for the five classes a press of "Play" creates (graph, builder, Video Renderer, ASF
// reader, sound renderer) that write every call made on them into one log, in order, so tests can
// compare the sequence. Failures are injected through the log's switches.
#pragma once

#include <string>
#include <vector>

#include "platform/com/apartment.h"
#include "platform/media/interfaces.h"

namespace playback::testing {

struct CallLog {
    std::vector<std::string> calls;
    com::HRESULT stop_result = com::S_OK;  // what IMediaControl::Stop answers
    com::HRESULT run_result = com::S_OK;   // what IMediaControl::Run answers

    // The calls from `first` on, for tests that look at one press only.
    std::vector<std::string> Since(size_t first) const {
        return {calls.begin() + static_cast<std::ptrdiff_t>(first), calls.end()};
    }
};

// Registers all five classes in `registry`, each writing to `log` (which must outlive them).
void RegisterRecordingClasses(com::ClassRegistry& registry, CallLog& log);

}  // namespace playback::testing
