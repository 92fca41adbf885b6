// One-line notices for the person who runs the player from a terminal: what could not be played
// because a part of GStreamer is not installed, and which Debian package brings it. The rules
// that name the part and its package are pure, so that they are tested alone.
#pragma once

#include <functional>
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

// What a line tells: most are for a terminal alone; a stream that cannot be opened and a part of
// GStreamer that is missing are failures of a press of "Play" that its presser must hear of.
enum class NoticeKind { kInfo, kFailure };

// Writes "<program>: <text>" as one line to stderr in one write, so that lines from several
// threads never mix; a failure's text then also goes to the failure listener. Any thread.
void Say(std::string_view text, NoticeKind kind = NoticeKind::kInfo);

// Installs the function that hears the text of each failure (without the program's name), on the
// thread that said it; null uninstalls. Once this returns no thread is still in the one replaced.
// Any thread.
void SetFailureListener(std::function<void(const std::string& text)> listener);

}  // namespace media
