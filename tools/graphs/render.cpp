#include "tools/graphs/render.h"

#include <vector>

namespace graphs {
namespace {

struct Pin {
    std::string id;
    bool input = false;
    std::string type;
    bool connected = false;
    std::string peer_filter;
    std::string peer_pin;
};

struct Filter {
    std::string name;
    std::string kind;
    std::vector<Pin> pins;
};

const std::vector<JsonValue>& ArrayOf(const JsonValue& v, std::string_view key) {
    static const std::vector<JsonValue> kNone;
    const JsonValue* a = v.Find(key);
    return a && a->kind == JsonValue::Kind::kArray ? a->items : kNone;
}

Pin ReadPin(const JsonValue& v) {
    Pin pin{v.StringOr("id", "?"), v.StringOr("direction", "") == "in", v.StringOr("type", ""),
            false, {}, {}};
    if (const JsonValue* peer = v.Find("connected"); peer && peer->kind == JsonValue::Kind::kObject) {
        pin.connected = true;
        pin.peer_filter = peer->StringOr("filter", "?");
        pin.peer_pin = peer->StringOr("pin", "?");
    }
    return pin;
}

std::vector<Filter> ReadFilters(const JsonValue& description) {
    std::vector<Filter> filters;
    for (const JsonValue& f : ArrayOf(description, "filters")) {
        Filter filter{f.StringOr("name", "?"), f.StringOr("kind", "?"), {}};
        for (const JsonValue& p : ArrayOf(f, "pins")) filter.pins.push_back(ReadPin(p));
        filters.push_back(std::move(filter));
    }
    return filters;
}

std::string Printable(std::string_view s) {
    std::string out;
    for (char c : s) out += static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? '?' : c;
    return out;
}

std::string Quoted(std::string_view s) { return "\"" + Printable(s) + "\""; }

// Inside a record label these characters are structure, not text.
std::string RecordText(std::string_view s) {
    std::string out;
    for (char c : Printable(s)) {
        if (std::string_view("{}|<>\"\\").find(c) != std::string_view::npos) out += '\\';
        out += c;
    }
    return out;
}

std::string DotString(std::string_view s) {
    std::string out = "\"";
    for (char c : Printable(s)) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

std::string PinPort(bool input, size_t index) { return (input ? "i" : "o") + std::to_string(index); }

std::string RecordLabel(const Filter& filter) {
    std::string ins, outs;
    for (size_t i = 0; i < filter.pins.size(); ++i) {
        const Pin& pin = filter.pins[i];
        std::string& side = pin.input ? ins : outs;
        side += (side.empty() ? "" : "|") + std::string("<") + PinPort(pin.input, i) + "> " +
                RecordText(pin.id);
    }
    std::string label = RecordText(filter.name) + "\\n" + RecordText(filter.kind);
    if (!ins.empty()) label = "{" + ins + "}|" + label;
    if (!outs.empty()) label += "|{" + outs + "}";
    return "{" + label + "}";
}

// "f2:i0" for the input pin `pin` of the filter `filter`, or empty when there is none.
std::string FindPort(const std::vector<Filter>& filters, const std::string& filter, const std::string& pin) {
    for (size_t f = 0; f < filters.size(); ++f) {
        if (filters[f].name != filter) continue;
        for (size_t p = 0; p < filters[f].pins.size(); ++p)
            if (filters[f].pins[p].input && filters[f].pins[p].id == pin)
                return "f" + std::to_string(f) + ":" + PinPort(true, p);
    }
    return {};
}

// What the graph says it could not find (a decoder for a stream, ...), so that a running graph
// whose stream plays without picture or sound does not look whole.
std::vector<std::string> Missing(const JsonValue& description) {
    std::vector<std::string> out;
    for (const JsonValue& item : ArrayOf(description, "missing"))
        if (item.kind == JsonValue::Kind::kString) out.push_back(item.string);
    return out;
}

}  // namespace

std::string RenderText(const std::string& item, const JsonValue& description) {
    std::string out = "Graph " + Quoted(item) + "\n";
    out += "State: " + Printable(description.StringOr("state", "?")) + "\n";
    for (const std::string& missing : Missing(description)) out += "Missing: " + Printable(missing) + "\n";
    std::vector<Filter> filters = ReadFilters(description);
    if (filters.empty()) out += "No filters\n";
    for (const Filter& filter : filters) {
        out += "Filter " + Quoted(filter.name) + " (" + Printable(filter.kind) + ")\n";
        for (const Pin& pin : filter.pins) {
            out += std::string("  ") + (pin.input ? "in " : "out") + " pin " + Quoted(pin.id) + " [" +
                   (pin.type.empty() ? "no type" : Printable(pin.type)) + "] ";
            if (!pin.connected) out += "not connected";
            else out += std::string(pin.input ? "<- " : "-> ") + Quoted(pin.peer_filter) + " pin " + Quoted(pin.peer_pin);
            out += "\n";
        }
    }
    return out;
}

std::string RenderDot(const std::string& item, const JsonValue& description) {
    std::vector<Filter> filters = ReadFilters(description);
    std::string out = "digraph " + DotString(item) + " {\n";
    std::string label = item + " (" + description.StringOr("state", "?") + ")";
    for (const std::string& missing : Missing(description)) label += "; missing: " + missing;
    out += "  label=" + DotString(label) + ";\n";
    out += "  rankdir=LR;\n  node [shape=record];\n";
    for (size_t f = 0; f < filters.size(); ++f)
        out += "  f" + std::to_string(f) + " [label=" + "\"" + RecordLabel(filters[f]) + "\"];\n";
    for (size_t f = 0; f < filters.size(); ++f) {
        for (size_t p = 0; p < filters[f].pins.size(); ++p) {
            const Pin& pin = filters[f].pins[p];
            if (pin.input || !pin.connected) continue;
            std::string to = FindPort(filters, pin.peer_filter, pin.peer_pin);
            if (to.empty()) continue;  // a peer the description does not list has no node
            out += "  f" + std::to_string(f) + ":" + PinPort(false, p) + " -> " + to +
                   " [label=" + DotString(pin.type) + "];\n";
        }
    }
    return out + "}\n";
}

std::string RenderNoteDot(const std::string& item, const std::string& note) {
    return "digraph " + DotString(item) + " {\n  label=" + DotString(note) + ";\n}\n";
}

}  // namespace graphs
