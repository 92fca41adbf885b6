// What the reader does with every stream header it gets, for the fuzz targets: parse it, choose the
// streams, rewrite it to them and clear its packet counts, on a thread with a small stack so that
// work as deep as the input shows as a crash at once. Aborts when a step breaks what it promises.
#pragma once

#include <pthread.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/asf/protocol/header.h"
#include "platform/asf/protocol/packets.h"
#include "platform/asf/protocol/request.h"
#include "platform/asf/protocol/select.h"

namespace fuzz {

// Where a demuxer finds Stream Properties objects in a header, walked here without the reader's
// code: at the top level, as children of a header extension, and embedded at the end of an
// Extended Stream Properties object. Each as (stream number, the object's bytes).
inline void CollectDeclarations(std::span<const uint8_t> area, int depth,
                                std::vector<std::pair<uint16_t, std::span<const uint8_t>>>& out) {
    auto le = [](std::span<const uint8_t> b, size_t at, int bytes) {
        uint64_t v = 0;
        for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | b[at + static_cast<size_t>(i)];
        return v;
    };
    static constexpr uint8_t kStream[16] = {0x91, 0x07, 0xDC, 0xB7, 0xB7, 0xA9, 0xCF, 0x11,
                                            0x8E, 0xE6, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
    static constexpr uint8_t kExtension[16] = {0xB5, 0x03, 0xBF, 0x5F, 0x2E, 0xA9, 0xCF, 0x11,
                                               0x8E, 0xE3, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
    static constexpr uint8_t kExtended[16] = {0xCB, 0xA5, 0xE6, 0x14, 0x72, 0xC6, 0x32, 0x43,
                                              0x83, 0x99, 0xA9, 0x69, 0x52, 0x06, 0x5B, 0x5A};
    auto is = [](std::span<const uint8_t> o, const uint8_t* guid) {
        return std::equal(guid, guid + 16, o.begin());
    };
    for (size_t pos = 0; area.size() - pos >= 24;) {
        uint64_t size = le(area, pos + 16, 8);
        if (size < 24 || size > area.size() - pos) return;
        std::span<const uint8_t> o = area.subspan(pos, size);
        if (is(o, kStream) && o.size() >= 74) out.push_back({static_cast<uint16_t>(le(o, 72, 2) & 0x7F), o});
        if (is(o, kExtension) && o.size() >= 46 && depth < 4)
            CollectDeclarations(o.subspan(46, std::min<uint64_t>(le(o, 42, 4), o.size() - 46)), depth + 1,
                                out);
        if (is(o, kExtended) && o.size() >= 88) {
            size_t at = 88;
            for (uint64_t n = le(o, 84, 2); n > 0 && at + 4 <= o.size(); --n) at += 4 + le(o, at + 2, 2);
            for (uint64_t n = le(o, 86, 2); n > 0 && at + 22 <= o.size(); --n) at += 22 + le(o, at + 18, 4);
            if (at + 24 <= o.size()) CollectDeclarations(o.subspan(at), depth + 1, out);
        }
        pos += size;
    }
}

// The rewritten header declares each kept stream exactly once, by the very object the reader
// parsed it from, and nothing else: what a demuxer builds is what the reader checked.
inline bool DeclaresOnlyWhatWasRead(std::span<const uint8_t> input, const asf::protocol::AsfHeader& parsed,
                                    std::span<const uint8_t> rewritten, const std::set<uint16_t>& keep) {
    std::vector<std::pair<uint16_t, std::span<const uint8_t>>> found;
    uint64_t size = 0;
    for (int i = 7; i >= 0; --i) size = (size << 8) | rewritten[16 + static_cast<size_t>(i)];
    CollectDeclarations(rewritten.subspan(30, std::min<uint64_t>(size, rewritten.size()) - 30), 0, found);
    std::set<uint16_t> seen;
    for (auto [number, object] : found) {
        const asf::protocol::StreamInfo* stream = parsed.Find(number);
        if (!keep.contains(number) || !stream || !seen.insert(number).second) return false;
        std::span<const uint8_t> read = input.subspan(stream->declared_at);
        if (read.size() < object.size() || !std::equal(object.begin(), object.end(), read.begin()))
            return false;
    }
    return seen == keep;
}

// What follows the header is data: packets of the header's size, as a plain file brings them. A
// demuxer walked here without the reader's code finds the first packet that opens with a Header
// Object; the reader's check, fed the data in chunks of one size, must stop at that very packet
// and at no other, and must stop before the chunks it let through hold that GUID whole.
inline void CheckChainedHeaders(std::span<const uint8_t> input, const asf::protocol::AsfHeader& header) {
    static constexpr uint8_t kHeaderGuid[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                                0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
    if (header.total_size <= header.header_size || header.total_size > input.size()) return;
    std::span<const uint8_t> data = input.subspan(header.total_size);
    std::optional<size_t> chained;  // the first packet that opens with the GUID
    for (size_t at = 0; at + 16 <= data.size() && !chained; at += header.packet_size)
        if (std::equal(kHeaderGuid, kHeaderGuid + 16, data.begin() + static_cast<ptrdiff_t>(at)))
            chained = at;
    const size_t chunk = 1 + input.size() % 61;
    asf::protocol::PacketStartCheck check(header.packet_size);
    for (size_t at = 0; at < data.size(); at += chunk) {
        auto error = check.Push(data.subspan(at, std::min(chunk, data.size() - at)));
        if (!error) {
            // Everything up to here went to the demuxer.
            if (chained && at + chunk >= *chained + 16) std::abort();
            continue;
        }
        if (!chained || error->detail != "packet " + std::to_string(*chained / header.packet_size))
            std::abort();
        return;
    }
    if (chained) std::abort();
}

inline void HeaderPathOnThisThread(std::span<const uint8_t> input, uint32_t bandwidth) {
    namespace protocol = asf::protocol;
    (void)protocol::ExpectedHeaderSize(input);
    // Clearing the counts gets only headers the rewriter made, but it must hold on any bytes.
    std::vector<uint8_t> raw(input.begin(), input.end());
    protocol::ClearPacketCounts(raw);
    if (raw.size() != input.size()) std::abort();

    auto header = protocol::ParseHeader(input);
    if (!header) return;
    CheckChainedHeaders(input, *header);
    if (header->streams.size() > 127 || header->exclusions.size() > protocol::kMaxExclusions) std::abort();
    auto selection = protocol::SelectStreams(*header, bandwidth);
    std::set<uint16_t> keep;
    if (selection) {
        if (selection->video) keep.insert(*selection->video);
        if (selection->audio) keep.insert(*selection->audio);
        protocol::Session session = protocol::MakeSession({});
        auto location = protocol::ClassifyUrl("http://127.0.0.1/x");
        (void)protocol::BuildPlayRequest(*location, session, selection->switches, {});
    } else {
        keep.insert(header->streams.front().number);
    }
    auto rewritten = protocol::RewriteHeader(input, keep);
    if (!rewritten) std::abort();                        // the input parsed, and a kept stream is in it
    if (rewritten->size() > input.size()) std::abort();  // objects and records go, nothing comes
    protocol::ClearPacketCounts(*rewritten);
    auto again = protocol::ParseHeader(*rewritten);
    if (!again || again->declared_objects != again->actual_objects) std::abort();
    if (again->data_packets != 0) std::abort();
    for (const auto& s : again->streams)
        if (!keep.contains(s.number)) std::abort();
    for (uint16_t number : keep)
        if (!again->Find(number)) std::abort();
    if (!DeclaresOnlyWhatWasRead(input, *header, *rewritten, keep)) std::abort();
    // Parsed again, every kept stream is what it was.
    for (uint16_t number : keep) {
        const protocol::StreamInfo& before = *header->Find(number);
        const protocol::StreamInfo& after = *again->Find(number);
        if (before.kind != after.kind || before.caps != after.caps || before.encrypted != after.encrypted ||
            before.format != after.format)
            std::abort();
    }
}

// Runs the header path on a 256 KiB stack: the streaming thread has more, but recursion that
// follows the input would need far more than that on a large enough input.
inline void HeaderPath(std::span<const uint8_t> input, uint32_t bandwidth) {
    struct Work {
        std::span<const uint8_t> input;
        uint32_t bandwidth;
    } work{input, bandwidth};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 256 * 1024);
    pthread_t thread;
    auto run = [](void* arg) -> void* {
        auto* w = static_cast<Work*>(arg);
        HeaderPathOnThisThread(w->input, w->bandwidth);
        return nullptr;
    };
    if (pthread_create(&thread, &attr, run, &work) != 0) std::abort();
    pthread_attr_destroy(&attr);
    pthread_join(thread, nullptr);
}

}  // namespace fuzz
