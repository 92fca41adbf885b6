// Writes the small seed corpus of each fuzz target from the test builders, so the fuzzers start
// from well-formed inputs and mutate inwards. Usage: make_seeds <corpus root>
#include <filesystem>
#include <fstream>

#include "tests/unit/asf/asf_builder.h"

namespace {

using namespace asf_test;

void Write(const std::filesystem::path& dir, const std::string& name, const Bytes& bytes) {
    std::filesystem::create_directories(dir);
    std::ofstream(dir / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                      static_cast<std::streamsize>(bytes.size()));
}

Bytes Text(std::string_view s) { return Bytes(s.begin(), s.end()); }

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
    Write(root / "text", "asx", Text("<ASX version=\"3.0\"><Entry><Ref href=\"mms://h/a&amp;b\"/></Entry>"
                                     "<!-- c --><ENTRYREF HREF='../x.asx'></ASX>"));
    Write(root / "text", "reference", Text("[Reference]\r\nRef1=http://h/x?MSWMExt=.asf\r\nRef2=mmsh://h:8/y\r\n"));
    Write(root / "text", "head", Text("HTTP/1.0 200 OK\nPragma: features=\"broadcast\",client-id=5\n"
                                      "Content-Length: 10\nLocation: /z\n"));
    Write(root / "text", "url", Text("file:///tmp/a%20b.asf"));
    return 0;
}
