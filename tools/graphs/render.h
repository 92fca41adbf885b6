// How zavuveraz-graphs shows a graph's description: readable text for people, or a Graphviz
// graph. Pure functions of the parsed description, so tests feed them fixed documents.
#pragma once

#include <string>

#include "tools/graphs/json.h"

namespace graphs {

// Lines with the state, then each filter with its kind and its pins (direction, name, media type,
// and the filter and pin it is connected to). Fields that are missing show as "?"; control
// characters in the text are shown as '?' so a description cannot drive the terminal.
std::string RenderText(const std::string& item, const JsonValue& description);

// A "digraph": one record node per filter with its input pins on the left and output pins on the
// right, one edge per connected output pin labelled with the media type.
std::string RenderDot(const std::string& item, const JsonValue& description);

// A graph with no nodes whose label is `note`, for an entry that has no description to draw.
std::string RenderNoteDot(const std::string& item, const std::string& note);

}  // namespace graphs
