// The pure parts of zavuveraz-graphs: its JSON reader and the two ways it shows a graph.
#include <gtest/gtest.h>

#include "tools/graphs/json.h"
#include "tools/graphs/render.h"

namespace graphs {
namespace {

// Reports a failed parse with the parser's reason and offset, then carries on with a null value,
// because gtest's ASSERT macros cannot be used in a function that returns something.
JsonValue Parse(std::string_view text) {
    JsonResult r = ParseJson(text);
    EXPECT_TRUE(r.value) << text << ": " << r.error << " at " << r.offset;
    return r.value.value_or(JsonValue{});
}

TEST(Json, ReadsEveryKindOfValue) {
    // The spaces at both ends check that surrounding white space is accepted, and the second "s"
    // checks what happens to a repeated key.
    JsonValue v = Parse(R"( {"s":"a\"b\\c\/\n\u00e9\ud83c\udfb5","n":-12.5e1,"z":0,"t":true,
                            "f":false,"x":null,"a":[1,[],{}],"o":{"k":"v"},"s":"again"} )");
    ASSERT_EQ(v.kind, JsonValue::Kind::kObject);
    EXPECT_EQ(v.StringOr("s", ""), "a\"b\\c/\n\xC3\xA9\xF0\x9F\x8E\xB5");  // the first of a repeated key
    // -125 has an exact double, so plain equality is enough.
    EXPECT_EQ(v.Find("n")->number, -125.0);
    EXPECT_EQ(v.Find("z")->number, 0.0);
    EXPECT_TRUE(v.Find("t")->boolean);
    EXPECT_EQ(v.Find("f")->kind, JsonValue::Kind::kBool);
    EXPECT_FALSE(v.Find("f")->boolean);
    EXPECT_EQ(v.Find("x")->kind, JsonValue::Kind::kNull);
    ASSERT_EQ(v.Find("a")->items.size(), 3u);
    EXPECT_EQ(v.Find("a")->items[1].kind, JsonValue::Kind::kArray);
    EXPECT_EQ(v.Find("o")->StringOr("k", ""), "v");
    EXPECT_EQ(v.Find("missing"), nullptr);
    // "n" exists but holds a number, and StringOr does not turn numbers into text.
    EXPECT_EQ(v.StringOr("n", "fallback"), "fallback");
    // Looking up a name in an array gives null, the same answer as for a missing key.
    EXPECT_EQ(v.Find("a")->Find("anything"), nullptr);
}

TEST(Json, RefusesMalformedTextWithAReason) {
    struct Case {
        std::string text;
        std::string error;
    } cases[] = {
        {"", "unexpected end"},
        {"{", "expected a member name"},
        {R"({"a" 1})", "expected ':'"},
        {R"({"a":1,})", "expected a member name"},
        {R"({"a":1 "b":2})", "expected ',' or '}'"},
        {"[1,]", "unexpected character"},
        {"'a'", "unexpected character"},
        {"[1 2]", "expected ',' or ']'"},
        {"tru", "unknown word"},
        {"01", "malformed number"},
        {"+1", "unexpected character"},
        {"1.", "malformed number"},
        {".5", "unexpected character"},
        {"1e", "malformed number"},
        {"-", "malformed number"},
        {"1e999", "number out of range"},
        {"\"abc", "unterminated string"},
        {"\"a\\", "unterminated string"},
        {"\"\\x\"", "bad escape"},
        {"\"\\u12G4\"", "bad \\u escape"},
        {"\"\\u12\"", "short \\u escape"},
        {"\"\\ud83c\"", "lone high surrogate"},
        {"\"\\ud83c\\u0041\"", "lone high surrogate"},
        {"\"\\udfb5\"", "lone low surrogate"},
        {"\"tab\there\"", "control character in a string"},
        {"{} {}", "unexpected text after the value"},
        {std::string(kMaxJsonDepth + 1, '[') + std::string(kMaxJsonDepth + 1, ']'), "nested too deeply"},
    };
    for (const Case& c : cases) {
        JsonResult r = ParseJson(c.text);
        EXPECT_FALSE(r.value) << c.text;
        EXPECT_EQ(r.error, c.error) << c.text;
    }
    // The deepest nesting allowed still parses, so together with the last case above this fixes
    // the limit from both sides.
    EXPECT_TRUE(ParseJson(std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']')).value);
}

TEST(Json, EveryPrefixOfADocumentIsRefusedWithoutHarm) {
    const std::string doc =
        R"({"state":"paused","filters":[{"name":"A \u00e9","pins":[{"id":"In","connected":null}]}],"n":[1.5e-3,true]})";
    // Shows the whole text parses, so the failures below come from the cut alone.
    ASSERT_TRUE(ParseJson(doc).value);
    for (size_t n = 0; n < doc.size(); ++n) {
        JsonResult r = ParseJson(std::string_view(doc).substr(0, n));
        EXPECT_FALSE(r.value) << n;
        // The parser must never step past the end of what it was given.
        EXPECT_LE(r.offset, n);
    }
}

