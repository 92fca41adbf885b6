/*
 * These fakes stand in for the filter graph's COM classes and write what is done to them into one
 * shared CallLog as lines of text. RegisterRecordingClasses hands the registry one factory per
 * class, and each object made keeps a reference to the same log, so creations, calls and releases
 * of different objects interleave in true order. The graph holds the filters added to it and gives
 * them their names, which later log lines use to identify them. Nothing is really played: the one
 * visible effect of rendering is that the video renderer's pin starts to report a connection.
 */
#include "tests/unit/playback/recording_classes.h"

#include <algorithm>

#include "platform/com/text.h"
#include "platform/media/errors.h"

namespace playback::testing {
namespace {

using com::ComPtr;
using com::HRESULT;
using com::S_OK;
using namespace media;

// Gives "null" both for a null pointer and for an object that has no IBaseFilter interface. The
// name is the one the filter got in JoinFilterGraph, so a recording filter outside a graph yields
// an empty string.
std::string NameOf(IUnknown* object) {
    ComPtr<IBaseFilter> filter;
    if (!object || com::QueryInto(object, filter) != S_OK) return "null";
    std::u16string name;
    filter->QueryFilterInfo(&name, nullptr);
    return com::Utf16ToUtf8(name);
}

// An input pin whose connection the recording builder switches on.
class RecordingPin final : public com::ComObject<IPin> {
public:
    bool connected = false;
    HRESULT QueryDirection(PIN_DIRECTION* direction) override { *direction = PINDIR_INPUT; return S_OK; }
    HRESULT QueryId(std::u16string* id) override { *id = u"In"; return S_OK; }
    HRESULT QueryFilter(IBaseFilter**) override { return com::E_NOTIMPL; }
    // The pin names itself as its own peer, which is enough for a caller that only asks whether a
    // connection exists. When not connected, the caller's pointer is left null.
    HRESULT ConnectedTo(IPin** pin) override {
        *pin = nullptr;
        if (!connected) return VFW_E_NOT_CONNECTED;
        // The caller receives an owning reference under COM rules; without this its Release would
        // take away the one the filter holds.
        AddRef();
        *pin = this;
        return S_OK;
    }
    HRESULT EnumMediaTypes(std::vector<AM_MEDIA_TYPE>*) override { return com::E_NOTIMPL; }
};

// Base of the fake filters, with Extra naming the interfaces a filter offers beyond IBaseFilter.
// The "release" line comes from the destructor, so it marks the moment the last reference goes,
// not just any Release call.
template <class... Extra>
class RecordingFilter : public com::ComObject<IBaseFilter, Extra...> {
public:
    RecordingFilter(CallLog& log, std::string kind) : log_(log), kind_(std::move(kind)) {
        log_.calls.push_back("create " + kind_);
    }
    ~RecordingFilter() override { log_.calls.push_back("release " + kind_); }

    // Hands out the same pin object on each call, so a flag set through Pin() is seen by whoever
    // enumerates the pins.
    HRESULT EnumPins(std::vector<ComPtr<IPin>>* pins) override {
        pins->assign({ComPtr<IPin>(pin_.Get())});
        return S_OK;
    }
    HRESULT FindPin(const char16_t*, IPin**) override { return VFW_E_NOT_FOUND; }
    // The graph argument may be null, as NameOf passes it, but name must point to a string. The
    // graph is reported as null even after a join.
    HRESULT QueryFilterInfo(std::u16string* name, IFilterGraph** graph) override {
        *name = name_;
        if (graph) *graph = nullptr;
        return S_OK;
    }
    // A null graph means the filter is leaving, which clears the name. The graph pointer is not
    // kept, so a filter never refers back to its graph.
    HRESULT JoinFilterGraph(IFilterGraph* graph, const char16_t* name) override {
        name_ = graph && name ? name : u"";
        return S_OK;
    }
    HRESULT GetState(uint32_t, FILTER_STATE* state) override { *state = State_Stopped; return S_OK; }

