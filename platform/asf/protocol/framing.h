// Taking apart the body of a streaming-protocol answer: a sequence of frames, each a 4-byte framing
// header ('$' with the B bit masked, a type letter, a length) and its payload. Bytes go in as they
// arrive, in chunks of any size; events come out one at a time: the stream header (fragments
// joined), data packets already padded to the header's packet size, end, change, skipped frames.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/asf/protocol/error.h"
#include "platform/asf/protocol/packets.h"

namespace asf::protocol {

enum class FrameEventKind {
    kNeedMore,  // push more bytes
    kHeader,    // `bytes`: a whole stream header (Header Object + 50-byte Data Object start)
    kData,      // `bytes`: one data packet, zero-padded to the packet size; `location` = packet number
    kEnd,       // $E: `reason` 0 done, 1 this playlist entry done (a change follows), else an error
    kChange,    // $C: a new header follows; `reason` is the server's code
    kSkipped,   // a frame not needed for playback ($M, $P, $T, unknown): `type` and `length`
    kError,     // `error`; the parser stays in error, every later Next() returns it again
};

struct FrameEvent {
    FrameEventKind kind = FrameEventKind::kNeedMore;
    std::span<const uint8_t> bytes;  // borrowed from the parser: valid until the next Push() or Next()
    uint32_t location = 0;
    uint32_t reason = 0;
    uint8_t type = 0;
    uint16_t length = 0;
    Error error;
};

// Largest stream header accepted, joined from its fragments (Header Object and Data Object start).
// Real headers are a few kilobytes, tens with metadata and codec data.
inline constexpr size_t kMaxHeaderSize = 4u << 20;

// Not thread-safe: one parser per answer body, used by one thread at a time.
class FrameParser {
public:
    // Appends `bytes` (copied). Cheap when called with one byte at a time.
    void Push(std::span<const uint8_t> bytes);

    // The next event from what was pushed so far. A header is complete once its Header Object size
    // plus the 50 bytes of the Data Object start are collected, or its last fragment arrived.
    // Data packets need the packet size: call SetPacketSize() after a kHeader event, before Next().
    FrameEvent Next();

    // The fixed data packet size from the stream header's file properties; 0 = unknown. The packets
    // after it are a new run for the demuxer: a $D whose padded packet opens with the Header Object
    // is a kError (kHeaderInData).
    void SetPacketSize(uint32_t size) {
        packet_size_ = size;
        starts_ = PacketStartCheck(size);
    }
    uint32_t PacketSize() const { return packet_size_; }

    // Bytes pushed but not yet taken apart.
    size_t Pending() const { return buffer_.size() - offset_; }

private:
    FrameEvent Fail(ErrorCode code, std::string detail);
    FrameEvent TakeHeaderFragment(std::span<const uint8_t> payload, uint32_t location, uint8_t flags);
    FrameEvent TakeData(std::span<const uint8_t> payload, uint32_t location);
    void Consume(size_t count);

    std::vector<uint8_t> buffer_;
    size_t offset_ = 0;
    std::vector<uint8_t> header_;       // fragments joined so far
    std::vector<uint8_t> packet_;       // the padded packet of the last kData event
    std::vector<uint8_t> done_header_;  // the header of the last kHeader event
    uint32_t packet_size_ = 0;
    PacketStartCheck starts_{1};
    bool failed_ = false;
    Error error_;
};

}  // namespace asf::protocol
