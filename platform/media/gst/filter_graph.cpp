#include "platform/media/gst/filter_graph.h"

#include <malloc.h>

#include <algorithm>
#include <cstdio>

#include "platform/media/errors.h"
#include "platform/media/gst/factories.h"
#include "platform/media/gst/log.h"
#include "platform/media/gst/missing.h"
#include "platform/media/notices.h"

#define GST_CAT_DEFAULT GraphLog()

namespace media::gst {
namespace {

std::string PinText(const Pin& pin) {
    std::string text(1, '"');
    text += Utf16ToUtf8(pin.Filter().Name());
    return text + "\"." + Utf16ToUtf8(pin.Id());
}

// The type a connection would carry: the one asked for, or the first of the output's that the
// input accepts; null when there is none.
const AM_MEDIA_TYPE* AgreedType(const Pin& out, const Pin& in, const AM_MEDIA_TYPE* asked) {
    if (asked) return in.Accepts(*asked) ? asked : nullptr;
    for (const AM_MEDIA_TYPE& offered : out.Types())
        if (in.Accepts(offered)) return &offered;
    return nullptr;
}

// Our own type check stands for GStreamer's: a ghost pad without a target yet (a demuxer's stream
// before data flows) has no caps to compare.
HRESULT Link(Pin& out, Pin& in, const AM_MEDIA_TYPE& type) {
    if (gst_pad_link_full(out.GhostPad(), in.GhostPad(), GST_PAD_LINK_CHECK_HIERARCHY) != GST_PAD_LINK_OK)
        return VFW_E_CANNOT_CONNECT;
    out.SetPeer(&in);
    in.SetPeer(&out);
    out.SetConnectionType(type);
    in.SetConnectionType(type);
    return com::S_OK;
}

void LogConnection(GstElement* pipeline, const Pin& out, const Pin& in, const AM_MEDIA_TYPE* type,
                   HRESULT hr) {
    const std::string pins = PinText(out) + " -> " + PinText(in);
    const std::string type_text = type                  ? TypeText(*type)
                                  : out.Types().empty() ? "no type offered"
                                                        : "offered " + TypeText(out.Types().front());
    if (com::SUCCEEDED(hr))
        GST_INFO_OBJECT(pipeline, "connected %s: %s", pins.c_str(), type_text.c_str());
    else
        GST_INFO_OBJECT(pipeline, "refused to connect %s (%s): %s", pins.c_str(), type_text.c_str(),
                        MediaErrorMessage(hr).c_str());
}

}  // namespace

FilterGraph::FilterGraph() {
    EnsureInitialized();
    pipeline_ = gst_pipeline_new(nullptr);
    gst_object_ref_sink(pipeline_);
    // The graph keeps time by the system clock, with the sound device following it. The sound
    // device's own clock starts counting when the device opens, which is when the first sound is
    // decoded, not when the graph starts: the wait for the first picture (~70 ms at 1280x720)
    // turned into silence in front of the first sample.
    GstClock* clock = gst_system_clock_obtain();
    gst_pipeline_use_clock(GST_PIPELINE(pipeline_), clock);
    gst_object_unref(clock);
    GstBus* bus = gst_element_get_bus(pipeline_);
    gst_bus_set_sync_handler(
        bus, &FilterGraph::OnBusMessage, new std::shared_ptr<GraphEvents>(events_),
        [](gpointer events) { delete static_cast<std::shared_ptr<GraphEvents>*>(events); });
    gst_object_unref(bus);
}

FilterGraph::~FilterGraph() {
    Stop();
    if (given_up_) {
        // Threads left in the pipeline may still run in it or hold its locks: the pipeline, the
        // filters and their bins stay as they are, for good. The bus keeps the event queue.
        for (Entry& entry : entries_) entry.filter.Detach();
        return;
    }
    while (!entries_.empty()) RemoveFilter(entries_.back().filter.Get());
    GstBus* bus = gst_element_get_bus(pipeline_);
    gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
    gst_object_unref(bus);
    gst_object_unref(pipeline_);
    // The graph's pictures were freed on its streaming threads, in the middle of the heap, where
    // glibc keeps them: without handing them back, a player started over and over stayed ~9 MiB
    // above its first run at 1280x720.
    malloc_trim(0);
}

void* FilterGraph::QueryExtra(const GUID&) {
    return nullptr;
}

FilterGraph::Entry* FilterGraph::FindEntry(IUnknown* filter) {
    FilterBase* base = AsGstFilter(filter);
    for (Entry& entry : entries_)
        if (entry.base == base) return &entry;
    return nullptr;
}

std::u16string FilterGraph::UniqueName(const char16_t* requested) const {
    std::u16string base = requested && *requested ? requested : u"Filter";
    auto taken = [&](const std::u16string& name) {
        return std::any_of(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.name == name; });
    };
    if (!taken(base)) return base;
    for (int n = 1; n < 10000; ++n) {
        char suffix[8];
        std::snprintf(suffix, sizeof suffix, " %04d", n);
        std::u16string candidate = base + Utf8ToUtf16(suffix);
        if (!taken(candidate)) return candidate;
    }
    return {};
}

