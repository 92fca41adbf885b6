// The base of every filter of this layer and of the ASF reader: a filter is a GStreamer bin whose
// ghost pads are its pins. The graph adds the bin to its pipeline when the filter joins, links
// ghost pads when pins connect, and drives the pipeline's state; the subclass only builds the bin,
// declares its pins and reacts to run and stop. Include from .cpp files of media and asf only.
//
// How to write a filter:
//   class MyFilter : public media::gst::FilterBase {
//   public:
//       MyFilter() : FilterBase(CLSID_Mine, gst_bin_new(nullptr)) {
//           // build elements inside Bin(), then declare the pins:
//           AddPin(u"In", PINDIR_INPUT, {type}, sink_pad_of_first_element);
//       }
//   };
//   ComPtr<IBaseFilter> f = com::MakeObject<MyFilter>();
// Further interfaces: derive from them as well and answer them in QueryExtra (call the base's).
//
// Threads: everything runs on the main thread, except SetPinTarget and PostError, which any
// thread (a streaming thread, a network thread) may call.
#pragma once

#include <gst/gst.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/com/text.h"
#include "platform/media/interfaces.h"

namespace media::gst {

using com::CLSID;

// Starts GStreamer once per process; later calls do nothing. Any thread.
void EnsureInitialized();

// UTF-16 pin and filter names to and from the UTF-8 that GStreamer and logs use.
using com::Utf16ToUtf8;
using com::Utf8ToUtf16;

// The domain of GStreamer errors whose code is an HRESULT: the graph turns an error message of
// this domain into EC_ERRORABORT with that code as the event's first parameter.
GQuark HresultErrorQuark();
// The name of the application messages that NotifyEvent posts on the bus.
inline constexpr const char* kGraphEventMessage = "zav-graph-event";

class FilterBase;

// A pin: a ghost pad of the filter's bin with an id, a direction and the media types it offers
// (output) or accepts (input). It lives as long as its filter: its AddRef and Release count on the
// filter, so a reference to a pin keeps the whole filter alive.
class Pin final : public IPin {
public:
    // Answered by QueryInterface with the Pin itself, for the graph of this layer.
    static constexpr GUID kPrivateIid = com::MakeGuid("{5A7B0D3E-4C1F-4E8A-9B62-0D7E3F1A2C41}");

    HRESULT QueryInterface(const GUID& iid, void** out) override;
    uint32_t AddRef() override;
    uint32_t Release() override;
    HRESULT QueryDirection(PIN_DIRECTION* direction) override;
    HRESULT QueryId(std::u16string* id) override;
    HRESULT QueryFilter(IBaseFilter** filter) override;
    HRESULT ConnectedTo(IPin** pin) override;
    HRESULT EnumMediaTypes(std::vector<AM_MEDIA_TYPE>* types) override;

    const std::u16string& Id() const { return id_; }
    PIN_DIRECTION Direction() const { return direction_; }
    const std::vector<AM_MEDIA_TYPE>& Types() const { return types_; }
    FilterBase& Filter() const { return filter_; }
    // Borrowed; lives as long as the pin. The graph links these.
    GstPad* GhostPad() const { return ghost_; }
    // The pin this one is connected to, or null. Set by the graph only.
    Pin* Peer() const { return peer_; }
    void SetPeer(Pin* peer) { peer_ = peer; }
    // The type agreed for the current connection; empty caps and null major type when unconnected.
    const AM_MEDIA_TYPE& ConnectionType() const { return connection_type_; }
    void SetConnectionType(AM_MEDIA_TYPE type) { connection_type_ = std::move(type); }

    // Whether this input pin takes a stream of `type`: same major type, and caps that intersect
    // (an empty caps text on either side matches anything of the major type).
    bool Accepts(const AM_MEDIA_TYPE& type) const;

private:
    friend class FilterBase;
    Pin(FilterBase& filter, std::u16string id, PIN_DIRECTION direction, std::vector<AM_MEDIA_TYPE> types,
        GstPad* ghost);

    FilterBase& filter_;
    std::u16string id_;
    PIN_DIRECTION direction_;
    std::vector<AM_MEDIA_TYPE> types_;
    GstPad* ghost_;  // owned by the bin
    Pin* peer_ = nullptr;
    AM_MEDIA_TYPE connection_type_;
};

// What the graph of this layer asks of a filter besides IBaseFilter. Filters that do not answer it
// (made outside this layer) cannot join a graph.
struct IGstFilter : IUnknown {
    static constexpr GUID IID = com::MakeGuid("{5A7B0D3E-4C1F-4E8A-9B62-0D7E3F1A2C42}");
    // The filter's bin, borrowed; the filter keeps its own reference for its whole life.
    virtual GstElement* Bin() = 0;
    // Called by the graph on the main thread around the pipeline's state changes; see FilterBase.
    virtual void GraphWillRun() = 0;
    virtual void GraphWillStop() = 0;
    virtual void GraphStopped() = 0;
};

class FilterBase : public com::ComObject<IBaseFilter, IGstFilter> {
public:
    // IBaseFilter
    HRESULT EnumPins(std::vector<ComPtr<IPin>>* pins) override;
    HRESULT FindPin(const char16_t* id, IPin** pin) override;
    HRESULT QueryFilterInfo(std::u16string* name, IFilterGraph** graph) override;
    HRESULT JoinFilterGraph(IFilterGraph* graph, const char16_t* name) override;
    HRESULT GetState(uint32_t timeout_ms, FILTER_STATE* state) override;

