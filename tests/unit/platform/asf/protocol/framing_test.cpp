// The frame parser against byte strings fed whole, one byte at a time and in odd chunks: every
// chunking must give the same events, and data packets must come out padded to the packet size.
#include "platform/asf/protocol/framing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

#include "platform/asf/protocol/header.h"
#include "tests/unit/platform/asf/protocol/asf_builder.h"

namespace {

using namespace asf_test;
using asf::protocol::ErrorName;
using asf::protocol::FrameEventKind;
using asf::protocol::FrameParser;

// Feeds FrameParser byte strings built from frames and compares the events it returns, written as
// one line of text. Events pushes the input chunk by chunk and calls Next until it asks for more,
// handing back the packet size whenever a header event comes, since data packets are padded or
// refused against that size. Cases pairs inputs with their expected text, and the first test runs
// each pair at three chunk sizes. The other tests look at the padding bytes, at a parser that has
// already failed, and at a header declaring too large a size.
constexpr uint32_t kPacket = 3200;  // PlainHeader's packet size

// The bytes count up from the seed and wrap after 255, so Filled(100, 1) is 1 to 100 with the sum
// 5050. A lost byte that is not zero therefore shows in the logged sum.
Bytes Filled(size_t size, uint8_t seed) {
    Bytes b(size);
    std::iota(b.begin(), b.end(), seed);
    return b;
}

// Events as text: H<size>, D<location>/<size>/<sum of bytes>, E<reason>, C<reason>, S<type><length>,
// !<error name>. A header event sets the packet size from the header it carries.
std::string Events(const Bytes& input, size_t chunk, std::vector<Bytes>* packets = nullptr) {
    FrameParser parser;
    std::string log;
    for (size_t at = 0; at < input.size(); at += chunk) {
        // The last chunk may be shorter than the others, and the parser must keep an unfinished
        // frame between pushes.
        parser.Push(std::span(input).subspan(at, std::min(chunk, input.size() - at)));
        // One push can complete several frames, or none. When the input is pushed whole, all its
        // events come out of this loop in a single round.
        for (;;) {
            auto e = parser.Next();
            if (e.kind == FrameEventKind::kNeedMore) break;
            switch (e.kind) {
                case FrameEventKind::kHeader: {
                    log += "H" + std::to_string(e.bytes.size()) + " ";
                    auto header = asf::protocol::ParseHeader(e.bytes);
                    // The size must be set before Next is called again, because the data packet
                    // behind the header may already be waiting in the parser. A header that does
                    // not parse gives 0.
                    parser.SetPacketSize(header ? header->packet_size : 0);
                    break;
                }
                case FrameEventKind::kData:
                    // The sum starts from 0u so that it is taken in unsigned int and not in bytes.
                    // Padding zeros add nothing to it, so a padded packet has the same sum as its
                    // payload.
                    log += "D" + std::to_string(e.location) + "/" + std::to_string(e.bytes.size()) + "/" +
                           std::to_string(std::accumulate(e.bytes.begin(), e.bytes.end(), 0u)) + " ";
                    // Copied, so that the packets outlive the parser, which is local to this
                    // function.
                    if (packets) packets->emplace_back(e.bytes.begin(), e.bytes.end());
                    break;
                case FrameEventKind::kEnd:
                    log += "E" + std::to_string(e.reason) + " ";
                    break;
                case FrameEventKind::kChange:
                    log += "C" + std::to_string(e.reason) + " ";
                    break;
                case FrameEventKind::kSkipped:
                    log += "S" + std::string(1, static_cast<char>(e.type)) + std::to_string(e.length) + " ";
                    break;
                // An error ends the log with no space after it, and the rest of the input is not
                // pushed.
                default:
                    return log + "!" + std::string(ErrorName(e.error.code));
            }
        }
    }
    return log;
}

Bytes Join(const std::vector<Bytes>& parts) {
    Bytes all;
    for (const Bytes& p : parts) Append(all, p);
    return all;
}

// 0x0C joins 0x04, the first fragment, and 0x08, the last one: the header comes whole in one
// frame.
Bytes WholeHeaderFrame() {
    return PacketFrame('H', 0, 0x0C, PlainHeader());
}

// The space at the end belongs to the event, as in the log, so expected texts can simply be
// joined.
std::string HeaderEvent() {
    return "H" + std::to_string(PlainHeader().size()) + " ";
}

std::string Sum(const Bytes& b) {
    return std::to_string(std::accumulate(b.begin(), b.end(), 0u));
}

struct Case {
    std::string name;
    Bytes input;
    std::string expected;
};

// Expected texts give numbers in decimal, so the reason 0xC00D0031 reads E3222077489. A skipped
// frame's length counts the packet header where there is one: 30 bytes of metadata give SM38,
// while the 9 bytes of a pair frame, built without that header, give SP9.
std::vector<Case> Cases() {
    Bytes header = PlainHeader();
    Bytes short_payload = Filled(100, 1), full_payload = Filled(kPacket, 2);
    Bytes sequence_end = Frame('E', {7, 0, 0, 0, 0, 0, 8, 0});  // sequence number, flags, length again
    return {
        {"whole header", WholeHeaderFrame(), HeaderEvent()},
        {"header in three fragments cut inside objects",
         Join({PacketFrame('H', 0, 0x04, Bytes(header.begin(), header.begin() + 50)),
               PacketFrame('H', 1, 0x00, Bytes(header.begin() + 50, header.begin() + 177)),
               PacketFrame('H', 2, 0x08, Bytes(header.begin() + 177, header.end()))}),
         HeaderEvent()},
        {"header object without the data object start, last fragment",
         PacketFrame('H', 0, 0x0C, Bytes(header.begin(), header.end() - 50)),
         "H" + std::to_string(header.size() - 50) + " "},
        {"short data packet is padded", Join({WholeHeaderFrame(), PacketFrame('D', 5, 0, short_payload)}),
         HeaderEvent() + "D5/3200/" + Sum(short_payload) + " "},
        {"exact data packet", Join({WholeHeaderFrame(), PacketFrame('D', 6, 0, full_payload)}),
         HeaderEvent() + "D6/3200/" + Sum(full_payload) + " "},
        {"B bit is masked", Join({WholeHeaderFrame(), PacketFrame('D', 7, 0, short_payload, true)}),
         HeaderEvent() + "D7/3200/" + Sum(short_payload) + " "},
        {"oversize data packet", Join({WholeHeaderFrame(), PacketFrame('D', 1, 0, Filled(kPacket + 1, 0))}),
         HeaderEvent() + "!PacketTooLarge"},
        {"data before any header", PacketFrame('D', 1, 0, short_payload), "!DataBeforeHeader"},
        {"end reasons", Join({ReasonFrame('E', 0), ReasonFrame('E', 1), ReasonFrame('E', 0xC00D0031)}),
         "E0 E1 E3222077489 "},
        {"end written with a sequence number instead of a reason", sequence_end, "E0 "},
        {"change then a new header",
         Join({WholeHeaderFrame(), ReasonFrame('C', 0), WholeHeaderFrame(),
               PacketFrame('D', 0, 0, short_payload)}),
         HeaderEvent() + "C0 " + HeaderEvent() + "D0/3200/" + Sum(short_payload) + " "},
        {"metadata, pair, test and unknown frames are skipped by length",
         Join({WholeHeaderFrame(), PacketFrame('M', 0, 0x0C, Filled(30, 0)), Frame('P', Filled(9, 0)),
               Frame('T', {}), Frame('Z', Filled(3, 0)), PacketFrame('D', 9, 0, short_payload)}),
         HeaderEvent() + "SM38 SP9 ST0 SZ3 D9/3200/" + Sum(short_payload) + " "},
        {"packet size field disagrees with the frame length",
         [] {
             Bytes f = PacketFrame('D', 1, 0, Filled(10, 0));
             // Offset 10 is the low byte of the packet size field, after 4 bytes of framing, 4 of
             // location and 2 single bytes. The flip turns 18, the 10 bytes of payload and 8 of
             // packet header, into 19, while the frame length still says 18.
             f[10] ^= 1;
             return f;
         }(),
         "!MalformedFrame"},
        {"frame too short for a packet header", Frame('D', {1, 2, 3}), "!MalformedFrame"},
        {"body that is not framing", {'[', 'p', 'l', 'a', 'y', 'l', 'i', 's', 't', ']'}, "!MalformedFrame"},
        {"header frame that is not an ASF header", PacketFrame('H', 0, 0x0C, Filled(64, 0)), "!NotAsf"},
        {"last header fragment before the header is complete",
         PacketFrame('H', 0, 0x08, Bytes(header.begin(), header.begin() + 100)), "!TruncatedHeader"},
        {"data packet that opens with a header: the demuxer would take its streams",
         Join({WholeHeaderFrame(), PacketFrame('D', 1, 0, short_payload), PacketFrame('D', 2, 0, header)}),
         HeaderEvent() + "D1/3200/" + Sum(short_payload) + " !HeaderInData"},
        {"a header's GUID inside a packet, not at its start, is data",
         Join({WholeHeaderFrame(), PacketFrame('D', 3, 0, Join({Bytes{0x82}, header}))}),
         HeaderEvent() + "D3/3200/" + Sum(Join({Bytes{0x82}, header})) + " "},
        {"a new header in $H after a change is no data",
         Join({WholeHeaderFrame(), ReasonFrame('C', 0), WholeHeaderFrame(),
               PacketFrame('D', 0, 0, short_payload)}),
         HeaderEvent() + "C0 " + HeaderEvent() + "D0/3200/" + Sum(short_payload) + " "},
        {"truncated frame waits for more",
         [] {
             Bytes f = WholeHeaderFrame();
             // The frame still announces its full length, so with one byte missing the parser
             // reports neither a header nor an error, and the log stays empty.
             f.pop_back();
             return f;
         }(),
         ""},
    };
}

TEST(FrameParser, EveryChunkingGivesTheSameEvents) {
    for (const Case& c : Cases()) {
        // Seven bytes end inside the 12 that stand before a packet's payload, so this size cuts
        // through the frame's own fields as well as its content.
        for (size_t chunk : {c.input.size(), size_t{1}, size_t{7}}) {
            EXPECT_EQ(Events(c.input, std::max<size_t>(chunk, 1)), c.expected)
                << c.name << ", chunks of " << chunk;
        }
    }
}

TEST(FrameParser, PaddingIsZerosAfterThePayload) {
    Bytes payload = Filled(100, 1);
    std::vector<Bytes> packets;
    // The log is not needed here. Single bytes are the chunking in which the packet is put
    // together from the most pieces.
    Events(Join({WholeHeaderFrame(), PacketFrame('D', 5, 0, payload)}), 1, &packets);
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_TRUE(std::equal(payload.begin(), payload.end(), packets[0].begin()));
    // Of the 3200 bytes the last 3100 are padding.
    EXPECT_TRUE(std::all_of(packets[0].begin() + 100, packets[0].end(), [](uint8_t b) { return b == 0; }));
}

TEST(FrameParser, StaysFailedAfterAnError) {
    FrameParser parser;
    Bytes bad{'<', 'h', 't', 'm', 'l', '>'};
    parser.Push(bad);
    EXPECT_EQ(parser.Next().kind, FrameEventKind::kError);
    // This frame is sound and gives E0 in the table above. After the failure it must not be read,
    // and the first error has to come back.
    parser.Push(ReasonFrame('E', 0));
    auto again = parser.Next();
    EXPECT_EQ(again.kind, FrameEventKind::kError);
    EXPECT_EQ(again.error.code, asf::protocol::ErrorCode::kMalformedFrame);
}

TEST(FrameParser, HeaderLargerThanTheLimitIsRefused) {
    Bytes start = PlainHeader();
    // 24 bytes are the object's GUID of 16 and its size of 8, the least from which the size can be
    // read.
    start.resize(24);
    start[16] = 0;  // declared Header Object size: 1 GiB
    start[17] = 0;
    start[18] = 0;
    // The size is little-endian: 0x40 in its fourth byte makes 0x40000000. The four bytes above it
    // stay zero, as they were in the small header.
    start[19] = 0x40;
    // The flags say that more fragments follow, so the refusal must come from the declared size
    // alone, before a gigabyte is waited for.
    EXPECT_EQ(Events(PacketFrame('H', 0, 0x04, start), 1), "!HeaderTooLarge");
}

}  // namespace
