/*
 * Joins COM-style filters and pins to GStreamer: each filter wraps one bin, and AddPin pairs each
 * Pin with a ghost pad on that bin. A run goes GraphWillRun, then GraphWillStop, then
 * GraphStopped; these keep the reported state, hold unconnected filters out of the pipeline and
 * call the subclass hooks. Errors and events leave as messages posted from the bin, which is how
 * they get from streaming threads to the graph. AsGstPin and AsGstFilter lead back from an
 * interface pointer to the concrete object.
 */
#include "platform/media/gst/filter_base.h"

#include <algorithm>
#include <mutex>

#include "platform/com/apartment.h"
#include "platform/media/errors.h"
#include "platform/media/gst/xrender_sink.h"

namespace media::gst {

void EnsureInitialized() {
    static std::once_flag once;
    // A second thread that arrives during the first call waits here until it ends. The sink is
    // registered after gst_init because GStreamer's registry must exist first.
    std::call_once(once, [] {
        gst_init(nullptr, nullptr);
        RegisterXRenderSink();
    });
}

GQuark HresultErrorQuark() {
    // GLib keeps the pointer instead of copying the text, so it must be a literal that lives as
    // long as the process.
    return g_quark_from_static_string("zav-hresult-error");
}

// ---- Pin

Pin::Pin(FilterBase& filter, std::u16string id, PIN_DIRECTION direction, std::vector<AM_MEDIA_TYPE> types,
         GstPad* ghost)
    : filter_(filter), id_(std::move(id)), direction_(direction), types_(std::move(types)), ghost_(ghost) {}

HRESULT Pin::QueryInterface(const GUID& iid, void** out) {
    if (!out) return com::E_POINTER;
    *out = nullptr;
    if (iid == IUnknown::IID || iid == IPin::IID)
        *out = static_cast<IPin*>(this);
    else if (iid == kPrivateIid)
        *out = this;
    else
        return com::E_NOINTERFACE;
    AddRef();
    return com::S_OK;
}

uint32_t Pin::AddRef() {
    return filter_.AddRef();
}
uint32_t Pin::Release() {
    return filter_.Release();
}

HRESULT Pin::QueryDirection(PIN_DIRECTION* direction) {
    if (!direction) return com::E_POINTER;
    *direction = direction_;
    return com::S_OK;
}

HRESULT Pin::QueryId(std::u16string* id) {
    if (!id) return com::E_POINTER;
    *id = id_;
    return com::S_OK;
}

HRESULT Pin::QueryFilter(IBaseFilter** filter) {
    if (!filter) return com::E_POINTER;
    *filter = static_cast<IBaseFilter*>(&filter_);
    (*filter)->AddRef();
    return com::S_OK;
}

HRESULT Pin::ConnectedTo(IPin** pin) {
    if (!pin) return com::E_POINTER;
    *pin = peer_;
    if (!peer_) return VFW_E_NOT_CONNECTED;
    peer_->AddRef();
    return com::S_OK;
}

HRESULT Pin::EnumMediaTypes(std::vector<AM_MEDIA_TYPE>* types) {
    if (!types) return com::E_POINTER;
    *types = types_;
    return com::S_OK;
}

// Tries each own type in turn. "video/x-raw" against "video/x-raw,width=640" intersects and is
// accepted; "audio/x-raw" against "audio/mpeg" does not, so the search goes on. Caps text that
// fails to parse gives null and counts as no match.
bool Pin::Accepts(const AM_MEDIA_TYPE& type) const {
    for (const AM_MEDIA_TYPE& mine : types_) {
        if (mine.majortype != type.majortype) continue;
        if (mine.caps.empty() || type.caps.empty()) return true;
        GstCaps* a = gst_caps_from_string(mine.caps.c_str());
        GstCaps* b = gst_caps_from_string(type.caps.c_str());
        bool ok = a && b && gst_caps_can_intersect(a, b);
        if (a) gst_caps_unref(a);
        if (b) gst_caps_unref(b);
        if (ok) return true;
    }
    return false;
}

// ---- FilterBase

FilterBase::FilterBase(const CLSID& clsid, GstElement* bin) : clsid_(clsid), bin_(bin) {
    EnsureInitialized();
    // Sinking a floating reference makes it the filter's own. Otherwise the pipeline would take it
    // over on gst_bin_add, and removing the filter from the graph would free the bin.
    gst_object_ref_sink(bin_);
}

FilterBase::~FilterBase() {
    // GStreamer requires an element to be in the null state before its last reference goes.
    gst_element_set_state(bin_, GST_STATE_NULL);
    gst_object_unref(bin_);
}

HRESULT FilterBase::EnumPins(std::vector<ComPtr<IPin>>* pins) {
    if (!pins) return com::E_POINTER;
    pins->clear();
    for (const auto& pin : pins_) pins->emplace_back(pin.get());
    return com::S_OK;
}

HRESULT FilterBase::FindPin(const char16_t* id, IPin** pin) {
    if (!id || !pin) return com::E_POINTER;
    Pin* found = FindPinById(id);
    *pin = found;
    if (!found) return VFW_E_NOT_FOUND;
    found->AddRef();
    return com::S_OK;
}

HRESULT FilterBase::QueryFilterInfo(std::u16string* name, IFilterGraph** graph) {
    if (name) *name = name_;
    if (graph) *graph = graph_;
    return com::S_OK;
}

HRESULT FilterBase::JoinFilterGraph(IFilterGraph* graph, const char16_t* name) {
    graph_ = graph;
    // Leaving a graph clears the name too, even if one is passed.
    name_ = graph && name ? name : u"";
    return com::S_OK;
}

// Answers at once and ignores the timeout. The state changes in GraphWillRun, so State_Running can
// be reported before the pipeline is actually playing.
HRESULT FilterBase::GetState(uint32_t, FILTER_STATE* state) {
    if (!state) return com::E_POINTER;
    *state = state_;
    return com::S_OK;
}

void FilterBase::GraphWillRun() {
    state_ = State_Running;
    // A renderer that nothing feeds would wait for data forever and hold the whole pipeline in its
    // preroll, so that a stream without video never plays its sound (and the reverse). An idle
    // filter sits the run out instead, as it does for the application: no window, no device.
    if (Idle()) {
        // A locked bin ignores its parent's state changes, so it stays down while the pipeline
        // starts. OnRun is skipped as well.
        gst_element_set_locked_state(bin_, TRUE);
        return;
    }
    OnRun();
}

bool FilterBase::Idle() const {
    // A filter without pins is not idle, and one connected pin out of several is enough to take
    // part.
    return !pins_.empty() &&
           std::none_of(pins_.begin(), pins_.end(), [](const auto& pin) { return pin->Peer() != nullptr; });
}

void FilterBase::GraphWillStop() {
    // Also reached by a filter that sat the run out, so OnStop and OnStopped must cope with no
    // OnRun before them.
    OnStop();
}

void FilterBase::GraphStopped() {
    state_ = State_Stopped;
    // Lifts the lock of an idle run, so that a filter connected before the next run starts with
    // the pipeline.
    gst_element_set_locked_state(bin_, FALSE);
    OnStopped();
}

Pin* FilterBase::FindPinById(std::u16string_view id) const {
    for (const auto& pin : pins_)
        if (pin->Id() == id) return pin.get();
    return nullptr;
}

Pin& FilterBase::AddPin(std::u16string id, PIN_DIRECTION direction, std::vector<AM_MEDIA_TYPE> types,
                        GstPad* target) {
    // Taken before the id is moved into the Pin below.
    std::string pad_name = Utf16ToUtf8(id);
    // Needed just for a ghost pad without a target; otherwise the direction comes from the target
    // itself.
    GstPadDirection pad_direction = direction == PINDIR_OUTPUT ? GST_PAD_SRC : GST_PAD_SINK;
    GstPad* ghost = target ? gst_ghost_pad_new(pad_name.c_str(), target)
                           : gst_ghost_pad_new_no_target(pad_name.c_str(), pad_direction);
    // A pad added to a running bin must be active already; the bin activates the others itself.
    if (GST_STATE(bin_) >= GST_STATE_PAUSED) gst_pad_set_active(ghost, TRUE);
    gst_element_add_pad(bin_, ghost);
    // Each Pin has its own heap block, so references to it stay valid when the vector grows. Plain
    // new is used because the constructor is private and make_unique could not call it.
    pins_.push_back(std::unique_ptr<Pin>(new Pin(*this, std::move(id), direction, std::move(types), ghost)));
    return *pins_.back();
}

bool FilterBase::SetPinTarget(std::u16string_view id, GstPad* target) {
    // The pin list only grows on the main thread; a streaming thread that calls this for a pin
    // it was told about reads an element that no longer moves.
    Pin* pin = FindPinById(id);
    return pin && gst_ghost_pad_set_target(GST_GHOST_PAD(pin->GhostPad()), target);
}

void FilterBase::PostError(HRESULT hr, const std::string& detail) {
    GError* error =
        g_error_new_literal(HresultErrorQuark(), static_cast<gint>(hr), com::ErrorText(hr).c_str());
    GstMessage* message = gst_message_new_error(GST_OBJECT(bin_), error, detail.c_str());
    // The message holds its own copy of the error; the message itself is handed over to the post
    // call.
    g_error_free(error);
    gst_element_post_message(bin_, message);
}

std::string FilterBase::Kind() const {
    const com::ClassRegistry::Entry* entry = com::ClassRegistry::Current().Find(clsid_);
    return entry ? entry->name : "Filter";
}

void FilterBase::NotifyEvent(int32_t code, intptr_t param1, intptr_t param2) {
    // The casts matter: these are variadic arguments, and G_TYPE_INT64 reads eight bytes even
    // where intptr_t has four.
    GstStructure* fields = gst_structure_new(kGraphEventMessage, "code", G_TYPE_INT, code, "param1",
                                             G_TYPE_INT64, static_cast<gint64>(param1), "param2",
                                             G_TYPE_INT64, static_cast<gint64>(param2), nullptr);
    gst_element_post_message(bin_, gst_message_new_application(GST_OBJECT(bin_), fields));
}

void* FilterBase::QueryExtra(const GUID&) {
    return nullptr;
}

Pin* AsGstPin(IPin* pin) {
    if (!pin) return nullptr;
    void* out = nullptr;
    if (pin->QueryInterface(Pin::kPrivateIid, &out) != com::S_OK) return nullptr;
    Pin* result = static_cast<Pin*>(out);
    result->Release();  // the pin is borrowed: the caller holds `pin`
    return result;
}

FilterBase* AsGstFilter(IUnknown* filter) {
    if (!filter) return nullptr;
    ComPtr<IGstFilter> gst_filter;
    if (com::QueryInto(filter, gst_filter) != com::S_OK) return nullptr;
    // IGstFilter alone does not prove the object is a FilterBase, so another implementation gives
    // null. The temporary reference ends on return.
    return dynamic_cast<FilterBase*>(gst_filter.Get());
}

std::string CapsOf(const std::vector<AM_MEDIA_TYPE>& types) {
    return types.empty() ? std::string() : types.front().caps;
}

}  // namespace media::gst
