/*
 * Names the decoder for a stream from its caps text, words a message about missing GStreamer
 * elements, and delivers messages to stderr and to one registered listener. The naming half keeps
 * no state: it searches two constant tables from the top and returns the first row that fits. The
 * delivery half shares a listener and its mutex, so messages and a change of listener may come
 * from different threads. A text built by MissingText can go straight to Say.
 */
#include "platform/media/notices.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>

namespace media {
namespace {

// The value of `field` in a caps text, as written after "=(type)"; empty when absent.
std::string_view Field(std::string_view caps, std::string_view field) {
    size_t at = 0;
    while ((at = caps.find(field, at)) != std::string_view::npos) {
        // The separator test keeps a search for "version" from matching inside "wmvversion".
        const bool starts = at > 0 && (caps[at - 1] == ' ' || caps[at - 1] == ',');
        // Stepping past the hit before the tests lets a rejected one lead on to the next instead
        // of being found again.
        at += field.size();
        if (!starts || caps.substr(at, 1) != "=") continue;
        std::string_view value = caps.substr(at + 1);
        // "(int)3" becomes "3". With no closing bracket, npos + 1 wraps to 0 and nothing is
        // removed.
        if (value.starts_with('(')) value.remove_prefix(std::min(value.size(), value.find(')') + 1));
        return value.substr(0, value.find(','));
    }
    return {};
}

std::string_view MediaType(std::string_view caps) {
    return caps.substr(0, caps.find(','));
}

// Row order matters: a row without a field accepts its whole media type, so it must follow the
// narrower rows of that type, as plain DivX follows DivX 3.
struct Known {
    std::string_view media_type;
    std::string_view field;  // empty: the media type alone decides
    std::string_view value;
    std::string_view element;
    std::string_view format;
};

// The decoders decodebin picks first for what the reader's streams carry, on a Debian desktop.
constexpr Known kDecoders[] = {
    // The format tells version 3's advanced profile apart; without it the version decides.
    {"video/x-wmv", "format", "WVC1", "avdec_vc1", "WVC1"},
    {"video/x-wmv", "format", "WMVA", "avdec_vc1", "WMVA"},
    {"video/x-wmv", "wmvversion", "1", "avdec_wmv1", "WMV1"},
    {"video/x-wmv", "wmvversion", "2", "avdec_wmv2", "WMV2"},
    {"video/x-wmv", "wmvversion", "3", "avdec_wmv3", "WMV3"},
    {"video/x-msmpeg", "msmpegversion", "41", "avdec_msmpeg4v1", "MPEG-4 v1"},
    {"video/x-msmpeg", "msmpegversion", "42", "avdec_msmpeg4v2", "MPEG-4 v2"},
    {"video/x-msmpeg", "msmpegversion", "43", "avdec_msmpeg4", "MPEG-4 v3"},
    {"video/x-divx", "divxversion", "3", "avdec_msmpeg4", "DivX 3"},
    {"video/x-divx", "", "", "avdec_mpeg4", "DivX"},
    {"video/mpeg", "mpegversion", "4", "avdec_mpeg4", "MPEG-4"},
    {"video/x-h264", "", "", "avdec_h264", "H.264"},
    {"audio/x-wma", "wmaversion", "1", "avdec_wmav1", "WMA 1"},
    {"audio/x-wma", "wmaversion", "2", "avdec_wmav2", "WMA 2"},
    {"audio/x-wma", "wmaversion", "3", "avdec_wmapro", "WMA Pro"},
    {"audio/x-wma", "wmaversion", "4", "avdec_wmalossless", "WMA Lossless"},
    {"audio/x-wms", "", "", "avdec_wmavoice", "WMA Voice"},
    {"audio/mpeg", "layer", "3", "avdec_mp3", "MP3"},
    {"audio/mpeg", "layer", "2", "avdec_mp2float", "MPEG audio layer 2"},
    {"audio/mpeg", "mpegversion", "4", "avdec_aac", "AAC"},
    {"audio/x-ac3", "", "", "avdec_ac3", "AC-3"},
};

// Checked against the files each package installs (dpkg -S on the plugin's library).
struct Provider {
    std::string_view element_prefix;
    std::string_view package;
};
constexpr Provider kProviders[] = {
    {"avdec_", "gstreamer1.0-libav"},
    {"asfdemux", "gstreamer1.0-plugins-ugly"},
    {"pulsesink", "gstreamer1.0-plugins-good"},
    {"alsasink", "gstreamer1.0-alsa"},
};

}  // namespace

// For "video/x-wmv, wmvversion=(int)3, format=(string)WVC1" the format row wins and gives
// avdec_vc1; without the format, the version row gives avdec_wmv3. Both names are empty when no
// row fits.
DecoderName DecoderFor(std::string_view caps) {
    const std::string_view type = MediaType(caps);
    for (const Known& known : kDecoders) {
        if (type != known.media_type) continue;
        if (!known.field.empty() && Field(caps, known.field) != known.value) continue;
        return {std::string(known.element), std::string(known.format)};
    }
    return {};
}

std::string PackageOf(std::string_view element) {
    for (const Provider& provider : kProviders)
        if (element.starts_with(provider.element_prefix)) return std::string(provider.package);
    return {};
}

// "No sound" with avdec_wmav2 gives "No sound: GStreamer's avdec_wmav2 is missing (Debian package
// gstreamer1.0-libav)". An empty list returns `what` unchanged, and an element of unknown package
// goes without the bracket.
std::string MissingText(std::string_view what, const std::vector<std::string>& missing) {
    std::string text(what);
    const char* separator = ": ";
    for (const std::string& element : missing) {
        text += separator + ("GStreamer's " + element + " is missing");
        if (std::string package = PackageOf(element); !package.empty())
            text += " (Debian package " + package + ")";
        separator = "; ";
    }
    return text;
}

namespace {

// Never destroyed: a graph given up on its stop may still say something after main returned.
std::mutex& ListenerMutex() {
    static auto& mutex = *new std::mutex;
    return mutex;
}
std::function<void(const std::string&)>& FailureListener() {
    static auto& listener = *new std::function<void(const std::string&)>;
    return listener;
}

}  // namespace

// Waits for a listener call in progress, so the old listener is no longer running on another
// thread once this returns. An empty function turns the calls off.
void SetFailureListener(std::function<void(const std::string& text)> listener) {
    std::lock_guard lock(ListenerMutex());
    FailureListener() = std::move(listener);
}

void Say(std::string_view text, NoticeKind kind) {
    std::string line = std::string(program_invocation_short_name) + ": " + std::string(text) + "\n";
    std::string_view rest = line;
    while (!rest.empty()) {
        // A write may take just part of the line, so the loop goes on with the rest; an error
        // other than EINTR drops it.
        ssize_t written = write(STDERR_FILENO, rest.data(), rest.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) break;
        rest.remove_prefix(static_cast<size_t>(written));
    }
    if (kind != NoticeKind::kFailure) return;
    // The listener runs on the caller's thread with this non-recursive mutex held, so it must not
    // set a listener or report a failure itself.
    std::lock_guard lock(ListenerMutex());
    if (FailureListener()) FailureListener()(std::string(text));
}

}  // namespace media
