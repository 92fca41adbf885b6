// The capture graph builder: renders one stream of a source filter, by media type, to a given
// sink or to a default renderer, through a decoder when the stream is compressed.
#include "platform/media/errors.h"
#include "platform/media/gst/factories.h"
#include "platform/media/gst/filter_base.h"

namespace media::gst {
namespace {

// Works on one graph, which SetFiltergraph must bind before RenderStream is called. RenderStream
// resolves the source to an unconnected output pin, checks that its filter belongs to that graph,
// and leaves the actual linking to the graph's Render or Connect.
class CaptureGraphBuilder final : public com::ComObject<ICaptureGraphBuilder2> {
public:
    HRESULT SetFiltergraph(IGraphBuilder* graph) override {
        if (!graph) return com::E_POINTER;
        if (graph_) return com::E_UNEXPECTED;  // bound once, for life
        graph_ = ComPtr<IGraphBuilder>(graph);
        return com::S_OK;
    }

    HRESULT GetFiltergraph(IGraphBuilder** graph) override {
        if (!graph) return com::E_POINTER;
        *graph = graph_.Get();
        // The out parameter is already null here, so a caller that ignores the error finds no
        // stale pointer.
        if (!graph_) return com::E_UNEXPECTED;
        // The caller receives a reference of its own and has to release it.
        graph_->AddRef();
        return com::S_OK;
    }

    HRESULT RenderStream(const GUID* category, const GUID* type, IUnknown* source, IBaseFilter* intermediate,
                         IBaseFilter* sink) override {
        if (category || intermediate) return com::E_NOTIMPL;
        if (!source) return com::E_POINTER;
        if (!graph_) return com::E_UNEXPECTED;
        Pin* out = FindSourcePin(source, type);
        if (!out) return VFW_E_NOT_FOUND;
        if (!InGraph(out->Filter())) return VFW_E_NOT_IN_GRAPH;
        // Without a sink the graph picks the renderer. Its specific result is folded into two
        // codes, so a partial success also reads as S_OK.
        if (!sink) return com::SUCCEEDED(graph_->Render(out)) ? com::S_OK : VFW_E_CANNOT_RENDER;
        FilterBase* sink_filter = AsGstFilter(sink);
        if (!sink_filter || !InGraph(*sink_filter)) return VFW_E_NOT_IN_GRAPH;
        // No major type is asked for: the first unconnected input is taken, and Connect decides
        // whether the types agree.
        Pin* in = FreePin(*sink_filter, PINDIR_INPUT, nullptr);
        if (!in) return VFW_E_NOT_FOUND;
        return com::SUCCEEDED(graph_->Connect(out, in)) ? com::S_OK : VFW_E_CANNOT_CONNECT;
    }

private:
    // An unbound builder would compare as null and could match a filter in no graph, so
    // RenderStream checks graph_ first.
    bool InGraph(const FilterBase& filter) const {
        return filter.Graph() == static_cast<IFilterGraph*>(graph_.Get());
    }

    // Pins are tried in the filter's order. With a major type given, a pin that lists no types
    // never matches.
    static Pin* FreePin(const FilterBase& filter, PIN_DIRECTION direction, const GUID* major) {
        for (const auto& pin : filter.Pins()) {
            if (pin->Direction() != direction || pin->Peer()) continue;
            if (!major) return pin.get();
            for (const AM_MEDIA_TYPE& t : pin->Types())
                if (t.majortype == *major) return pin.get();
        }
        return nullptr;
    }

    // The source may be a filter or one of its output pins.
    static Pin* FindSourcePin(IUnknown* source, const GUID* major) {
        ComPtr<IPin> pin;
        if (com::QueryInto(source, pin) == com::S_OK) {
            Pin* own = AsGstPin(pin.Get());
            // A pin passed directly is taken or refused as it is: `major` is not checked, and no
            // sibling pin is tried instead.
            return own && own->Direction() == PINDIR_OUTPUT && !own->Peer() ? own : nullptr;
        }
        FilterBase* filter = AsGstFilter(source);
        return filter ? FreePin(*filter, PINDIR_OUTPUT, major) : nullptr;
    }

    ComPtr<IGraphBuilder> graph_;
};

}  // namespace

ComPtr<IUnknown> CreateCaptureGraphBuilder() {
    auto builder = com::MakeObject<CaptureGraphBuilder>();
    return ComPtr<IUnknown>(builder->Identity());
}

}  // namespace media::gst
