/*
 * SelectStreams tries every pairing of a decodable video stream and a decodable audio stream,
 * where either side may be left out, and keeps the one that Better ranks highest among those no
 * exclusion group forbids. Candidates supplies both sides, Groups turns the exclusion lists into
 * bit sets once before the loops, and Excluded tests each pair against them. The pairs hold
 * pointers into the header; only stream numbers and flags go out in the result.
 */
#include "platform/asf/protocol/select.h"

#include <algorithm>
#include <bitset>
#include <limits>

namespace asf::protocol {
namespace {

struct Pair {
    const StreamInfo* video = nullptr;
    const StreamInfo* audio = nullptr;

    // The 0ull operands make the addition 64 bits wide, so two rates near the 32-bit maximum add
    // up without wrapping.
    uint64_t Bitrate() const { return (video ? video->bitrate : 0ull) + (audio ? audio->bitrate : 0ull); }
    int Kinds() const { return (video ? 1 : 0) + (audio ? 1 : 0); }
};

std::vector<const StreamInfo*> Candidates(const AsfHeader& header, StreamKind kind) {
    std::vector<const StreamInfo*> out;
    for (const StreamInfo& s : header.streams)
        if (s.kind == kind && s.Decodable()) out.push_back(&s);
    out.push_back(nullptr);  // leaving the kind out, the last resort
    return out;
}

// Each exclusion group as a set of stream numbers (7 bits), so that checking a pair against every
// group costs one bit test per group.
using Group = std::bitset<128>;

std::vector<Group> Groups(const AsfHeader& header) {
    std::vector<Group> groups;
    for (const BitrateExclusion& e : header.exclusions) {
        Group& group = groups.emplace_back();
        // The mask keeps the index below the 128 bits of the set, since set() throws beyond them.
        // Excluded must apply the same mask: 130 is stored, and looked up, as 2.
        for (uint16_t n : e.streams) group.set(n & 0x7F);
    }
    return groups;
}

bool Excluded(const std::vector<Group>& groups, const Pair& pair) {
    // A group forbids two streams together, so a pair with one side left out passes every group.
    if (!pair.video || !pair.audio) return false;
    return std::any_of(groups.begin(), groups.end(), [&](const Group& group) {
        return group.test(pair.video->number & 0x7F) && group.test(pair.audio->number & 0x7F);
    });
}

// Better = serves more kinds; then fits when the other does not, else the larger total when both
// fit, the smaller when neither does; equal totals go to the better audio, since sound carries a
// stream on its own.
bool Better(const Pair& a, const Pair& b, uint64_t limit) {
    if (a.Kinds() != b.Kinds()) return a.Kinds() > b.Kinds();
    bool a_fits = a.Bitrate() <= limit, b_fits = b.Bitrate() <= limit;
    if (a_fits != b_fits) return a_fits;
    // With a limit of 300000, a total of 250000 beats 200000 because both fit, while 350000 beats
    // 400000 because neither does.
    if (a.Bitrate() != b.Bitrate()) return a_fits ? a.Bitrate() > b.Bitrate() : a.Bitrate() < b.Bitrate();
    uint32_t a_audio = a.audio ? a.audio->bitrate : 0, b_audio = b.audio ? b.audio->bitrate : 0;
    return a_audio > b_audio;
}

bool KindListed(const AsfHeader& header, StreamKind kind) {
    return std::any_of(header.streams.begin(), header.streams.end(),
                       [&](const StreamInfo& s) { return s.kind == kind; });
}

std::string Unplayable(const AsfHeader& header) {
    std::string detail;
    for (const StreamInfo& s : header.streams) {
        if (s.kind == StreamKind::kOther) continue;
        if (!detail.empty()) detail += ", ";
        detail += "stream " + std::to_string(s.number) + (s.encrypted ? " encrypted" : " codec unknown");
    }
    return detail;
}

}  // namespace

Result<Selection> SelectStreams(const AsfHeader& header, uint32_t bandwidth) {
    if (header.streams.empty()) return MakeError(ErrorCode::kNoStreams);
    uint64_t limit = bandwidth ? bandwidth : header.max_bitrate;
    // With the largest value as the limit every pair fits, so Better picks the largest total.
    if (limit == 0) limit = std::numeric_limits<uint64_t>::max();
    const std::vector<Group> groups = Groups(header);
    std::optional<Pair> best;
    for (const StreamInfo* video : Candidates(header, StreamKind::kVideo)) {
        for (const StreamInfo* audio : Candidates(header, StreamKind::kAudio)) {
            Pair pair{video, audio};
            if (Excluded(groups, pair)) continue;
            // Better is strict, so a full tie keeps the pair found first, in header order. The
            // pair with both sides left out is never excluded, so it remains as the best only when
            // no video or audio stream is decodable.
            if (!best || Better(pair, *best, limit)) best = pair;
        }
    }
    if (!best || (!best->video && !best->audio))
        return MakeError(ErrorCode::kNoPlayableStream, Unplayable(header));
    Selection selection;
    if (best->video) selection.video = best->video->number;
    if (best->audio) selection.audio = best->audio->number;
    for (const StreamInfo& s : header.streams)
        selection.switches.push_back({s.number, s.number == selection.video || s.number == selection.audio});
    // Listed streams count even when they cannot be decoded: an encrypted video stream beside
    // playable audio sets this flag.
    selection.leaves_kind_unserved = (KindListed(header, StreamKind::kVideo) && !selection.video) ||
                                     (KindListed(header, StreamKind::kAudio) && !selection.audio);
    return selection;
}

}  // namespace asf::protocol