    // IGstFilter
    GstElement* Bin() override { return bin_; }
    void GraphWillRun() override;
    void GraphWillStop() override;
    void GraphStopped() override;
    // Called by the graph on the main thread when it gave up its teardown; see OnGivenUp.
    void GraphGivenUp() { OnGivenUp(); }

    // The pin with `id`, or null. Borrowed; main thread.
    Pin* FindPinById(std::u16string_view id) const;
    const std::vector<std::unique_ptr<Pin>>& Pins() const { return pins_; }
    const CLSID& ClassId() const { return clsid_; }
    // What the filter is, for people (graph descriptions): by default the name its class has in
    // the current class registry, else "Filter".
    virtual std::string Kind() const;
    // The graph the filter is in, borrowed (the graph holds the filter, not the other way round).
    IFilterGraph* Graph() const { return graph_; }
    const std::u16string& Name() const { return name_; }

protected:
    // Takes `bin` (a floating or owned reference; the filter keeps it for its whole life and sets
    // it to the null state at destruction). `clsid` names the filter's class in descriptions.
    FilterBase(const CLSID& clsid, GstElement* bin);
    ~FilterBase() override;

    // Declares a pin: adds a ghost pad named after `id` to the bin, pointing at `target` (a pad
    // of an element inside the bin), or at nothing yet when `target` is null. Output pins may be
    // added at any time before the graph connects them (the reader adds its pins when it has read
    // the stream header). Ids must be unique within the filter. Main thread. Returns the pin,
    // borrowed; it lives as long as the filter.
    Pin& AddPin(std::u16string id, PIN_DIRECTION direction, std::vector<AM_MEDIA_TYPE> types, GstPad* target);
    // Points the pin's ghost pad at `target` (borrowed; may be null to detach), for pads that appear
    // only when data flows (a demuxer's). Connections made earlier stay: the graph links ghost pads,
    // so data flows as soon as the target is set. False when there is no such pin or GStreamer
    // refuses the target (wrong direction). Any thread.
    // The graph runs through a prerolling (paused) state: an element whose pad appears late must
    // push while the pipeline prerolls, as a demuxer does. A live element (one that only pushes
    // when playing) must be in the bin before Run, so that it tells the pipeline not to preroll.
    bool SetPinTarget(std::u16string_view id, GstPad* target);
    // Posts an error that the graph turns into EC_ERRORABORT(hr) for the application: for failures
    // found outside GStreamer's own elements (the network, a broken stream). Any thread.
    void PostError(HRESULT hr, const std::string& detail);
    // Queues a graph event (EC_*) with its two parameters, announced to the application like the
    // graph's own: for conditions the filter handles itself (a lost device it replaced). Any thread.
    void NotifyEvent(int32_t code, intptr_t param1, intptr_t param2);

    // State hooks, called by the graph on the main thread, except OnStopped.
    // OnRun: before the pipeline is set to playing; start threads or connections here.
    // OnStop: before the pipeline is set to null; must unblock every wait that a streaming thread
    //   may sit in (a blocking read, a condition variable), so that the state change can finish.
    // OnStopped: after the pipeline reached null; no streaming thread of the graph runs any more.
    //   Called on the graph's teardown thread while the main thread waits for it; a filter's own
    //   thread joined here holds the stop only up to the graph's limit.
    // OnGivenUp: the graph's teardown outlasted its limit and the graph was given up; the filter
    //   stays alive for good, with threads that may still run in its bin. Withdraw what the user
    //   would still see, without touching the bin or waiting for anything.
    virtual void OnRun() {}
    virtual void OnStop() {}
    virtual void OnStopped() {}
    virtual void OnGivenUp() {}

    void* QueryExtra(const GUID& iid) override;

private:
    // Whether the filter has pins and none of them is connected: it then takes no part in a run.
    bool Idle() const;

    CLSID clsid_;
    GstElement* bin_;
    std::vector<std::unique_ptr<Pin>> pins_;
    IFilterGraph* graph_ = nullptr;
    std::u16string name_;
    FILTER_STATE state_ = State_Stopped;
};

// The pin of this layer behind `pin`, or null for a foreign or null pin. Borrowed.
Pin* AsGstPin(IPin* pin);
// The filter of this layer behind `filter`, or null. Borrowed.
FilterBase* AsGstFilter(IUnknown* filter);

// Caps text for a media type list: the first type's caps, or "" when there is none.
std::string CapsOf(const std::vector<AM_MEDIA_TYPE>& types);

}  // namespace media::gst
