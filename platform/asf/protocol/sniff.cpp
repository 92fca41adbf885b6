/*
 * SniffBody tests the first bytes for a frame start, then for the ASF header object, and hands
 * whatever is left to SniffText as possible markup. Each test also accepts input that ends inside
 * its pattern, which gives kNeedMore while the body can still grow and kOther once it is complete.
 * A caller can therefore call again with more bytes until the answer is no longer kNeedMore.
 */
#include "platform/asf/protocol/sniff.h"

#include <algorithm>
#include <cctype>
#include <string_view>

#include "platform/asf/protocol/guids.h"

namespace asf::protocol {
namespace {

using detail::kHeaderObjectWire;

bool StartsWith(std::span<const uint8_t> bytes, std::span<const uint8_t> prefix) {
    size_t n = std::min(bytes.size(), prefix.size());
    return std::equal(prefix.begin(), prefix.begin() + static_cast<ptrdiff_t>(n), bytes.begin());
}

// Frame letters a server starts a body with; a data or end frame can open a play answer too.
bool IsFrameStart(std::span<const uint8_t> b) {
    // The top bit is ignored, so both 0x24 and 0xA4 pass. Reads b[0] unchecked: the caller has to
    // rule out empty input first.
    if ((b[0] & 0x7F) != 0x24) return false;
    if (b.size() < 2) return true;
    return std::string_view("HDECMPT").find(static_cast<char>(b[1])) != std::string_view::npos;
}

// Case-insensitive prefix test of `text` against `word`; `partial` when text ends inside the word.
enum class Match { kNo, kYes, kPartial };
// Only `text` is lowered, so `word` must be given in lower case. An empty text is a partial match
// of any word.
Match TextStarts(std::string_view text, std::string_view word) {
    size_t n = std::min(text.size(), word.size());
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != word[i]) return Match::kNo;
    return n == word.size() ? Match::kYes : Match::kPartial;
}

BodyKind SniffText(std::string_view text, bool complete) {
    const BodyKind undecided = complete ? BodyKind::kOther : BodyKind::kNeedMore;
    static constexpr std::string_view kBom = "\xEF\xBB\xBF";
    if (text.size() < kBom.size() && kBom.substr(0, text.size()) == text) return undecided;
    if (text.substr(0, 3) == kBom) text.remove_prefix(3);
    size_t start = text.find_first_not_of(" \t\r\n");
    if (start == std::string_view::npos) return undecided;
    text.remove_prefix(start);
    // XML prologs and comments may come before the root element.
    for (;;) {
        Match prolog = TextStarts(text, "<?"), comment = TextStarts(text, "<!--");
        if (prolog == Match::kPartial && comment == Match::kPartial) return undecided;
        if (prolog != Match::kYes && comment != Match::kYes) {
            // For "<!-" only the comment can still match, so more bytes are needed. For "<!" the
            // doctype is possible too, and the rules below report that as partial.
            if (comment == Match::kPartial && TextStarts(text, "<!doctype html") == Match::kNo)
                return undecided;
            break;
        }
        size_t end = text.find(prolog == Match::kYes ? "?>" : "-->");
        if (end == std::string_view::npos) return undecided;
        // Two characters cover "?>" but leave the '>' of "-->", which the skip below takes along
        // with the blanks. If nothing follows, the text becomes empty and the next round returns
        // undecided.
        text.remove_prefix(end + 2);
        text.remove_prefix(std::min(text.size(), text.find_first_not_of(" \t\r\n>")));
    }
    bool partial = false;
    struct Rule {
        std::string_view word;
        BodyKind kind;
    };
    static constexpr Rule kRules[] = {{"<asx", BodyKind::kXmlPlaylist},
                                      {"[reference]", BodyKind::kReferencePlaylist},
                                      {"<html", BodyKind::kHtml},
                                      {"<!doctype html", BodyKind::kHtml}};
    for (const Rule& rule : kRules) {
        Match m = TextStarts(text, rule.word);
        if (m == Match::kYes) return rule.kind;
        partial = partial || m == Match::kPartial;
    }
    return partial && !complete ? BodyKind::kNeedMore : BodyKind::kOther;
}

}  // namespace

BodyKind SniffBody(std::span<const uint8_t> bytes, bool complete) {
    if (bytes.empty()) return complete ? BodyKind::kOther : BodyKind::kNeedMore;
    if (IsFrameStart(bytes)) {
        if (bytes.size() >= 2) return BodyKind::kFramed;
        return complete ? BodyKind::kOther : BodyKind::kNeedMore;
    }
    if (StartsWith(bytes, kHeaderObjectWire)) {
        if (bytes.size() >= kHeaderObjectWire.size()) return BodyKind::kRawAsf;
        return complete ? BodyKind::kOther : BodyKind::kNeedMore;
    }
    size_t n = std::min(bytes.size(), kSniffLimit);
    std::string_view text(reinterpret_cast<const char*>(bytes.data()), n);
    // From kSniffLimit bytes on the text counts as complete, so a long comment or a run of blanks
    // cannot keep the answer at kNeedMore.
    return SniffText(text, complete || bytes.size() >= kSniffLimit);
}

}  // namespace asf::protocol
