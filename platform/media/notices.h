// One-line notices for the person who runs the player from a terminal: what could not be played
// because a part of GStreamer is not installed, and which Debian package brings it. The rules
// that name the part and its package are pure, so that they are tested alone.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace media {

// The GStreamer element that decodes a stream whose caps text is `caps` ("video/x-wmv,
// wmvversion=(int)3, format=(string)WMV3, ..."), and a short name of the format for people
// ("WMV3"). Both empty for a format without a known decoder (raw sound needs none). Any thread.
struct DecoderName {
    std::string element;
    std::string format;
};
DecoderName DecoderFor(std::string_view caps);

// The Debian package that installs the GStreamer element `element`; empty when not known.
std::string PackageOf(std::string_view element);

// "<what>: GStreamer's <element> is missing (Debian package <package>)", each element of
// `missing` in that form, joined with "; ". Any thread.
std::string MissingText(std::string_view what, const std::vector<std::string>& missing);

// Writes "<program>: <text>" as one line to stderr in one write, so that lines from several
// threads never mix. Any thread.
void Say(std::string_view text);

}  // namespace media