    RecordingPin& Pin() { return *pin_.Get(); }

protected:
    void Record(const std::string& call) { log_.calls.push_back(kind_ + "." + call); }

private:
    CallLog& log_;
    std::string kind_;
    std::u16string name_;
    ComPtr<RecordingPin> pin_ = com::MakeObject<RecordingPin>();
};

class RecordingReader final : public RecordingFilter<IFileSourceFilter> {
public:
    using RecordingFilter::RecordingFilter;
    // Opens nothing; it logs the URL and whether a media type came with it. Loading "clip.wmv"
    // without a type gives "reader.Load(clip.wmv)".
    HRESULT Load(const char16_t* url, const AM_MEDIA_TYPE* type) override {
        Record("Load(" + com::Utf16ToUtf8(url) + (type ? ", type)" : ")"));
        return S_OK;
    }
    HRESULT GetCurFile(std::u16string*, AM_MEDIA_TYPE*) override { return com::E_NOTIMPL; }
};

class RecordingVideoRenderer final : public RecordingFilter<IVideoWindow> {
public:
    using RecordingFilter::RecordingFilter;
    HRESULT put_Owner(OAHWND) override { Record("put_Owner"); return S_OK; }
    HRESULT put_WindowStyle(int32_t style) override {
        // Both bits are needed for the "(child)" form; a style with WS_CHILD alone is logged as
        // plain "put_WindowStyle".
        Record((style & WS_CHILD) && (style & WS_CLIPSIBLINGS) ? "put_WindowStyle(child)" : "put_WindowStyle");
        return S_OK;
    }
    HRESULT put_WindowStyleEx(int32_t) override { Record("put_WindowStyleEx"); return S_OK; }
    HRESULT SetWindowPosition(int32_t l, int32_t t, int32_t w, int32_t h) override {
        Record("SetWindowPosition(" + std::to_string(l) + "," + std::to_string(t) + "," + std::to_string(w) + "," +
               std::to_string(h) + ")");
        return S_OK;
    }
    HRESULT GetWindowPosition(int32_t*, int32_t*, int32_t*, int32_t*) override { return com::E_NOTIMPL; }
    HRESULT put_Caption(const char16_t* caption) override {
        Record("put_Caption(" + com::Utf16ToUtf8(caption) + ")");
        return S_OK;
    }
    HRESULT put_MessageDrain(OAHWND) override { Record("put_MessageDrain"); return S_OK; }
    HRESULT put_Visible(bool) override { return S_OK; }
};

class RecordingGraph final : public com::ComObject<IGraphBuilder, IMediaControl, IMediaEventEx> {
public:
    explicit RecordingGraph(CallLog& log) : log_(log) { log_.calls.push_back("create graph"); }
    ~RecordingGraph() override {
        // The graph's references go with it, after its own end is logged.
        log_.calls.push_back("release graph");
        filters_.clear();
    }

    // The line is logged before the null check, so a refused call still shows up, as
    // "graph.AddFilter(null)". Duplicates are not looked for: adding one filter twice stores two
    // entries.
    HRESULT AddFilter(IBaseFilter* filter, const char16_t* name) override {
        log_.calls.push_back("graph.AddFilter(" + (filter ? com::Utf16ToUtf8(name) : "null") + ")");
        if (!filter) return com::E_POINTER;
        filter->JoinFilterGraph(this, name);
        filters_.emplace_back(filter);
        return S_OK;
    }
    HRESULT RemoveFilter(IBaseFilter* filter) override {
        // The name has to be read before JoinFilterGraph below clears it.
        log_.calls.push_back("graph.RemoveFilter(" + NameOf(filter) + ")");
        auto it = std::find_if(filters_.begin(), filters_.end(), [&](auto& f) { return f.Get() == filter; });
        if (it == filters_.end()) return VFW_E_NOT_FOUND;
        // Must come before the erase, which may drop the last reference and destroy the filter.
        filter->JoinFilterGraph(nullptr, nullptr);
        filters_.erase(it);
        return S_OK;
    }
    // The caller gets a copy of the list, so it can remove filters from the graph while walking
    // over it.
    HRESULT EnumFilters(std::vector<ComPtr<IBaseFilter>>* filters) override { *filters = filters_; return S_OK; }
    HRESULT FindFilterByName(const char16_t*, IBaseFilter**) override { return com::E_NOTIMPL; }
    HRESULT ConnectDirect(IPin*, IPin*, const AM_MEDIA_TYPE*) override { return com::E_NOTIMPL; }
    HRESULT Disconnect(IPin*) override { return com::E_NOTIMPL; }
    HRESULT Connect(IPin*, IPin*) override { return com::E_NOTIMPL; }
    HRESULT Render(IPin*) override { return com::E_NOTIMPL; }

    // The result is read from the log at call time, so a test can change run_result between two
    // calls. GetState answers State_Stopped regardless.
    HRESULT Run() override { log_.calls.push_back("graph.Run"); return log_.run_result; }
    HRESULT Pause() override { return com::E_NOTIMPL; }
    HRESULT Stop() override { log_.calls.push_back("graph.Stop"); return log_.stop_result; }
    HRESULT GetState(int32_t, FILTER_STATE* state) override { *state = State_Stopped; return S_OK; }

