// Headers of any shape through the reader's whole header path (see header_path.h). Besides byte
// mutations, the mutator takes a header apart into its objects and the header extension's children
// and changes its structure: objects repeated, nested many levels deep, cut short, moved in or out
// of the extension, given another object's GUID, well-formed stream declarations and extended
// stream properties (with a declaration embedded) added anywhere, also inside the extension; sizes
// and counts are then written to fit, so the result gets past the size checks and into the code
// behind them.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <vector>

#include "platform/asf/protocol/header.h"
#include "tests/fuzz/header_path.h"

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t max_size);

namespace {

using Bytes = std::vector<uint8_t>;

constexpr size_t kHeaderFixed = 30, kObjectHeader = 24, kExtensionFixed = 46, kMaxTreeDepth = 8;

uint64_t Le64(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}
void PutLe(uint8_t* p, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Wire forms of the GUIDs the header path treats specially.
constexpr uint8_t kGuids[][16] = {
    {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11, 0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE,
     0x6C},  // header
    {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11, 0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65},  // file
    {0x91, 0x07, 0xDC, 0xB7, 0xB7, 0xA9, 0xCF, 0x11, 0x8E, 0xE6, 0x00, 0xC0, 0x0C, 0x20, 0x53,
     0x65},  // stream
    {0xB5, 0x03, 0xBF, 0x5F, 0x2E, 0xA9, 0xCF, 0x11, 0x8E, 0xE3, 0x00, 0xC0, 0x0C, 0x20, 0x53,
     0x65},  // extension
    {0xCB, 0xA5, 0xE6, 0x14, 0x72, 0xC6, 0x32, 0x43, 0x83, 0x99, 0xA9, 0x69, 0x52, 0x06, 0x5B,
     0x5A},  // ext. stream
    {0xCE, 0x75, 0xF8, 0x7B, 0x8D, 0x46, 0xD1, 0x11, 0x8D, 0x82, 0x00, 0x60, 0x97, 0xC9, 0xA2,
     0xB2},  // bitrates
    {0xDC, 0x29, 0xE2, 0xD6, 0xDA, 0x35, 0xD1, 0x11, 0x90, 0x34, 0x00, 0xA0, 0xC9, 0x03, 0x49,
     0xBE},  // exclusion
    {0xCF, 0x49, 0x86, 0xA0, 0x75, 0x47, 0x70, 0x46, 0x8A, 0x16, 0x6E, 0x35, 0x35, 0x75, 0x66,
     0xCD},  // advanced
    {0xFB, 0xB3, 0x11, 0x22, 0x23, 0xBD, 0xD2, 0x11, 0xB4, 0xB7, 0x00, 0xA0, 0xC9, 0x55, 0xFC,
     0x6E},  // encryption
};
constexpr size_t kExtensionGuid = 3;

bool IsExtension(const Bytes& b) {
    return b.size() >= 16 && std::memcmp(b.data(), kGuids[kExtensionGuid], 16) == 0;
}

// One object: a leaf keeps all its bytes; a header extension keeps its fixed part in `head` and its
// children as nodes. Bytes that are no object (a bad size) stay as an opaque leaf written as is.
struct Node {
    Bytes head;
    std::vector<Node> children;
    bool container = false;
    bool opaque = false;
};

std::vector<Node> ParseArea(const uint8_t* p, size_t size, size_t depth);

Node ParseObject(const uint8_t* p, size_t size, size_t depth) {
    Node node;
    Bytes whole(p, p + size);
    if (IsExtension(whole) && size >= kExtensionFixed && depth < kMaxTreeDepth) {
        node.container = true;
        node.head.assign(p, p + kExtensionFixed);
        node.children = ParseArea(p + kExtensionFixed, size - kExtensionFixed, depth + 1);
    } else {
        node.head = std::move(whole);
    }
    return node;
}

std::vector<Node> ParseArea(const uint8_t* p, size_t size, size_t depth) {
    std::vector<Node> nodes;
    size_t pos = 0;
    while (size - pos >= kObjectHeader) {
        uint64_t object = Le64(p + pos + 16);
        if (object < kObjectHeader || object > size - pos) break;
        nodes.push_back(ParseObject(p + pos, object, depth));
        pos += object;
    }
    if (pos < size) nodes.push_back(Node{Bytes(p + pos, p + size), {}, false, true});
    return nodes;
}

void Write(const Node& node, Bytes& out) {
    size_t start = out.size();
    out.insert(out.end(), node.head.begin(), node.head.end());
    for (const Node& child : node.children) Write(child, out);
    if (node.opaque || out.size() - start < kObjectHeader) return;
    PutLe(&out[start + 16], out.size() - start, 8);
    if (node.container) PutLe(&out[start + 42], out.size() - start - kExtensionFixed, 4);
}

struct Tree {
    Bytes fixed;  // the header object's first 30 bytes
    std::vector<Node> objects;
    Bytes trailer;  // the Data Object start and whatever follows
    bool keep_count = false;

    static std::optional<Tree> Parse(const uint8_t* data, size_t size) {
        if (size < kHeaderFixed || std::memcmp(data, kGuids[0], 16) != 0) return std::nullopt;
        size_t header = static_cast<size_t>(std::clamp<uint64_t>(Le64(data + 16), kHeaderFixed, size));
        Tree tree;
        tree.fixed.assign(data, data + kHeaderFixed);
        tree.objects = ParseArea(data + kHeaderFixed, header - kHeaderFixed, 0);
        tree.trailer.assign(data + header, data + size);
        return tree;
    }

    Bytes Serialize() const {
        Bytes out = fixed;
        for (const Node& node : objects) Write(node, out);
        PutLe(&out[16], out.size(), 8);
        if (!keep_count) PutLe(&out[24], objects.size(), 4);
        out.insert(out.end(), trailer.begin(), trailer.end());
        return out;
    }
};

// Every list of nodes in the tree, with its depth, so that an operation can pick a place.
void Lists(std::vector<Node>& nodes, size_t depth, std::vector<std::pair<std::vector<Node>*, size_t>>& out) {
    out.push_back({&nodes, depth});
    for (Node& node : nodes)
        if (node.container) Lists(node.children, depth + 1, out);
}

// `depth` extensions, each the only child of the one before, around `inner`: an opaque leaf, so
// that the mutator itself never recurses as deep as the chain.
Node Nested(size_t depth, const Bytes& inner) {
    Bytes b;
    for (size_t level = 0; level < depth; ++level) {
        uint64_t size = kExtensionFixed * (depth - level) + inner.size();
        size_t at = b.size();
        b.resize(at + kExtensionFixed, 0);
        std::memcpy(&b[at], kGuids[kExtensionGuid], 16);
        PutLe(&b[at + 16], size, 8);
        b[at + 40] = 6;
        PutLe(&b[at + 42], size - kExtensionFixed, 4);
    }
    b.insert(b.end(), inner.begin(), inner.end());
    return Node{std::move(b), {}, false, false};
}

Bytes Flat(const Node& node) {
    Bytes out;
    Write(node, out);
    return out;
}

// An object of a type the header path reads, with a body of random length and content: short
// ones stop short of the fields read from them, records lists claim any count.
Node Fresh(std::mt19937& rng) {
    const uint8_t* guid = kGuids[1 + rng() % 8];
    Bytes b(guid, guid + 16);
    size_t body = rng() % 4 == 0 ? rng() % 120 : rng() % 600;
    b.resize(kObjectHeader + body);
    for (size_t i = kObjectHeader; i < b.size(); ++i) b[i] = static_cast<uint8_t>(rng() % 4 == 0 ? rng() : 0);
    if (b.size() >= 42 && rng() % 2) PutLe(&b[40], rng() % 200, 2);      // an exclusion's record count
    if (b.size() >= 74 && rng() % 2) PutLe(&b[72], 1 + rng() % 127, 2);  // a stream number
    return Node{std::move(b), {}, false, false};
}

// A Stream Properties object that parses: picture or sound, a codec the reader takes or one it does
// not, a stream number from the few that headers use, now and then marked encrypted.
Bytes WellFormedStream(std::mt19937& rng) {
    bool video = rng() % 2;
    Bytes format;
    if (video) {
        static constexpr const char* kCodecs[] = {"WMV2", "WMV3", "cvid", "MP43", "XXXX"};
        const char* codec = kCodecs[rng() % 5];
        format.assign(11 + 40, 0);
        PutLe(&format[0], 320, 4);
        PutLe(&format[4], 240, 4);
        PutLe(&format[9], 40, 2);
        PutLe(&format[11], 40, 4);
        PutLe(&format[11 + 4], 320, 4);
        PutLe(&format[11 + 8], 240, 4);
        std::memcpy(&format[11 + 16], codec, 4);
    } else {
        static constexpr uint16_t kTags[] = {0x0161, 0x0162, 0x0001, 0x0055, 0x1234};
        format.assign(18, 0);
        PutLe(&format[0], kTags[rng() % 5], 2);
        PutLe(&format[2], 1 + rng() % 2, 2);
        PutLe(&format[4], 44100, 4);
        PutLe(&format[8], 8000, 4);
        PutLe(&format[12], 371, 2);
        PutLe(&format[14], 16, 2);
    }
    static constexpr uint8_t kVideoType[16] = {0xC0, 0xEF, 0x19, 0xBC, 0x4D, 0x5B, 0xCF, 0x11,
                                               0xA8, 0xFD, 0x00, 0x80, 0x5F, 0x5C, 0x44, 0x2B};
    static constexpr uint8_t kAudioType[16] = {0x40, 0x9E, 0x69, 0xF8, 0x4D, 0x5B, 0xCF, 0x11,
                                               0xA8, 0xFD, 0x00, 0x80, 0x5F, 0x5C, 0x44, 0x2B};
    Bytes b(78, 0);
    std::memcpy(b.data(), kGuids[2], 16);
    std::memcpy(&b[24], video ? kVideoType : kAudioType, 16);
    PutLe(&b[64], format.size(), 4);
    PutLe(&b[72], (1 + rng() % 4) | (rng() % 8 == 0 ? 0x8000 : 0), 2);
    b.insert(b.end(), format.begin(), format.end());
    PutLe(&b[16], b.size(), 8);
    return b;
}

// An Extended Stream Properties object for one of those numbers, with a stream name or not and,
// mostly, a Stream Properties object embedded at its end (under its own number or another).
Bytes WellFormedExtended(std::mt19937& rng) {
    Bytes b(88, 0);
    std::memcpy(b.data(), kGuids[4], 16);
    PutLe(&b[40], 100000 + rng() % 500000, 4);
    PutLe(&b[72], 1 + rng() % 4, 2);
    if (rng() % 2) {
        PutLe(&b[84], 1, 2);
        const uint8_t name[] = {0, 0, 2, 0, 'x', 0};
        b.insert(b.end(), name, name + sizeof name);
    }
    if (rng() % 4) {
        Bytes embedded = WellFormedStream(rng);
        b.insert(b.end(), embedded.begin(), embedded.end());
    }
    PutLe(&b[16], b.size(), 8);
    return b;
}

// `budget`: the size the result may grow to. It at most doubles an input, so that inputs reach the
// largest size accepted in a few steps while most stay small enough to run quickly.
void MutateStructure(Tree& tree, std::mt19937& rng, size_t budget) {
    std::vector<std::pair<std::vector<Node>*, size_t>> lists;
    Lists(tree.objects, 0, lists);
    auto [list, depth] = lists[rng() % lists.size()];
    std::vector<Node>* const picked = list;
    auto pick = [&] { return rng() % picked->size(); };
    switch (rng() % 13) {
        case 0:  // repeat an object, up to thousands of times
            if (!list->empty()) {
                Node node = (*list)[pick()];
                size_t bytes = std::max<size_t>(Flat(node).size(), 1);
                size_t times =
                    std::min<size_t>(1 + (rng() % (size_t{1} << (rng() % 14))), budget / bytes / 2);
                list->insert(list->begin() + static_cast<ptrdiff_t>(pick()), times, node);
            }
            break;
        case 1:  // nest an object in a chain of extensions, up to thousands deep
            if (!list->empty()) {
                size_t at = pick();
                Bytes inner = Flat((*list)[at]);
                size_t levels = 1 + rng() % (size_t{1} << (rng() % 15));
                levels = std::min(levels, (budget - std::min(budget, inner.size())) / kExtensionFixed / 2);
                (*list)[at] = Nested(std::max<size_t>(levels, 1), inner);
            }
            break;
        case 2:  // cut an object short
            if (!list->empty()) {
                Node& node = (*list)[pick()];
                if (!node.container && node.head.size() > kObjectHeader)
                    node.head.resize(kObjectHeader + rng() % (node.head.size() - kObjectHeader));
            }
            break;
        case 3:  // drop an object
            if (!list->empty()) list->erase(list->begin() + static_cast<ptrdiff_t>(pick()));
            break;
        case 4:  // give an object the GUID of another kind
            if (!list->empty()) {
                Node& node = (*list)[pick()];
                if (!node.container && node.head.size() >= 16)
                    std::memcpy(node.head.data(), kGuids[1 + rng() % 8], 16);
            }
            break;
        case 5:  // move an object into an extension or out of it
            if (!list->empty()) {
                // Taken out first: the lists are found again without it, so no pointer is left
                // into a list that moved or into the object itself.
                size_t at = pick();
                Node node = std::move((*list)[at]);
                list->erase(list->begin() + static_cast<ptrdiff_t>(at));
                lists.clear();
                Lists(tree.objects, 0, lists);
                std::vector<Node>* other = lists[rng() % lists.size()].first;
                other->insert(other->begin() + static_cast<ptrdiff_t>(rng() % (other->size() + 1)),
                              std::move(node));
            }
            break;
        case 6:  // a new object of a kind the path reads
            list->insert(list->begin() + static_cast<ptrdiff_t>(rng() % (list->size() + 1)), Fresh(rng));
            break;
        case 7:  // a new, empty extension
            if (depth < kMaxTreeDepth) {
                Node node;
                node.container = true;
                node.head.assign(kExtensionFixed, 0);
                std::memcpy(node.head.data(), kGuids[kExtensionGuid], 16);
                node.head[40] = 6;
                list->insert(list->begin() + static_cast<ptrdiff_t>(rng() % (list->size() + 1)),
                             std::move(node));
            }
            break;
        case 8:  // a declared object count that is wrong, or right again
            tree.keep_count = !tree.keep_count;
            if (tree.keep_count) PutLe(&tree.fixed[24], rng() % 2000, 4);
            break;
        case 9:  // with or without the Data Object start
            if (!tree.trailer.empty()) tree.trailer.resize(rng() % 2 ? 0 : rng() % tree.trailer.size());
            break;
        case 12: {  // a header chained in the data after the Data Object start, mostly on a packet start
            Bytes chained = tree.Serialize();
            auto parsed = asf::protocol::ParseHeader(chained);
            chained.resize(chained.size() - tree.trailer.size() + std::min<size_t>(tree.trailer.size(), 50));
            size_t packet = parsed ? parsed->packet_size : 1 + rng() % 256;
            size_t at = 50 + packet * (rng() % 8) + (rng() % 4 == 0 ? rng() % packet : 0);
            if (tree.trailer.size() < 50 || at + chained.size() > budget / 2) break;
            tree.trailer.resize(std::max(tree.trailer.size(), at), 0);
            tree.trailer.insert(tree.trailer.begin() + static_cast<ptrdiff_t>(at), chained.begin(),
                                chained.end());
            break;
        }
        case 10:    // a stream declared (again), or its extended properties, mostly with a
        case 11: {  // declaration embedded; mostly inside an extension
            std::vector<Node>* into = list;
            for (auto [inner, level] : lists)
                if (level > 0 && rng() % 3) into = inner;
            Node node{rng() % 2 ? WellFormedStream(rng) : WellFormedExtended(rng), {}, false, false};
            into->insert(into->begin() + static_cast<ptrdiff_t>(rng() % (into->size() + 1)), std::move(node));
            break;
        }
    }
}

}  // namespace

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t max_size, unsigned int seed) {
    std::mt19937 rng(seed);
    std::optional<Tree> tree = rng() % 4 ? Tree::Parse(data, size) : std::nullopt;
    if (!tree) return LLVMFuzzerMutate(data, size, max_size);
    if (rng() % 3 == 0) {
        // Bytes inside one object change; the sizes around it are set to fit afterwards.
        std::vector<Node*> leaves;
        std::vector<std::pair<std::vector<Node>*, size_t>> lists;
        Lists(tree->objects, 0, lists);
        for (auto [list, depth] : lists)
            for (Node& node : *list)
                if (!node.container) leaves.push_back(&node);
        if (leaves.empty()) return LLVMFuzzerMutate(data, size, max_size);
        Bytes& head = leaves[rng() % leaves.size()]->head;
        size_t used = head.size();
        head.resize(used + 64);
        head.resize(LLVMFuzzerMutate(head.data(), used, head.size()));
    } else {
        MutateStructure(*tree, rng, std::min(max_size, std::max<size_t>(2 * size, 64 * 1024)));
    }
    Bytes out = tree->Serialize();
    if (out.size() > max_size) return LLVMFuzzerMutate(data, size, max_size);
    std::memcpy(data, out.data(), out.size());
    return out.size();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::HeaderPath({data, size}, size % 2 ? 0 : 100000);
    return 0;
}
