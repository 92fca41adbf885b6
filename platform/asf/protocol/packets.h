// The data that follows a stream header, as the demuxer takes it apart: packets of the header's
// size, one after the other. A demuxer that finds a Header Object where a packet should start
// builds its streams from that header, one the reader never parsed or selected from, so such a
// packet is broken framing on every way data comes in.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/asf/protocol/error.h"

namespace asf::protocol {

// Whether `bytes` open with the Header Object's GUID (16 bytes). Pure; any thread.
bool OpensWithHeaderObject(std::span<const uint8_t> bytes);

// The send time (ms, the stream's own clock) a data packet's parsing information gives; empty when
// the packet is too short for it or its error-correction flags are not the ones the format
// allows. Pure; any thread.
std::optional<uint32_t> PacketSendTime(std::span<const uint8_t> packet);

// Follows the data after a header in chunks of any size, as they are about to go to the demuxer,
// and finds a packet that opens with the Header Object's GUID. A GUID split over two chunks is
// found in the second: what went before holds less than a GUID, which no demuxer takes for a
// header, so the chunk that completes it is the one to hold back. Not thread-safe; one per stream.
class PacketStartCheck {
public:
    // `packet_size` as the header gives it (at least 1).
    explicit PacketStartCheck(uint32_t packet_size);

    // Takes the next `bytes` of the data. kHeaderInData, with the packet's number as the detail,
    // when a packet start seen by now opens with the Header Object; once failed, every later call
    // fails the same way. Pure apart from the object's state.
    std::optional<Error> Push(std::span<const uint8_t> bytes);

private:
    uint32_t packet_size_;
    uint64_t seen_ = 0;          // bytes taken so far
    uint64_t next_start_ = 0;    // the first packet start not yet checked
    std::vector<uint8_t> tail_;  // the last bytes taken, as many as an unchecked start may need
    std::optional<Error> failed_;
};

}  // namespace asf::protocol
