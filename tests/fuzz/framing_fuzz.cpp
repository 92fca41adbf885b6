// Frames in arbitrary chunks: the parser must never read out of bounds, hang or hand out a data
// packet of any size but the header's packet size; every header it joins goes down the reader's
// header path as a play answer's header does.
#include <cstdlib>

#include "platform/asf/protocol/framing.h"
#include "platform/asf/protocol/header.h"
#include "tests/fuzz/header_path.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    size_t chunk = 1 + data[0] % 64;  // the first byte picks the chunk size
    std::span<const uint8_t> input(data + 1, size - 1);
    asf::protocol::FrameParser parser;
    for (size_t at = 0; at < input.size(); at += chunk) {
        parser.Push(input.subspan(at, std::min(chunk, input.size() - at)));
        for (;;) {
            auto event = parser.Next();
            if (event.kind == asf::protocol::FrameEventKind::kNeedMore) break;
            if (event.kind == asf::protocol::FrameEventKind::kError) return 0;
            if (event.kind == asf::protocol::FrameEventKind::kHeader) {
                fuzz::HeaderPath(event.bytes, 0);
                auto header = asf::protocol::ParseHeader(event.bytes);
                parser.SetPacketSize(header ? header->packet_size : 512);
            }
            if (event.kind == asf::protocol::FrameEventKind::kData &&
                event.bytes.size() != parser.PacketSize())
                std::abort();
        }
    }
    return 0;
}