    // Fails at once instead of waiting, so a loop that drains events until failure ends on its
    // first call.
    HRESULT GetEvent(int32_t*, intptr_t*, intptr_t*, int32_t) override { return com::E_ABORT; }
    HRESULT FreeEventParams(int32_t, intptr_t, intptr_t) override { return S_OK; }
    HRESULT SetNotifyWindow(OAHWND window, int32_t message, intptr_t) override {
        log_.calls.push_back(window ? "graph.SetNotifyWindow(" + std::to_string(message) + ")"
                                    : "graph.SetNotifyWindow(none)");
        return S_OK;
    }

private:
    CallLog& log_;
    std::vector<ComPtr<IBaseFilter>> filters_;
};

std::string TypeName(const com::GUID* type) {
    if (!type) return "null";
    if (*type == com::MEDIATYPE_Video) return "Video";
    if (*type == com::MEDIATYPE_Audio) return "Audio";
    return "other";
}

class RecordingBuilder final : public com::ComObject<ICaptureGraphBuilder2> {
public:
    explicit RecordingBuilder(CallLog& log) : log_(log) { log_.calls.push_back("create builder"); }
    ~RecordingBuilder() override { log_.calls.push_back("release builder"); }

    HRESULT SetFiltergraph(IGraphBuilder* graph) override {
        log_.calls.push_back("builder.SetFiltergraph");
        graph_ = ComPtr<IGraphBuilder>(graph);
        return S_OK;
    }
    // Detaching a copy gives the caller its own reference and leaves graph_ intact. Before
    // SetFiltergraph the result is a null pointer with S_OK.
    HRESULT GetFiltergraph(IGraphBuilder** graph) override {
        *graph = ComPtr<IGraphBuilder>(graph_).Detach();
        return S_OK;
    }
    // Optional arguments appear only when given. With no category, MEDIATYPE_Video, a source named
    // "Src", no intermediate and a sink named "Win", the line is "builder.RenderStream(Video, Src,
    // Win)".
    HRESULT RenderStream(const com::GUID* category, const com::GUID* type, IUnknown* source,
                         IBaseFilter* intermediate, IBaseFilter* sink) override {
        log_.calls.push_back("builder.RenderStream(" + std::string(category ? "category, " : "") + TypeName(type) +
                             ", " + NameOf(source) + (intermediate ? ", intermediate" : "") + ", " +
                             NameOf(sink) + ")");
        // The cast gives null for a null sink or another kind of filter, so only the video
        // renderer's pin becomes connected, and it stays so.
        if (auto* renderer = dynamic_cast<RecordingVideoRenderer*>(sink)) renderer->Pin().connected = true;
        return S_OK;
    }

private:
    CallLog& log_;
    ComPtr<IGraphBuilder> graph_;
};

}  // namespace

void RegisterRecordingClasses(com::ClassRegistry& registry, CallLog& log) {
    // The factories run later and capture by value. Capturing `log` itself would copy the whole
    // CallLog, so they capture a pointer, and ref() turns it back into the reference the
    // constructors take.
    CallLog* l = &log;
    auto ref = [](CallLog* p) -> CallLog& { return *p; };
    registry.Register(com::CLSID_FilterGraph, "graph", [=] {
        return ComPtr<IUnknown>(com::MakeObject<RecordingGraph>(ref(l))->Identity());
    });
    registry.Register(com::CLSID_CaptureGraphBuilder2, "builder", [=] {
        return ComPtr<IUnknown>(com::MakeObject<RecordingBuilder>(ref(l))->Identity());
    });
    registry.Register(com::CLSID_VideoRenderer, "video renderer", [=] {
        return ComPtr<IUnknown>(com::MakeObject<RecordingVideoRenderer>(ref(l), "video renderer")->Identity());
    });
    registry.Register(com::CLSID_WMAsfReader, "reader", [=] {
        return ComPtr<IUnknown>(com::MakeObject<RecordingReader>(ref(l), "reader")->Identity());
    });
    // The sound renderer needs no class of its own: RecordingFilter<> logs its creation and
    // release and answers the plain filter calls.
    registry.Register(com::CLSID_DSoundRender, "sound renderer", [=] {
        return ComPtr<IUnknown>(com::MakeObject<RecordingFilter<>>(ref(l), "sound renderer")->Identity());
    });
}

}  // namespace playback::testing
