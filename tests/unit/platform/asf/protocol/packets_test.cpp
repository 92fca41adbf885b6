// The check that no data packet opens with a Header Object, on data fed whole, a byte at a time
// and in odd chunks: a GUID split over chunks is found in the chunk that completes it, and what
// went through before never holds it whole.
#include "platform/asf/protocol/packets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "tests/unit/platform/asf/protocol/asf_builder.h"

namespace {

using namespace asf_test;
using asf::protocol::ErrorName;
using asf::protocol::PacketStartCheck;

const Bytes kGuid{0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                  0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};

// `count` packets of `size` bytes of 0x11, with the GUID written at each offset in `at`.
Bytes Data(size_t size, size_t count, std::vector<size_t> at = {}) {
    Bytes data(size * count, 0x11);
    for (size_t offset : at) {
        data.resize(std::max(data.size(), offset + kGuid.size()), 0x11);  // a header may follow the packets
        std::copy(kGuid.begin(), kGuid.end(), data.begin() + static_cast<ptrdiff_t>(offset));
    }
    return data;
}

// "ok", or "<error name> <detail> after <bytes let through>".
std::string Check(uint32_t packet_size, const Bytes& data, size_t chunk) {
    PacketStartCheck check(packet_size);
    for (size_t at = 0; at < data.size(); at += chunk) {
        auto error = check.Push(std::span(data).subspan(at, std::min(chunk, data.size() - at)));
        if (error)
            return std::string(ErrorName(error->code)) + " " + error->detail + " after " + std::to_string(at);
    }
    return "ok";
}

TEST(PacketStartCheck, FindsAHeaderOnlyWherePacketsStart) {
    struct Case {
        std::string name;
        uint32_t packet_size;
        Bytes data;
        std::string expected;  // "ok" or the error and its packet; what went through is checked below
    } cases[] = {
        {"plain packets", 100, Data(100, 5), "ok"},
        {"a header opening the first packet", 100, Data(100, 5, {0}), "HeaderInData packet 0"},
        {"a header opening the fourth packet", 100, Data(100, 5, {300}), "HeaderInData packet 3"},
        {"the GUID inside a packet is data", 100, Data(100, 5, {1, 150, 284}), "ok"},
        {"a header after the last whole packet", 100, Data(100, 3, {300}), "HeaderInData packet 3"},
        {"the GUID cut short by the end of the data", 100, Data(100, 2), "ok"},
        {"packets shorter than the GUID", 10, Data(10, 6, {20}), "HeaderInData packet 2"},
        {"packets shorter than the GUID, GUID off their starts", 10, Data(10, 6, {25}), "ok"},
    };
    cases[5].data.resize(200 + 15);  // 15 bytes of the GUID where the third packet would start
    std::copy(kGuid.begin(), kGuid.begin() + 15, cases[5].data.begin() + 200);
    for (const Case& c : cases) {
        for (size_t chunk : {c.data.size(), size_t{1}, size_t{7}, size_t{16}, size_t{99}}) {
            std::string got = Check(c.packet_size, c.data, chunk);
            EXPECT_EQ(got.substr(0, got.find(" after ")), c.expected) << c.name << ", chunks of " << chunk;
            if (got == "ok") continue;
            // Everything before the refused chunk went through: it must not hold the GUID whole.
            size_t through = std::stoul(got.substr(got.find(" after ") + 7));
            size_t packet = std::stoul(c.expected.substr(c.expected.rfind(' ') + 1));
            EXPECT_LT(through, packet * c.packet_size + kGuid.size()) << c.name << ", chunks of " << chunk;
        }
    }
}

TEST(PacketStartCheck, StaysFailed) {
    PacketStartCheck check(64);
    Bytes data = Data(64, 2, {64});
    ASSERT_TRUE(check.Push(data));
    auto again = check.Push(Data(64, 1));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->detail, "packet 1");
}

// The send time read from packets laid out in the ways the format allows, and nothing read from
// packets too short for it or with error-correction flags it does not allow.
TEST(PacketSendTime, IsReadWhereverTheFieldsBeforeItPutIt) {
    auto with = [](Bytes packet, size_t at, uint8_t value) {
        packet[at] = value;
        return packet;
    };
    const Bytes packet = DataPacket(200, 1, 0, 0x01020304, Bytes(20, 0x55));
    // Without error correction, a dword packet length, a byte sequence and no padding field.
    const Bytes plain{0x62, 0x5D, 1, 0, 0, 0, 9, 0x44, 0x33, 0x22, 0x11, 100, 0};
    struct Case {
        const char* name;
        Bytes packet;
        std::optional<uint32_t> expected;
    } cases[] = {
        {"error correction and a padding word", packet, 0x01020304},
        {"no error correction, other fields", plain, 0x11223344},
        {"error correction with a length type", with(packet, 0, 0xA2), std::nullopt},
        {"cut before the send time ends", Bytes(packet.begin(), packet.begin() + 9), std::nullopt},
        {"empty", {}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(asf::protocol::PacketSendTime(c.packet), c.expected);
    }
}

}  // namespace
