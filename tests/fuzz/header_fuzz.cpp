// Headers of any shape: parsing must fail cleanly or give streams that selection, the rewriter
// and the request builder can use; a rewritten header must parse again to the streams it kept.
#include <cstdlib>

#include "platform/asf/protocol/header.h"
#include "platform/asf/protocol/request.h"
#include "platform/asf/protocol/select.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::span<const uint8_t> input(data, size);
    (void)asf::protocol::ExpectedHeaderSize(input);
    auto header = asf::protocol::ParseHeader(input);
    if (!header) return 0;
    auto selection = asf::protocol::SelectStreams(*header, size % 2 ? 0 : 100000);
    std::set<uint16_t> keep;
    if (selection) {
        if (selection->video) keep.insert(*selection->video);
        if (selection->audio) keep.insert(*selection->audio);
        asf::protocol::Session session = asf::protocol::MakeSession({});
        auto location = asf::protocol::ClassifyUrl("http://127.0.0.1/x");
        (void)asf::protocol::BuildPlayRequest(*location, session, selection->switches, {});
    } else {
        keep.insert(header->streams.front().number);
    }
    auto rewritten = asf::protocol::RewriteHeader(input, keep);
    if (!rewritten) std::abort();  // the input parsed, and a kept stream is in it
    auto again = asf::protocol::ParseHeader(*rewritten);
    if (!again || again->declared_objects != again->actual_objects) std::abort();
    for (const auto& s : again->streams)
        if (!keep.contains(s.number)) std::abort();
    return 0;
}