HRESULT FilterGraph::AddFilter(IBaseFilter* filter, const char16_t* name) {
    if (!filter) return com::E_POINTER;
    if (given_up_) return VFW_E_WRONG_STATE;
    FilterBase* base = AsGstFilter(filter);
    if (!base) return com::E_INVALIDARG;  // only this layer's filters can bring a bin
    if (base->Graph()) return VFW_E_WRONG_STATE;
    std::u16string unique = UniqueName(name);
    if (unique.empty()) return VFW_E_DUPLICATE_NAME;
    if (!gst_bin_add(GST_BIN(pipeline_), base->Bin())) return com::E_FAIL;
    entries_.push_back({unique, ComPtr<IBaseFilter>(filter), base});
    base->JoinFilterGraph(this, unique.c_str());
    GST_INFO_OBJECT(pipeline_, "added filter \"%s\" (%s)", Utf16ToUtf8(unique).c_str(), base->Kind().c_str());
    if (state_ != State_Stopped) {
        base->GraphWillRun();
        gst_element_sync_state_with_parent(base->Bin());
    }
    bool renamed = name && *name && unique != name;
    return renamed ? VFW_S_DUPLICATE_NAME : com::S_OK;
}

HRESULT FilterGraph::RemoveFilter(IBaseFilter* filter) {
    Entry* entry = FindEntry(filter);
    if (!entry) return VFW_E_NOT_FOUND;
    if (given_up_) return VFW_E_WRONG_STATE;  // the filter stays with the graph's threads
    FilterBase* base = entry->base;
    GstElement* bin = base->Bin();
    if (state_ != State_Stopped) {
        base->GraphWillStop();
        TearDownWithin([bin, base] {
            gst_element_set_locked_state(bin, TRUE);
            gst_element_set_state(bin, GST_STATE_NULL);
            base->GraphStopped();
        });
        if (given_up_) return VFW_E_WRONG_STATE;
    }
    for (const auto& pin : base->Pins()) Unlink(*pin);
    gst_bin_remove(GST_BIN(pipeline_), bin);
    gst_element_set_locked_state(bin, FALSE);
    base->JoinFilterGraph(nullptr, nullptr);
    GST_INFO_OBJECT(pipeline_, "removed filter \"%s\"", Utf16ToUtf8(entry->name).c_str());
    ComPtr<IBaseFilter> keep = std::move(entry->filter);  // released after the list is consistent
    entries_.erase(entries_.begin() + (entry - entries_.data()));
    return com::S_OK;
}

HRESULT FilterGraph::EnumFilters(std::vector<ComPtr<IBaseFilter>>* filters) {
    if (!filters) return com::E_POINTER;
    filters->clear();
    for (const Entry& entry : entries_) filters->push_back(entry.filter);
    return com::S_OK;
}

HRESULT FilterGraph::FindFilterByName(const char16_t* name, IBaseFilter** filter) {
    if (!name || !filter) return com::E_POINTER;
    *filter = nullptr;
    for (const Entry& entry : entries_) {
        if (entry.name != name) continue;
        *filter = entry.filter.Get();
        (*filter)->AddRef();
        return com::S_OK;
    }
    return VFW_E_NOT_FOUND;
}

bool FilterGraph::InThisGraph(const Pin& pin) const {
    return pin.Filter().Graph() == static_cast<const IFilterGraph*>(this);
}

HRESULT FilterGraph::CheckConnectable(Pin* out, Pin* in) const {
    if (!out || !in) return com::E_POINTER;
    if (given_up_) return VFW_E_WRONG_STATE;
    if (!InThisGraph(*out) || !InThisGraph(*in)) return VFW_E_NOT_IN_GRAPH;
    if (out->Direction() != PINDIR_OUTPUT || in->Direction() != PINDIR_INPUT) return VFW_E_INVALID_DIRECTION;
    if (out->Peer() || in->Peer()) return VFW_E_ALREADY_CONNECTED;
    if (state_ != State_Stopped) return VFW_E_NOT_STOPPED;
    return com::S_OK;
}

HRESULT FilterGraph::ConnectDirect(IPin* out_pin, IPin* in_pin, const AM_MEDIA_TYPE* type) {
    Pin* out = AsGstPin(out_pin);
    Pin* in = AsGstPin(in_pin);
    HRESULT hr = CheckConnectable(out, in);
    if (hr == com::E_POINTER) return hr;
    const AM_MEDIA_TYPE* agreed = com::SUCCEEDED(hr) ? AgreedType(*out, *in, type) : nullptr;
    if (com::SUCCEEDED(hr))
        hr = agreed ? Link(*out, *in, *agreed) : type ? VFW_E_TYPE_NOT_ACCEPTED : VFW_E_NO_ACCEPTABLE_TYPES;
    LogConnection(pipeline_, *out, *in, agreed ? agreed : type, hr);
    return hr;
}

