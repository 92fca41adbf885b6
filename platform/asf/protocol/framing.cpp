/*
 * Cuts a byte stream that arrives in arbitrary chunks into frames and turns them into events.
 * Push() appends to one buffer and Next() takes whole frames off its front, joining $H fragments
 * into a header and padding $D bodies to the packet size. The caller has to hand that size back
 * through SetPacketSize() after the header event, or the first data packet fails. Event bytes
 * point into the parser's own vectors, and the first failure is kept and returned from then on.
 */
#include "platform/asf/protocol/framing.h"

#include <algorithm>
#include <cstdio>

#include "platform/asf/protocol/bytes.h"
#include "platform/asf/protocol/guids.h"
#include "platform/asf/protocol/header.h"

namespace asf::protocol {
namespace {

using detail::Le16;
using detail::Le32;

constexpr size_t kFramingHeader = 4;
constexpr size_t kDataPacketHeader = 8;  // location, incarnation, flags, size
constexpr uint8_t kLastFragment = 0x08;
// A $H body is checked for the start of the Header Object as soon as it has four bytes.
constexpr std::span<const uint8_t> kHeaderGuidStart = std::span(detail::kHeaderObjectWire).first(4);

std::string Hex(unsigned value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%02X", value);
    return text;
}

// $E/$C carry a 4-byte reason. One common writer sends an 8-byte body instead: a sequence number,
// two flag bytes and the length repeated; there the "reason" is not one, the stream just ended.
uint32_t ReasonOf(std::span<const uint8_t> payload) {
    // A missing or cut-off reason counts as 0, the same as a normal end.
    if (payload.size() < 4) return 0;
    // In the 8-byte body the last two bytes repeat the length, so the value 8 at offset 6 tells it
    // from a real reason.
    if (payload.size() == 8 && Le16(payload, 6) == 8) return 0;
    return Le32(payload, 0);
}

FrameEvent Event(FrameEventKind kind) {
    FrameEvent event;
    event.kind = kind;
    return event;
}

FrameEvent ReasonEvent(FrameEventKind kind, uint32_t reason) {
    FrameEvent event = Event(kind);
    event.reason = reason;
    return event;
}

}  // namespace

// Consumed bytes are dropped only when nothing else is left or at least 65,536 of them have
// gathered. Erasing after each small frame would move the rest of the buffer every time.
void FrameParser::Push(std::span<const uint8_t> bytes) {
    if (offset_ > 0 && (offset_ == buffer_.size() || offset_ >= 65536)) {
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<ptrdiff_t>(offset_));
        offset_ = 0;
    }
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
}

void FrameParser::Consume(size_t count) {
    offset_ += count;
}

// Sets failed_ before calling Next(), which then returns the stored error at once instead of
// parsing on.
FrameEvent FrameParser::Fail(ErrorCode code, std::string detail) {
    failed_ = true;
    error_ = MakeError(code, std::move(detail));
    return Next();
}

FrameEvent FrameParser::Next() {
    if (failed_) {
        FrameEvent event = Event(FrameEventKind::kError);
        event.error = error_;
        return event;
    }
    for (;;) {
        std::span<const uint8_t> avail = std::span(buffer_).subspan(offset_);
        // Nothing has been consumed yet, here or at the length check below, so a partial frame
        // stays buffered and is looked at again after the next Push().
        if (avail.size() < kFramingHeader) return {};
        // The mask drops the top bit, so 0x24 and 0xA4 both pass.
        if ((avail[0] & 0x7F) != 0x24)
            return Fail(ErrorCode::kMalformedFrame, "frame marker " + Hex(avail[0]));
        uint8_t type = avail[1];
        uint16_t length = Le16(avail, 2);
        if (avail.size() < kFramingHeader + length) return {};
        std::span<const uint8_t> payload = avail.subspan(kFramingHeader, length);
        // Only offset_ moves; the buffer keeps its bytes, so payload stays readable in the switch
        // below.
        Consume(kFramingHeader + length);
        FrameEvent event;
        switch (type) {
            case 'H':
            case 'D': {
                // The length test comes first because the size field lies at payload bytes 6 and
                // 7. A 1,000-byte body needs 1,008 in both places.
                if (length < kDataPacketHeader || Le16(payload, 6) != length)
                    return Fail(ErrorCode::kMalformedFrame, std::string("$") + static_cast<char>(type) +
                                                                " length " + std::to_string(length) +
                                                                " disagrees with its packet size");
                uint32_t location = Le32(payload, 0);
                std::span<const uint8_t> body = payload.subspan(kDataPacketHeader);
                event =
                    type == 'H' ? TakeHeaderFragment(body, location, payload[5]) : TakeData(body, location);
                break;
            }
            case 'E':
                return ReasonEvent(FrameEventKind::kEnd, ReasonOf(payload));
            case 'C':
                header_.clear();  // whatever was half-collected belonged to the entry that ended
                return ReasonEvent(FrameEventKind::kChange, ReasonOf(payload));
            default:
                event = Event(FrameEventKind::kSkipped);
                event.type = type;
                event.length = length;
                return event;
        }
        // kNeedMore here means a header fragment was stored but the header is not whole, so the
        // loop tries the next buffered frame.
        if (event.kind != FrameEventKind::kNeedMore) return event;
    }
}