// The Src to Dec link is described from both of its ends, "Audio" has an empty type and no peer,
// and "Out" leads to a filter that is not in the list.
const char kGraph[] = R"({"state":"paused","filters":[
  {"name":"Src","kind":"ASF Reader","pins":[
    {"id":"Video","direction":"out","type":"video/x-ms-wmv","connected":{"filter":"Dec","pin":"In"}},
    {"id":"Audio","direction":"out","type":"","connected":null}]},
  {"name":"Dec","kind":"Decoder","pins":[
    {"id":"In","direction":"in","type":"video/x-ms-wmv","connected":{"filter":"Src","pin":"Video"}},
    {"id":"Out","direction":"out","type":"video/x-raw","connected":{"filter":"Gone","pin":"In"}}]}]})";

// Text output shows what each pin says about itself, so the link to "Gone" is printed, and the Src
// to Dec link appears twice, once under each filter.
TEST(Render, TextShowsStateFiltersPinsTypesAndConnections) {
    EXPECT_EQ(RenderText("G", Parse(kGraph)),
              "Graph \"G\"\n"
              "State: paused\n"
              "Filter \"Src\" (ASF Reader)\n"
              "  out pin \"Video\" [video/x-ms-wmv] -> \"Dec\" pin \"In\"\n"
              "  out pin \"Audio\" [no type] not connected\n"
              "Filter \"Dec\" (Decoder)\n"
              "  in  pin \"In\" [video/x-ms-wmv] <- \"Src\" pin \"Video\"\n"
              "  out pin \"Out\" [video/x-raw] -> \"Gone\" pin \"In\"\n");
}

// Missing names become "?", a pin without a direction counts as an output, and an empty
// "connected" object still counts as a connection. The escape character turns into "?", leaving
// "[2J" as ordinary text, and "filters" holding a string is treated as no filters.
TEST(Render, TextCopesWithMissingFieldsAndKeepsControlCharactersOffTheTerminal) {
    EXPECT_EQ(RenderText("G", Parse(R"({"filters":[{"pins":[{"connected":{}}]}]})")),
              "Graph \"G\"\nState: ?\nFilter \"?\" (?)\n  out pin \"?\" [no type] -> \"?\" pin \"?\"\n");
    EXPECT_EQ(RenderText("G", Parse(R"({"state":"x\u001b[2J","filters":"none"})")),
              "Graph \"G\"\nState: x?[2J\nNo filters\n");
}

// The link described from both ends is drawn once, and the one to "Gone" is left out. Port numbers
// are positions among all of a filter's pins, so Dec's only output is o1, not o0.
TEST(Render, DotDrawsOneRecordPerFilterAndAnEdgePerResolvableConnection) {
    EXPECT_EQ(RenderDot("G", Parse(kGraph)),
              "digraph \"G\" {\n"
              "  label=\"G (paused)\";\n"
              "  rankdir=LR;\n  node [shape=record];\n"
              "  f0 [label=\"{Src\\nASF Reader|{<o0> Video|<o1> Audio}}\"];\n"
              "  f1 [label=\"{{<i0> In}|Dec\\nDecoder|{<o1> Out}}\"];\n"
              "  f0:o0 -> f1:i0 [label=\"video/x-ms-wmv\"];\n"
              "}\n");
}

TEST(Render, WhatTheGraphCouldNotFindIsShownBesideItsState) {
    // A running graph whose video found no decoder must not read as a whole one.
    const char* graph = R"({"state":"running","filters":[],"missing":[
      "no decoder for the video stream (WMV3): GStreamer's avdec_wmv3 is missing", 7, "bell\u0007"]})";
    // The entry 7 is not a string and is skipped, while the bell character is shown as "?".
    EXPECT_EQ(RenderText("G", Parse(graph)),
              "Graph \"G\"\n"
              "State: running\n"
              "Missing: no decoder for the video stream (WMV3): GStreamer's avdec_wmv3 is missing\n"
              "Missing: bell?\n"
              "No filters\n");
    EXPECT_NE(RenderDot("G", Parse(graph)).find("label=\"G (running); missing: no decoder for the video stream "
                                                "(WMV3): GStreamer's avdec_wmv3 is missing; missing: bell?\";"),
              std::string::npos);
}

// Two sets of characters need a backslash: quotes and backslashes, which matter in any quoted DOT
// string, and | { } < >, which divide a record label into fields. The title is checked in both
// places it appears, the graph's name and its label.
TEST(Render, DotEscapesWhatWouldBreakTheGraph) {
    JsonValue v = Parse(R"({"state":"run\"ning","filters":[{"name":"a|b{c}<d>","kind":"q\"\\","pins":[]}]})");
    std::string dot = RenderDot("say \"x\"", v);
    EXPECT_NE(dot.find("digraph \"say \\\"x\\\"\" {"), std::string::npos) << dot;
    EXPECT_NE(dot.find("label=\"say \\\"x\\\" (run\\\"ning)\""), std::string::npos) << dot;
    EXPECT_NE(dot.find("f0 [label=\"{a\\|b\\{c\\}\\<d\\>\\nq\\\"\\\\}\"];"), std::string::npos) << dot;
    // A note is a graph without nodes, carrying its message as the label.
    EXPECT_EQ(RenderNoteDot("x", "x does \"not\" describe itself"),
              "digraph \"x\" {\n  label=\"x does \\\"not\\\" describe itself\";\n}\n");
}

}  // namespace
}  // namespace graphs