void FilterGraph::Unlink(Pin& pin) {
    Pin* peer = pin.Peer();
    if (!peer) return;
    Pin& out = pin.Direction() == PINDIR_OUTPUT ? pin : *peer;
    Pin& in = pin.Direction() == PINDIR_OUTPUT ? *peer : pin;
    gst_pad_unlink(out.GhostPad(), in.GhostPad());
    for (Pin* end : {&out, &in}) {
        end->SetPeer(nullptr);
        end->SetConnectionType({});
    }
}

HRESULT FilterGraph::Disconnect(IPin* pin_in) {
    Pin* pin = AsGstPin(pin_in);
    if (!pin) return com::E_POINTER;
    if (given_up_) return VFW_E_WRONG_STATE;
    if (state_ != State_Stopped) return VFW_E_NOT_STOPPED;
    if (!pin->Peer()) return com::S_FALSE;
    Unlink(*pin);
    return com::S_OK;
}

HRESULT FilterGraph::Connect(IPin* out_pin, IPin* in_pin) {
    HRESULT hr = ConnectDirect(out_pin, in_pin, nullptr);
    if (hr != VFW_E_NO_ACCEPTABLE_TYPES) return hr;
    return ConnectThroughDecoder(*AsGstPin(out_pin), *AsGstPin(in_pin));
}

namespace {

// What is missing to decode a stream of `type`, for people; empty when a decoder takes it or when
// decodebin is left to decide (no caps text).
std::string MissingDecoder(const AM_MEDIA_TYPE& type) {
    if (type.caps.empty() || AnyDecoderTakes(type.caps)) return {};
    const std::string stream =
        type.majortype == com::MEDIATYPE_Video ? "the video stream" : "the sound stream";
    DecoderName needed = DecoderFor(type.caps);
    std::string format = needed.format.empty() ? type.caps.substr(0, type.caps.find(',')) : needed.format;
    if (needed.element.empty())
        return "no decoder for " + stream + " (" + format + "): no GStreamer decoder takes it";
    return MissingText("no decoder for " + stream + " (" + format + ")", {needed.element});
}

}  // namespace

HRESULT FilterGraph::ConnectThroughDecoder(Pin& out, Pin& in) {
    if (out.Types().empty()) return VFW_E_CANNOT_CONNECT;
    // A stream no installed decoder takes stays unconnected, as a stream the source does not have
    // would: decodebin would find out only once data flows, and its error would stop the other
    // stream as well. The person at the terminal and the graph's description say what is missing.
    if (std::string missing = MissingDecoder(out.Types().front()); !missing.empty()) {
        GST_WARNING_OBJECT(pipeline_, "refused to connect %s -> %s: %s", PinText(out).c_str(),
                           PinText(in).c_str(), missing.c_str());
        Say(missing, NoticeKind::kFailure);
        missing_.push_back(std::move(missing));
        return VFW_E_CANNOT_CONNECT;
    }
    ComPtr<IBaseFilter> decoder = CreateDecoder(out.Types().front().majortype);
    if (!decoder) return VFW_E_CANNOT_CONNECT;
    const bool video = out.Types().front().majortype == com::MEDIATYPE_Video;
    if (com::FAILED(AddFilter(decoder.Get(), video ? u"Video Decoder" : u"Audio Decoder")))
        return VFW_E_CANNOT_CONNECT;
    FilterBase* base = AsGstFilter(decoder.Get());
    Pin* dec_in = base->FindPinById(u"In");
    Pin* dec_out = base->FindPinById(u"Out");
    if (com::SUCCEEDED(ConnectDirect(&out, dec_in, nullptr))) {
        if (com::SUCCEEDED(ConnectDirect(dec_out, &in, nullptr))) return com::S_OK;
    }
    RemoveFilter(decoder.Get());  // also undoes the first link
    return VFW_E_CANNOT_CONNECT;
}

HRESULT FilterGraph::Render(IPin* out_pin) {
    Pin* out = AsGstPin(out_pin);
    if (!out) return com::E_POINTER;
    if (given_up_) return VFW_E_WRONG_STATE;
    if (out->Types().empty()) return VFW_E_CANNOT_RENDER;
    const GUID& major = out->Types().front().majortype;
    ComPtr<IBaseFilter> renderer;
    const char16_t* name = nullptr;
    if (major == com::MEDIATYPE_Video) {
        renderer = CreateVideoRenderer();
        name = u"Video Renderer";
    } else if (major == com::MEDIATYPE_Audio) {
        renderer = CreateAudioRenderer();
        name = u"Default DirectSound Device";
    }
    if (!renderer || com::FAILED(AddFilter(renderer.Get(), name))) return VFW_E_CANNOT_RENDER;
    Pin* in = nullptr;
    for (const auto& pin : AsGstFilter(renderer.Get())->Pins())
        if (pin->Direction() == PINDIR_INPUT) {
            in = pin.get();
            break;
        }
    if (in && com::SUCCEEDED(Connect(out, in))) return com::S_OK;
    RemoveFilter(renderer.Get());
    return VFW_E_CANNOT_RENDER;
}

}  // namespace media::gst

namespace media::gst {

ComPtr<IUnknown> CreateFilterGraph() {
    auto graph = com::MakeObject<FilterGraph>();
    return ComPtr<IUnknown>(graph->Identity());
}

}  // namespace media::gst
