// The caps text that GStreamer's ASF demuxer would put on a parsed stream's pad, so that the header
// parser can tell before any pipeline runs which streams an installed decoder takes. Private to
// this folder.
#pragma once

#include <string>

#include "platform/asf/protocol/header.h"

namespace asf::protocol::detail {

// Caps text for a parsed stream, empty when no installed decoder takes its codec or its picture is
// beyond the player's bound. Pure; any thread.
std::string BuildCaps(const StreamInfo& stream);

}  // namespace asf::protocol::detail
