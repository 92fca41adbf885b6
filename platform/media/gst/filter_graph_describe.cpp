// What an outside tool is told about the graph: its filters, their pins and types, the
// connections and the state, in the JSON form the running-object table asks for.
#include "platform/media/gst/filter_graph.h"

namespace media::gst {
namespace {

const char* StateName(FILTER_STATE state) {
    switch (state) {
        case State_Running:
            return "running";
        case State_Paused:
            return "paused";
        default:
            return "stopped";
    }
}

// A connected pin names its peer by filter name and pin id instead of describing it in turn, since
// the peer points back here and the two would recurse without end. An unconnected pin gets an
// empty type and a null connection.
std::string DescribePin(const Pin& pin) {
    std::string json = "{\"id\":" + com::JsonQuote(Utf16ToUtf8(pin.Id()));
    json += ",\"direction\":";
    json += pin.Direction() == PINDIR_OUTPUT ? "\"out\"" : "\"in\"";
    json += ",\"type\":" + com::JsonQuote(pin.Peer() ? pin.ConnectionType().caps : std::string());
    json += ",\"connected\":";
    if (const Pin* peer = pin.Peer()) {
        json += "{\"filter\":" + com::JsonQuote(Utf16ToUtf8(peer->Filter().Name()));
        json += ",\"pin\":" + com::JsonQuote(Utf16ToUtf8(peer->Id())) + "}";
    } else {
        json += "null";
    }
    return json + "}";
}

}  // namespace

// The state told is state_, which Run and Pause set before they move the pipeline, so "running"
// can appear while that change is still under way. The text grows in a local string and reaches
// the caller only when complete. A running graph with no filters and nothing missing gives
// {"state":"running","filters":[]}.
HRESULT FilterGraph::Describe(std::string* json) {
    if (!json) return com::E_POINTER;
    std::string out = "{\"state\":\"" + std::string(StateName(state_)) + "\",\"filters\":[";
    for (size_t i = 0; i < entries_.size(); ++i) {
        const FilterBase& filter = *entries_[i].base;
        if (i) out += ",";
        out += "{\"name\":" + com::JsonQuote(Utf16ToUtf8(entries_[i].name));
        out += ",\"kind\":" + com::JsonQuote(filter.Kind()) + ",\"pins\":[";
        for (size_t p = 0; p < filter.Pins().size(); ++p) {
            if (p) out += ",";
            out += DescribePin(*filter.Pins()[p]);
        }
        out += "]}";
    }
    out += "]";
    // The key is left out when nothing is missing, so a reader must not count on it.
    if (!missing_.empty()) {
        out += ",\"missing\":[";
        for (size_t i = 0; i < missing_.size(); ++i) {
            if (i) out += ",";
            out += com::JsonQuote(missing_[i]);
        }
        out += "]";
    }
    *json = out + "}";
    return com::S_OK;
}

}  // namespace media::gst
