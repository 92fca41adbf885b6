// What the reader does with every stream header it gets, for the fuzz targets: parse it, choose the
// streams, rewrite it to them and clear its packet counts, on a thread with a small stack so that
// work as deep as the input shows as a crash at once. Aborts when a step breaks what it promises.
#pragma once

#include <pthread.h>

#include <cstdlib>
#include <set>
#include <span>
#include <vector>

#include "platform/asf/protocol/header.h"
#include "platform/asf/protocol/request.h"
#include "platform/asf/protocol/select.h"

namespace fuzz {

inline void HeaderPathOnThisThread(std::span<const uint8_t> input, uint32_t bandwidth) {
    namespace protocol = asf::protocol;
    (void)protocol::ExpectedHeaderSize(input);
    // Clearing the counts gets only headers the rewriter made, but it must hold on any bytes.
    std::vector<uint8_t> raw(input.begin(), input.end());
    protocol::ClearPacketCounts(raw);
    if (raw.size() != input.size()) std::abort();

    auto header = protocol::ParseHeader(input);
    if (!header) return;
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
