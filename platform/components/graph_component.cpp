/*
 * Builds a capture graph builder and a filter graph on activation, has the linked video windows
 * put their renderers in, and takes everything down again on deactivation or destruction. The
 * usual order is SetActive(true), Run, then Stop or SetActive(false); Run and Stop do nothing
 * while inactive. Events of the graph arrive through a hidden message window and are drained
 * there. Watchers hear of each of these changes after it has happened.
 */
#include "platform/components/graph_component.h"

#include <unistd.h>

#include <algorithm>
#include <stdexcept>

#include "platform/com/apartment.h"
#include "platform/com/rot.h"
#include "platform/components/video_window.h"
#include "platform/forms/form_builder.h"
#include "platform/media/errors.h"

namespace components {
namespace {

constexpr uint32_t kGraphNotifyMessage = com::WM_APP + 1;
constexpr uint32_t kInProcess = com::CLSCTX_INPROC_SERVER | com::CLSCTX_INPROC_HANDLER;

template <class I>
com::ComPtr<I> CreateOrThrow(const com::CLSID& clsid) {
    com::ComPtr<I> out;
    media::Check(com::CoCreateInstance(clsid, nullptr, kInProcess, I::IID, out.ReleaseAndGetAddressOf()));
    return out;
}

}  // namespace

TFilterGraph::~TFilterGraph() {
    // Destructors are noexcept by default, so an exception leaving this one would end the program.
    try {
        SetActive(false);
    } catch (...) {
        // Nothing can be reported while the form goes away; what the graph held is released
        // with the references below.
    }
    // The windows hear of it through their free notification and drop their link.
}

void TFilterGraph::SetActive(bool active) {
    // Asking for the current state does nothing: an active graph is not rebuilt, and watchers are
    // not told twice.
    if (active == active_) return;
    if (active)
        Activate();
    else
        Deactivate();
}

void TFilterGraph::Activate() {
    // The mode is checked before anything is created, so a refusal needs no teardown and watchers
    // hear nothing of it.
    if (mode_ == TGraphMode::gmDVD)
        throw std::runtime_error("The graph mode gmDVD is not available in this version of the program.");
    try {
        builder_ = CreateOrThrow<media::ICaptureGraphBuilder2>(com::CLSID_CaptureGraphBuilder2);
        graph_ = CreateOrThrow<media::IGraphBuilder>(com::CLSID_FilterGraph);
        media::Check(builder_->SetFiltergraph(graph_.Get()));
        // The window has to exist before the graph can be given its handle. The function captures
        // this component, and Deactivate destroys the window before the graph is released.
        notify_window_ = com::CreateMessageWindow([this](uint32_t, intptr_t, intptr_t) { DrainEvents(); });
        media::Check(com::InterfaceCast<media::IMediaEventEx>(graph_)->SetNotifyWindow(
            notify_window_, kGraphNotifyMessage, 0));
        if (graph_edit_) RegisterInTable();
        // Set before the windows add their renderers, so QueryInterface already answers while they
        // do.
        active_ = true;
        for (TVideoWindow* window : video_windows_) window->AddRenderer(*graph_.Get());
    } catch (...) {
        active_ = true;  // so that Deactivate takes down whatever was made
        // Works on a partly built graph because the steps check what exists before using it.
        // Watchers then hear gcDeactivated without a gcActivated before it.
        Deactivate();
        throw;
    }
    Tell(TGraphChange::gcActivated);
}

void TFilterGraph::RegisterInTable() {
    com::ComPtr<com::IMoniker> moniker;
    std::string item = com::GraphItemText(graph_.Get(), static_cast<uint32_t>(getpid()));
    media::Check(com::CreateItemMoniker("!", item, moniker.Put()));
    com::ComPtr<com::IRunningObjectTable> table;
    media::Check(com::GetRunningObjectTable(0, table.Put()));
    // The cookie also serves as the mark that an entry exists: Deactivate revokes only when it is
    // not 0.
    media::Check(table->Register(0, graph_.Get(), moniker.Get(), &rot_cookie_));
}

void TFilterGraph::Deactivate() {
    // Every step runs even when an earlier one fails: a half-torn-down graph is worse than one
    // whose renderer did not leave cleanly.
    for (TVideoWindow* window : video_windows_) window->RemoveRenderer(graph_.Get());
    // The graph is told to stop notifying before its window is destroyed, so it does not post to a
    // handle that is gone. QueryInto is used without Check here, because a throw would skip the
    // remaining steps.
    if (graph_ && notify_window_) {
        com::ComPtr<media::IMediaEventEx> events;
        if (com::QueryInto(graph_.Get(), events) == com::S_OK) events->SetNotifyWindow(0, 0, 0);
    }
    if (notify_window_) com::DestroyMessageWindow(std::exchange(notify_window_, 0));
    if (rot_cookie_) {
        com::ComPtr<com::IRunningObjectTable> table;
        if (com::GetRunningObjectTable(0, table.Put()) == com::S_OK) table->Revoke(rot_cookie_);
        rot_cookie_ = 0;
    }
    graph_ = nullptr;
    builder_ = nullptr;
    active_ = false;
    // Told last, so a watcher that looks at the component finds it inactive and without a graph.
    Tell(TGraphChange::gcDeactivated);
}

void TFilterGraph::DrainEvents() {
    // The program acts on no event: completion, abort and device loss leave the graph as it is.
    // Draining keeps the queue from growing for the life of a long stream.
    if (!graph_) return;
    com::ComPtr<media::IMediaEventEx> events;
    if (com::QueryInto(graph_.Get(), events) != com::S_OK) return;
    int32_t code = 0;
    intptr_t param1 = 0, param2 = 0;
    // The timeout of 0 means that GetEvent does not wait; the loop ends once the queue is empty,
    // so one message can drain several events.
    while (events->GetEvent(&code, &param1, &param2, 0) == com::S_OK) {
        // The parameters are freed before the watchers are told, which is why they receive only
        // the code.
        events->FreeEventParams(code, param1, param2);
        Tell(TGraphChange::gcEvent, code);
    }
}

int TFilterGraph::AddWatcher(TGraphWatcher watcher) {
    watchers_.emplace_back(next_watcher_, std::move(watcher));
    // The first watcher gets id 1, the next 2; removing a watcher does not free its number for
    // another.
    return next_watcher_++;
}

void TFilterGraph::RemoveWatcher(int id) {
    std::erase_if(watchers_, [id](const auto& entry) { return entry.first == id; });
}

void TFilterGraph::Tell(TGraphChange change, int32_t code) {
    // A copy: a watcher may remove itself while it is told.
    const auto watchers = watchers_;
    // Watchers are called in the order they were added. One added or removed during the round
    // counts from the next change on.
    for (const auto& [id, watcher] : watchers) watcher(change, code);
}

void TFilterGraph::Stop() {
    if (!active_) return;
    media::Check(com::InterfaceCast<media::IMediaControl>(graph_)->Stop());
    Tell(TGraphChange::gcStopped);
}

bool TFilterGraph::Run() {
    if (!active_) return false;
    // Pictures are bound before the graph is asked to run, so the renderer windows are in place
    // when it starts. If a binding throws, the graph is not run and watchers are not told.
    for (TVideoWindow* window : video_windows_) window->BindPicture();
    media::Check(com::InterfaceCast<media::IMediaControl>(graph_)->Run());
    Tell(TGraphChange::gcRun);
    return true;
}

com::HRESULT TFilterGraph::QueryInterface(const com::GUID& iid, void** out) {
    if (!out) return com::E_POINTER;
    *out = nullptr;
    if (!active_) return com::E_NOINTERFACE;
    // The builder answers first, so an interface that both objects have, such as IUnknown, comes
    // from the builder.
    if (builder_->QueryInterface(iid, out) == com::S_OK) return com::S_OK;
    return graph_->QueryInterface(iid, out);
}

bool TFilterGraph::SetProperty(const std::string& name, const forms::FormValue& value,
                               forms::ReadContext& context) {
    if (name == "Mode") {
        const std::string& mode = value.AsIdentifier();
        if (mode == "gmNormal")
            SetMode(TGraphMode::gmNormal);
        else if (mode == "gmCapture")
            SetMode(TGraphMode::gmCapture);
        else if (mode == "gmDVD")
            SetMode(TGraphMode::gmDVD);
        else
            throw forms::FormError(0, "unknown graph mode \"" + mode + "\"");
    } else if (name == "GraphEdit") {
        SetGraphEdit(value.AsBool());
    } else if (name == "Active") {
        SetActive(value.AsBool());
    } else {
        return TComponent::SetProperty(name, value, context);
    }
    return true;
}

void TFilterGraph::InsertVideoWindow(TVideoWindow* window) {
    if (std::find(video_windows_.begin(), video_windows_.end(), window) != video_windows_.end()) return;
    // Linking only records the window. Renderers are added in Activate, so a window linked while
    // the graph is active gets its renderer at the next activation.
    video_windows_.push_back(window);
    FreeNotification(window);
    window->FreeNotification(this);
}

void TFilterGraph::RemoveVideoWindow(TVideoWindow* window) {
    // The filter must leave the graph here, where the graph is at hand; the caller,
    // SetFilterGraph, afterwards passes null and can only release its references.
    if (graph_) window->RemoveRenderer(graph_.Get());
    std::erase(video_windows_, window);
}

void TFilterGraph::Notification(forms::TComponent* component, forms::TOperation operation) {
    if (operation == forms::TOperation::opRemove) std::erase(video_windows_, component);
}

}  // namespace components
