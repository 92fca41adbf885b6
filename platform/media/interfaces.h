// The media framework's interfaces as the program and the layers see them: filters with named pins,
// a graph that holds them, a builder that connects them, and the controls of a running graph.
// Each interface carries only the methods that are used; the ids are the published ones.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/com/ids.h"
#include "platform/com/unknown.h"

namespace media {

using com::ComPtr;
using com::GUID;
using com::HRESULT;
using com::IUnknown;

// A native window handle: an X11 window id on this platform. 0 means none.
using OAHWND = uintptr_t;
using REFERENCE_TIME = int64_t;  // 100 ns units

enum PIN_DIRECTION { PINDIR_INPUT = 0, PINDIR_OUTPUT = 1 };
enum FILTER_STATE { State_Stopped = 0, State_Paused = 1, State_Running = 2 };

inline constexpr GUID MEDIASUBTYPE_NULL{};
inline constexpr GUID FORMAT_WaveFormatEx = com::MakeGuid("{05589F81-C356-11CE-BF01-00AA0055595A}");
inline constexpr GUID FORMAT_VideoInfo = com::MakeGuid("{05589F80-C356-11CE-BF01-00AA0055595A}");

// A media type. `format` holds the format block (a wave format or video info header as the stream
// header gives it); `caps` is the layer's own description of the same stream for its pipeline.
struct AM_MEDIA_TYPE {
    GUID majortype{};
    GUID subtype{};
    GUID formattype{};
    std::vector<uint8_t> format;
    std::string caps;
};

using com::SubtypeFromFourcc;

struct IBaseFilter;
struct IFilterGraph;

struct IPin : IUnknown {
    static constexpr GUID IID = com::MakeGuid("{56A86891-0AD4-11CE-B03A-0020AF0BA770}");
    virtual HRESULT QueryDirection(PIN_DIRECTION* direction) = 0;
    virtual HRESULT QueryId(std::u16string* id) = 0;
    // The filter that owns the pin (a new reference).
    virtual HRESULT QueryFilter(IBaseFilter** filter) = 0;
    // VFW_E_NOT_CONNECTED when unconnected.
    virtual HRESULT ConnectedTo(IPin** pin) = 0;
    // The types the pin offers (output) or prefers (input), best first.
    virtual HRESULT EnumMediaTypes(std::vector<AM_MEDIA_TYPE>* types) = 0;
};

struct IBaseFilter : IUnknown {
    static constexpr GUID IID = com::IID_IBaseFilter;
    virtual HRESULT EnumPins(std::vector<ComPtr<IPin>>* pins) = 0;
    virtual HRESULT FindPin(const char16_t* id, IPin** pin) = 0;
    // Name and graph the filter joined under; the graph is borrowed (may be null).
    virtual HRESULT QueryFilterInfo(std::u16string* name, IFilterGraph** graph) = 0;
    // Called by a graph when the filter joins (graph non-null) or leaves (null). The filter does
    // not keep a reference to the graph.
    virtual HRESULT JoinFilterGraph(IFilterGraph* graph, const char16_t* name) = 0;
    virtual HRESULT GetState(uint32_t timeout_ms, FILTER_STATE* state) = 0;
};

struct IFilterGraph : IUnknown {
    static constexpr GUID IID = com::MakeGuid("{56A8689F-0AD4-11CE-B03A-0020AF0BA770}");
    // E_POINTER for a null filter. A name already taken gets a suffix (VFW_S_DUPLICATE_NAME).
    virtual HRESULT AddFilter(IBaseFilter* filter, const char16_t* name) = 0;
    // Stops, disconnects and removes the filter; the graph drops its reference.
    virtual HRESULT RemoveFilter(IBaseFilter* filter) = 0;
    virtual HRESULT EnumFilters(std::vector<ComPtr<IBaseFilter>>* filters) = 0;
    virtual HRESULT FindFilterByName(const char16_t* name, IBaseFilter** filter) = 0;
    // Direct connection of an output to an input pin, no filters inserted.
    virtual HRESULT ConnectDirect(IPin* out, IPin* in, const AM_MEDIA_TYPE* type) = 0;
    virtual HRESULT Disconnect(IPin* pin) = 0;
};

struct IGraphBuilder : IFilterGraph {
    static constexpr GUID IID = com::IID_IGraphBuilder;
    using Base = IFilterGraph;
    // Connects, inserting a decoder when the types need one.
    virtual HRESULT Connect(IPin* out, IPin* in) = 0;
    // Renders an output pin to a default renderer of the layer's choosing.
    virtual HRESULT Render(IPin* out) = 0;
};

struct ICaptureGraphBuilder2 : IUnknown {
    static constexpr GUID IID = com::IID_ICaptureGraphBuilder2;
    virtual HRESULT SetFiltergraph(IGraphBuilder* graph) = 0;
    virtual HRESULT GetFiltergraph(IGraphBuilder** graph) = 0;
    // Connects the source's unconnected output pin of `type` (through a decoder when needed) to
    // `sink`, or to a default renderer the builder adds when `sink` is null. `category` and
    // `intermediate` must be null here.
    virtual HRESULT RenderStream(const GUID* category, const GUID* type, IUnknown* source,
                                 IBaseFilter* intermediate, IBaseFilter* sink) = 0;
};

struct IFileSourceFilter : IUnknown {
    static constexpr GUID IID = com::IID_IFileSourceFilter;
    // Opens `url` synchronously; `type` may be null. Never throws; the result names the cause.
    virtual HRESULT Load(const char16_t* url, const AM_MEDIA_TYPE* type) = 0;
    virtual HRESULT GetCurFile(std::u16string* url, AM_MEDIA_TYPE* type) = 0;
};

// What a source tells of its content's description. Only the two properties the player shows are
// declared; the platform's dispatch side is left out. Main thread.
struct IAMMediaContent : IUnknown {
    static constexpr GUID IID = com::MakeGuid("{FA2AA8F4-8B62-11D0-A520-000000000000}");
    // S_OK and the text (UTF-16) when the loaded stream names one; VFW_E_NOT_FOUND when it names
    // none or nothing is loaded. E_POINTER for a null `text`.
    virtual HRESULT get_AuthorName(std::u16string* text) = 0;
    virtual HRESULT get_Title(std::u16string* text) = 0;
};

struct IMediaControl : IUnknown {
    static constexpr GUID IID = com::MakeGuid("{56A868B1-0AD4-11CE-B03A-0020AF0BA770}");
    // Does not wait for the running state: S_FALSE while the transition is still going on.
    virtual HRESULT Run() = 0;
    virtual HRESULT Pause() = 0;
    // Returns when stopped; releases devices and network.
    virtual HRESULT Stop() = 0;
    virtual HRESULT GetState(int32_t timeout_ms, FILTER_STATE* state) = 0;
};

// Event codes carried by IMediaEvent.
inline constexpr int32_t EC_COMPLETE = 0x01;
inline constexpr int32_t EC_USERABORT = 0x02;
inline constexpr int32_t EC_ERRORABORT = 0x03;
inline constexpr int32_t EC_DEVICE_LOST = 0x1F;

struct IMediaEvent : IUnknown {
    static constexpr GUID IID = com::MakeGuid("{56A868B6-0AD4-11CE-B03A-0020AF0BA770}");
    // Takes the oldest queued event; E_ABORT when none arrives within timeout_ms (0 = no wait).
    virtual HRESULT GetEvent(int32_t* code, intptr_t* param1, intptr_t* param2, int32_t timeout_ms) = 0;
    virtual HRESULT FreeEventParams(int32_t code, intptr_t param1, intptr_t param2) = 0;
};

struct IMediaEventEx : IMediaEvent {
    static constexpr GUID IID = com::MakeGuid("{56A868C0-0AD4-11CE-B03A-0020AF0BA770}");
    using Base = IMediaEvent;
    // Each queued event is announced by posting `message` to `window` on the main thread; a zero
    // window stops the announcements.
    virtual HRESULT SetNotifyWindow(OAHWND window, int32_t message, intptr_t instance) = 0;
};

struct IVideoWindow : IUnknown {
    static constexpr GUID IID = com::IID_IVideoWindow;
    virtual HRESULT put_Owner(OAHWND owner) = 0;
    virtual HRESULT put_WindowStyle(int32_t style) = 0;
    virtual HRESULT put_WindowStyleEx(int32_t style) = 0;
    // In the owner's client coordinates.
    virtual HRESULT SetWindowPosition(int32_t left, int32_t top, int32_t width, int32_t height) = 0;
    virtual HRESULT GetWindowPosition(int32_t* left, int32_t* top, int32_t* width, int32_t* height) = 0;
    virtual HRESULT put_Caption(const char16_t* caption) = 0;
    // Mouse and keyboard input on the picture is passed on to `drain`.
    virtual HRESULT put_MessageDrain(OAHWND drain) = 0;
    virtual HRESULT put_Visible(bool visible) = 0;
};

// Window styles used when the picture is bound into a window.
inline constexpr int32_t WS_CHILD = 0x40000000;
inline constexpr int32_t WS_CLIPSIBLINGS = 0x04000000;

}  // namespace media