FrameEvent FrameParser::TakeHeaderFragment(std::span<const uint8_t> body, uint32_t location, uint8_t flags) {
    if (location == 0) header_.clear();  // a first fragment starts a header afresh
    if (header_.size() + body.size() > kMaxHeaderSize)
        return Fail(ErrorCode::kHeaderTooLarge, std::to_string(header_.size() + body.size()) + " bytes");
    header_.insert(header_.end(), body.begin(), body.end());
    // A first fragment shorter than four bytes is compared only as far as it goes; later fragments
    // complete the check.
    size_t check = std::min(header_.size(), kHeaderGuidStart.size());
    if (!std::equal(header_.begin(), header_.begin() + static_cast<ptrdiff_t>(check),
                    kHeaderGuidStart.begin()))
        return Fail(ErrorCode::kNotAsf, "$H does not start with the ASF header object");
    uint64_t expected = ExpectedHeaderSize(header_);
    if (expected > kMaxHeaderSize)
        return Fail(ErrorCode::kHeaderTooLarge, std::to_string(expected) + " bytes");
    // expected is 0 until the 24 bytes holding the GUID and size are there. A Header Object of
    // 5,000 bytes gives 5,050.
    bool complete = expected != 0 && header_.size() >= expected;
    if (!complete && (flags & kLastFragment)) {
        // The last fragment may end right after the Header Object, without the Data Object start.
        uint64_t object = expected == 0 ? 0 : expected - 50;
        // With that 5,000-byte object, a last fragment ending at 4,999 bytes is truncated, while
        // one ending at 5,000 is accepted with all that was collected.
        if (object == 0 || header_.size() < object)
            return Fail(ErrorCode::kTruncatedHeader, "last $H fragment after " +
                                                         std::to_string(header_.size()) + " of " +
                                                         std::to_string(expected) + " bytes");
        expected = header_.size();
        complete = true;
    }
    if (!complete) return {};
    // Copied out because header_ is cleared for the next header while the event still points at
    // these bytes. Anything collected past expected is dropped.
    done_header_.assign(header_.begin(), header_.begin() + static_cast<ptrdiff_t>(expected));
    header_.clear();
    FrameEvent event = Event(FrameEventKind::kHeader);
    event.bytes = done_header_;
    return event;
}

FrameEvent FrameParser::TakeData(std::span<const uint8_t> body, uint32_t location) {
    if (packet_size_ == 0) return Fail(ErrorCode::kDataBeforeHeader, "packet " + std::to_string(location));
    if (body.size() > packet_size_)
        return Fail(ErrorCode::kPacketTooLarge,
                    std::to_string(body.size()) + " > " + std::to_string(packet_size_) + " bytes");
    packet_.assign(body.begin(), body.end());
    // The body is known not to be larger, so this only grows the packet: 900 bytes in a 1,000-byte
    // packet get 100 zeros. The start check below sees the padded form.
    packet_.resize(packet_size_, 0);
    if (auto error = starts_.Push(packet_)) return Fail(error->code, error->detail);
    FrameEvent event = Event(FrameEventKind::kData);
    event.bytes = packet_;
    event.location = location;
    return event;
}

}  // namespace asf::protocol
