// The caps text follows what the demuxer's codec mapping puts on its pads, so that the reader can
// tell before the pipeline runs which streams a decoder will take.
#include "platform/asf/protocol/caps.h"

#include <algorithm>
#include <cstdio>

#include "platform/asf/protocol/bytes.h"
#include "platform/media/picture_bound.h"

namespace asf::protocol::detail {
namespace {

// Packs the first character into the lowest byte, so "WMV1" gives 0x31564D57. The array type
// admits only literals of four characters, and the casts through uint8_t keep a negative char from
// spreading its sign into the higher bytes.
constexpr uint32_t FourCc(const char (&c)[5]) {
    return static_cast<uint32_t>(static_cast<uint8_t>(c[0])) |
           static_cast<uint32_t>(static_cast<uint8_t>(c[1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(c[2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(c[3])) << 24;
}

// The leading comma means the result can only follow a media type: Int("width", 320) gives ",
// width=(int)320".
std::string Int(const char* name, uint64_t value) {
    return std::string(", ") + name + "=(int)" + std::to_string(value);
}

// Writes the bytes as lower-case hex without separators: 0x4E, 0x01 becomes ",
// codec_data=(buffer)4e01". Without data the whole field is left out rather than written empty.
std::string Buffer(const std::vector<uint8_t>& data) {
    if (data.empty()) return {};
    std::string text = ", codec_data=(buffer)";
    // Two digits and the terminator snprintf writes.
    char hex[3];
    for (uint8_t b : data) {
        std::snprintf(hex, sizeof hex, "%02x", b);
        text += hex;
    }
    return text;
}

// Finds the media type by exact comparison, so a spelling in another case matches only if it has
// its own row. An empty result means the code is unknown, and BuildCaps then refuses the stream.
std::string VideoBase(uint32_t fourcc) {
    struct Entry {
        uint32_t fourcc;
        const char* caps;
    };
    // Writers spell the same codec in several ways, in upper and lower case.
    static constexpr const char* kMpeg4 = "video/mpeg, mpegversion=(int)4, systemstream=(boolean)false";
    static constexpr const char* kMsMpeg4v3 = "video/x-msmpeg, msmpegversion=(int)43";
    static constexpr const char* kDivX3 = "video/x-divx, divxversion=(int)3";
    // WMV3, WVC1 and WMVA share wmvversion 3; only the format field tells them apart, so it must
    // stay in their rows.
    static constexpr Entry kVideo[] = {
        {FourCc("WMV1"), "video/x-wmv, wmvversion=(int)1, format=(string)WMV1"},
        {FourCc("WMV2"), "video/x-wmv, wmvversion=(int)2, format=(string)WMV2"},
        {FourCc("WMV3"), "video/x-wmv, wmvversion=(int)3, format=(string)WMV3"},
        {FourCc("WVC1"), "video/x-wmv, wmvversion=(int)3, format=(string)WVC1"},
        {FourCc("WMVA"), "video/x-wmv, wmvversion=(int)3, format=(string)WMVA"},
        {FourCc("MP43"), kMsMpeg4v3},
        {FourCc("mp43"), kMsMpeg4v3},
        {FourCc("DIV3"), kDivX3},
        {FourCc("div3"), kDivX3},
        {FourCc("DIV4"), kDivX3},
        {FourCc("div4"), kDivX3},
        {FourCc("MP42"), "video/x-msmpeg, msmpegversion=(int)42"},
        {FourCc("mp42"), "video/x-msmpeg, msmpegversion=(int)42"},
        {FourCc("MPG4"), "video/x-msmpeg, msmpegversion=(int)41"},
        {FourCc("mpg4"), "video/x-msmpeg, msmpegversion=(int)41"},
        {FourCc("MP41"), "video/x-msmpeg, msmpegversion=(int)41"},
        {FourCc("MP4S"), kMpeg4},
        {FourCc("mp4s"), kMpeg4},
        {FourCc("M4S2"), kMpeg4},
        {FourCc("m4s2"), kMpeg4},
        {FourCc("MP4V"), kMpeg4},
        {FourCc("mp4v"), kMpeg4},
        {FourCc("XVID"), kMpeg4},
        {FourCc("xvid"), kMpeg4},
        {FourCc("FMP4"), kMpeg4},
        {FourCc("fmp4"), kMpeg4},
        {FourCc("DIVX"), "video/x-divx, divxversion=(int)4"},
        {FourCc("divx"), "video/x-divx, divxversion=(int)4"},
        {FourCc("DX50"), "video/x-divx, divxversion=(int)5"},
        {FourCc("dx50"), "video/x-divx, divxversion=(int)5"},
        {FourCc("H264"), "video/x-h264"},
        {FourCc("h264"), "video/x-h264"},
        {FourCc("AVC1"), "video/x-h264"},
        {FourCc("avc1"), "video/x-h264"},
    };
    for (const Entry& e : kVideo)
        if (e.fourcc == fourcc) return e.caps;
    return {};
}

// Chooses the media type by format tag alone, except for raw sound, where the sample size decides
// too. Empty means no caps for this stream.
std::string AudioBase(const StreamInfo& s) {
    switch (s.format_tag) {
        case 0x0160:
            return "audio/x-wma, wmaversion=(int)1";
        case 0x0161:
            return "audio/x-wma, wmaversion=(int)2";
        case 0x0162:
            return "audio/x-wma, wmaversion=(int)3";
        case 0x0163:
            return "audio/x-wma, wmaversion=(int)4";
        case 0x000A:
            return "audio/x-wms";
        case 0x0055:
            return "audio/mpeg, mpegversion=(int)1, layer=(int)3";
        case 0x0050:
            return "audio/mpeg, mpegversion=(int)1, layer=(int)2";
        case 0x00FF:
        case 0x1610:
            return "audio/mpeg, mpegversion=(int)4";
        case 0x2000:
            return "audio/x-ac3";
        // Raw samples are signed at 16 bits and unsigned at 8; any other size, such as 24, gets no
        // caps.
        case 0x0001:
            if (s.bits_per_sample == 16)
                return "audio/x-raw, format=(string)S16LE, layout=(string)interleaved";
            if (s.bits_per_sample == 8) return "audio/x-raw, format=(string)U8, layout=(string)interleaved";
            return {};
        default:
            return {};
    }
}

}  // namespace

// Starts from the codec's media type and appends the stream's own fields. A stream that fails a
// check gives an empty string, never a partial text, so callers can take empty as "no decoder".
std::string BuildCaps(const StreamInfo& s) {
    if (s.kind == StreamKind::kVideo) {
        std::string caps = VideoBase(s.fourcc);
        // A picture beyond the bound would cost the decoder and the X server hundreds of megabytes
        // whatever the stream's real content: it counts as a codec nobody takes.
        if (caps.empty() || !media::PictureWithinBound(s.width, s.height)) return {};
        // The size in the format block must fit the bound as well as the stream's own. Zero counts
        // as 1, so a size left at zero is not judged as a picture of no extent.
        if (!media::PictureWithinBound(std::max(s.format_width, 1u), std::max(s.format_height, 1u)))
            return {};
        caps += Int("width", s.width) + Int("height", s.height) + Buffer(s.codec_data);
        // Zero would make the fraction's denominator zero, and a value above 0x7FFFFFFF does not
        // fit the signed 32-bit parts of a caps fraction; in both cases only the frame rate is
        // left out. A frame time of 400000 gives 10000000/400000, which is 25 frames per second.
        if (s.avg_time_per_frame > 0 && s.avg_time_per_frame <= 0x7FFFFFFF) {
            // Frames per second as a fraction of the 100 ns frame time, the way the demuxer states it.
            caps += ", framerate=(fraction)10000000/" + std::to_string(s.avg_time_per_frame);
        }
        return caps;
    }
    if (s.kind == StreamKind::kAudio) {
        std::string caps = AudioBase(s);
        // A rate or channel count of zero describes no playable sound, so the stream is refused
        // even when its codec is known.
        if (caps.empty() || s.sample_rate == 0 || s.channels == 0) return {};
        // Only the four WMA tags carry bitrate and depth. The rate is read from bytes 8 to 11 of
        // the format block in bytes per second, so 16000 becomes 128000 bits; widening to 64 bits
        // first keeps a large value from wrapping when multiplied by 8.
        if (s.format_tag >= 0x0160 && s.format_tag <= 0x0163)
            caps += Int("bitrate", uint64_t{Le32(s.format, 8)} * 8) + Int("depth", s.bits_per_sample);
        caps += Int("rate", s.sample_rate) + Int("channels", s.channels);
        if (s.format_tag >= 0x0160 && s.format_tag <= 0x0163) caps += Int("block_align", s.block_align);
        return caps + Buffer(s.codec_data);
    }
    // Streams that are neither video nor audio get no caps.
    return {};
}

}  // namespace asf::protocol::detail
