// Whether GStreamer has what a graph needs: an element by name, a decoder for a stream's format.
// Asked before a part is built, so that a missing one is named instead of failing unseen later.
#pragma once

#include <string>

namespace media::gst {

// Whether an element of factory `name` can be made (its plugin is installed). Any thread.
bool ElementInstalled(const char* name);

// Whether a decoder that decodebin would pick (rank marginal or above) takes streams of `caps`.
// True for caps text GStreamer cannot read, which leaves the decision to decodebin. Any thread.
bool AnyDecoderTakes(const std::string& caps);

}  // namespace media::gst
