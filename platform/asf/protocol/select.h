// Choosing what to play from a header: one video and one audio stream, the best that fit the
// bandwidth, never an encrypted stream or one no decoder takes; and the stream switch to ask the
// server for it.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/asf/protocol/header.h"
#include "platform/asf/protocol/request.h"

namespace asf::protocol {

struct Selection {
    std::optional<uint16_t> video;
    std::optional<uint16_t> audio;
    std::vector<StreamSwitch> switches;  // one per stream of the header, in header order

    // True when some media kind listed in the header has no selected stream: the demuxer would then
    // wait for that kind forever, so the header pushed to it must be rewritten to the selection.
    bool leaves_kind_unserved = false;
};

// Picks one decodable stream of each kind: the pair with the largest total bitrate within
// `bandwidth` bits per second (0: the header's maximum bitrate, and no limit when that is 0 too),
// or the smallest pair when none fits. Serving both kinds comes before any bitrate; streams of one
// exclusion group are never both chosen. Fails with kNoStreams or kNoPlayableStream. Pure.
Result<Selection> SelectStreams(const AsfHeader& header, uint32_t bandwidth);

}  // namespace asf::protocol
