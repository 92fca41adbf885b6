#include "platform/asf/protocol/packets.h"

#include <algorithm>

#include "platform/asf/protocol/guids.h"

namespace asf::protocol {
namespace {

using detail::kHeaderObjectWire;
constexpr size_t kGuidSize = kHeaderObjectWire.size();

}  // namespace

bool OpensWithHeaderObject(std::span<const uint8_t> bytes) {
    return bytes.size() >= kGuidSize &&
           std::equal(kHeaderObjectWire.begin(), kHeaderObjectWire.end(), bytes.begin());
}

std::optional<uint32_t> PacketSendTime(std::span<const uint8_t> packet) {
    if (packet.empty()) return std::nullopt;
    size_t at = 0;
    // Error-correction data first when its flag is set: its length in the low four bits, and a
    // length type that must be zero.
    if (packet[0] & 0x80) {
        if (packet[0] & 0x60) return std::nullopt;
        at = 1 + (packet[0] & 0x0F);
    }
    if (packet.size() < at + 2) return std::nullopt;
    const uint8_t length_types = packet[at];
    at += 2;  // the length types and the property flags
    auto field = [](int type) -> size_t { return type == 3 ? 4 : static_cast<size_t>(type); };
    at += field((length_types >> 5) & 3) + field((length_types >> 1) & 3) + field((length_types >> 3) & 3);
    if (packet.size() < at + 4) return std::nullopt;
    return static_cast<uint32_t>(packet[at] | packet[at + 1] << 8 | packet[at + 2] << 16 |
                                 static_cast<uint32_t>(packet[at + 3]) << 24);
}

PacketStartCheck::PacketStartCheck(uint32_t packet_size) : packet_size_(std::max<uint32_t>(packet_size, 1)) {}

std::optional<Error> PacketStartCheck::Push(std::span<const uint8_t> bytes) {
    if (failed_) return failed_;
    const uint64_t end = seen_ + bytes.size();
    // tail_ holds the bytes just before `bytes`; a start not yet checked lies within them or later.
    const uint64_t tail_from = seen_ - tail_.size();
    auto at = [&](uint64_t offset) {
        return offset < seen_ ? tail_[static_cast<size_t>(offset - tail_from)]
                              : bytes[static_cast<size_t>(offset - seen_)];
    };
    for (; next_start_ + kGuidSize <= end; next_start_ += packet_size_) {
        bool header = true;
        for (size_t i = 0; i < kGuidSize && header; ++i) header = at(next_start_ + i) == kHeaderObjectWire[i];
        if (header) {
            failed_ =
                MakeError(ErrorCode::kHeaderInData, "packet " + std::to_string(next_start_ / packet_size_));
            return failed_;
        }
    }
    // Keep what the next unchecked start may need: it lies in the last kGuidSize - 1 bytes at most.
    std::vector<uint8_t> joined;
    const uint64_t keep_from = std::max<uint64_t>(next_start_, end >= kGuidSize ? end - (kGuidSize - 1) : 0);
    for (uint64_t offset = std::max(keep_from, tail_from); offset < end; ++offset)
        joined.push_back(at(offset));
    tail_ = std::move(joined);
    seen_ = end;
    return std::nullopt;
}

}  // namespace asf::protocol
