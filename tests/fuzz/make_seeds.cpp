// Writes the small seed corpus of each fuzz target from the test builders, so the fuzzers start
// from well-formed inputs and mutate inwards. Usage: make_seeds <corpus root>
#include <algorithm>
#include <filesystem>
#include <fstream>

#include "tests/unit/platform/asf/protocol/asf_builder.h"

namespace {

using namespace asf_test;

void Write(const std::filesystem::path& dir, const std::string& name, const Bytes& bytes) {
    std::filesystem::create_directories(dir);
    std::ofstream(dir / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes Text(std::string_view s) {
    return Bytes(s.begin(), s.end());
}

Bytes Framed(const Bytes& header) {
    Bytes f{7};  // chunk-size byte
    Append(f, PacketFrame('H', 0, 0x04, Bytes(header.begin(), header.begin() + 60)));
    Append(f, PacketFrame('H', 1, 0x08, Bytes(header.begin() + 60, header.end())));
    Append(f, PacketFrame('D', 0, 0, Bytes(100, 0x82)));
    Append(f, PacketFrame('M', 0, 0x0C, Bytes(12, 'm')));
    Append(f, ReasonFrame('E', 1));
    Append(f, ReasonFrame('C', 0));
    Append(f, PacketFrame('H', 0, 0x0C, header));
    Append(f, PacketFrame('D', 1, 0, Bytes(30, 0x82), true));
    Append(f, Frame('E', {0, 0, 0, 0, 0, 0, 8, 0}));
    return f;
}

// A header too large for one frame, in $H fragments of up to 60000 bytes, then a data packet.
Bytes FramedInFragments(const Bytes& header) {
    Bytes f{61};
    const size_t step = 60000;
    for (size_t at = 0; at < header.size(); at += step) {
        size_t n = std::min(step, header.size() - at);
        uint8_t flags = static_cast<uint8_t>((at == 0 ? 0x04 : 0) | (at + n == header.size() ? 0x08 : 0));
        Append(f, PacketFrame('H', static_cast<uint32_t>(at / step), flags,
                              Bytes(header.begin() + static_cast<ptrdiff_t>(at),
                                    header.begin() + static_cast<ptrdiff_t>(at + n))));
    }
    Append(f, PacketFrame('D', 0, 0, Bytes(100, 0x82)));
    return f;
}

Bytes Video(uint16_t number) {
    return StreamProperties(kVideoId, number, VideoFormat(320, 240, "WMV2"));
}
Bytes Audio(uint16_t number) {
    return StreamProperties(kAudioId, number, AudioFormat(0x0161, 1, 44100, 8000, 371));
}

// Headers of the shapes that broke the header path once: deep nesting where the parser does not
// look, objects too short for their fields, repeated objects up to and past the limits. Kept to
// tens of kilobytes, so that mutating them stays quick; the mutator repeats and nests further.
std::vector<std::pair<std::string, Bytes>> HostileHeaders() {
    std::vector<Bytes> streams{FileProperties()};
    for (uint16_t n = 1; n <= 127; ++n) streams.push_back(n % 2 ? Video(n) : Audio(n));
    auto with = [&](std::vector<Bytes> objects, size_t count, const Bytes& object) {
        objects.insert(objects.end(), count, object);
        return Header(objects);
    };
    std::vector<uint16_t> all;
    for (uint16_t n = 1; n <= 127; ++n) all.push_back(n);
    return {
        {"nested_2000",
         Header({FileProperties(), Video(1), Audio(2),
                 HeaderExtension({ExtendedStream(1, 300000), NestedExtensions(2000, Video(9))})})},
        {"nested_top", Header({FileProperties(), Video(1), Audio(2), NestedExtensions(300, Audio(4))})},
        {"short_extended_stream",
         Header({FileProperties(), Video(1), Audio(2), Object(kExtendedStreamId, {1, 0})},
                HeaderOptions().NoDataStart())},
        {"short_stream_in_extension", Header({FileProperties(), Video(1), Audio(2),
                                              HeaderExtension({Object(kStreamPropertiesId, Bytes(6, 1))})},
                                             HeaderOptions().NoDataStart())},
        {"exclusions_64", with(streams, 64, MutualExclusion(all))},
        {"exclusions_1000", with(streams, 1000, MutualExclusion({1, 2}))},
        {"objects_1100",
         with({FileProperties(), Video(1), Audio(2)}, 1100, Object(kCodecListId, Bytes(8, 0)))},
    };
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    std::filesystem::path root = argv[1];
    Bytes plain = PlainHeader(), multi = MultiBitrateHeader(FileOptions().Packets(512, 512));
    Write(root / "framing", "plain", Framed(plain));
    Write(root / "framing", "multi", Framed(multi));
    Write(root / "header", "plain", plain);
    Write(root / "header", "multi", multi);
    Write(root / "header", "broadcast", PlainHeader(FileOptions().Broadcast()));
    // Data after the header, with the header again where the third packet belongs: small packets,
    // so that the mutator moves it onto other packet starts and off them.
    Bytes small = PlainHeader(FileOptions().Packets(64, 64)), chained = small;
    for (int i = 0; i < 2; ++i)
        Append(chained, DataPacket(64, 1, static_cast<uint8_t>(i), 100 * i, Bytes(20, 7)));
    Append(chained, small);
    Write(root / "header", "chained", chained);
    for (const auto& [name, header] : HostileHeaders()) {
        Write(root / "header", name, header);
        if (name == "nested_2000" || name == "exclusions_1000")
            Write(root / "framing", name, FramedInFragments(header));
    }
    Write(root / "text", "asx",
          Text("<ASX version=\"3.0\"><Entry><Ref href=\"mms://h/a&amp;b\"/></Entry>"
               "<!-- c --><ENTRYREF HREF='../x.asx'></ASX>"));
    Write(root / "text", "reference",
          Text("[Reference]\r\nRef1=http://h/x?MSWMExt=.asf\r\nRef2=mmsh://h:8/y\r\n"));
    Write(root / "text", "head",
          Text("HTTP/1.0 200 OK\nPragma: features=\"broadcast\",client-id=5\n"
               "Content-Length: 10\nLocation: /z\n"));
    Write(root / "text", "url", Text("file:///tmp/a%20b.asf"));
    return 0;
}
