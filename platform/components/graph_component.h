// The graph component: a non-visual component of a form that owns a filter graph and its capture
// graph builder while it is active. Video windows link themselves to it so that it can put their
// renderers into each graph. Interface casts on the component reach the builder, then the graph.
// Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "platform/com/main_thread.h"
#include "platform/forms/component.h"
#include "platform/media/interfaces.h"

namespace components {

class TVideoWindow;

enum class TGraphMode { gmNormal, gmCapture, gmDVD };

// What happens to the graph, as its watchers hear of it: activated (a new, empty graph), asked to
// run, stopped, deactivated (the graph gone), and each event the graph posts (`code`, EC_*).
enum class TGraphChange { gcActivated, gcRun, gcStopped, gcDeactivated, gcEvent };
using TGraphWatcher = std::function<void(TGraphChange change, int32_t code)>;

// The component is an IUnknown for interface casts only: AddRef and Release count nothing, since
// its lifetime is its form's. QueryInterface fails with E_NOINTERFACE while inactive.
class TFilterGraph : public forms::TComponent, public com::IUnknown {
public:
    TFilterGraph() = default;
    ~TFilterGraph() override;

    TGraphMode Mode() const { return mode_; }
    void SetMode(TGraphMode mode) { mode_ = mode; }
    // Whether an active graph is announced in the running-object table for inspection tools.
    bool GraphEdit() const { return graph_edit_; }
    void SetGraphEdit(bool graph_edit) { graph_edit_ = graph_edit; }
    bool Active() const { return active_; }
    // True: makes the builder, then the graph, binds them, routes the graph's events to a hidden
    // window, registers the graph (GraphEdit) and has each linked video window add its renderer.
    // False: takes the renderers out, stops the events, revokes the entry, releases everything.
    // Throws media::MediaError for a failing call (the component is then left inactive) and
    // std::runtime_error for a mode this build does not offer (gmDVD).
    void SetActive(bool active);

    // IMediaControl::Stop on the graph when active; nothing when inactive. Throws MediaError.
    void Stop();
    // When active: the linked video windows bind their pictures, then IMediaControl::Run, which
    // does not wait for the running state. True once asked to run, false when inactive. Throws
    // MediaError.
    bool Run();

    // Adds a watcher told of every change after it happened, on the main thread; returns its id
    // for RemoveWatcher. Watchers only look: they must not throw, and must not change the graph or
    // this component from inside the call. The component keeps the function until it is removed
    // or the component goes; pair it with FreeNotification when the watcher may outlive it.
    int AddWatcher(TGraphWatcher watcher);
    void RemoveWatcher(int id);

    // The video windows linked to this graph, in the order they linked. Borrowed.
    const std::vector<TVideoWindow*>& VideoWindows() const { return video_windows_; }

    // IUnknown (non-counting).
    com::HRESULT QueryInterface(const com::GUID& iid, void** out) override;
    uint32_t AddRef() override { return 1; }
    uint32_t Release() override { return 1; }

    // Mode (gmNormal, gmCapture, gmDVD), GraphEdit, Active.
    bool SetProperty(const std::string& name, const forms::FormValue& value,
                     forms::ReadContext& context) override;

protected:
    void Notification(forms::TComponent* component, forms::TOperation operation) override;

private:
    friend class TVideoWindow;
    // Called by a video window when its FilterGraph property names or stops naming this graph.
    void InsertVideoWindow(TVideoWindow* window);
    void RemoveVideoWindow(TVideoWindow* window);
    // The graph while active, else empty. For the linked video windows.
    const com::ComPtr<media::IGraphBuilder>& Graph() const { return graph_; }

    void Activate();
    void Deactivate();
    void RegisterInTable();
    void DrainEvents();
    void Tell(TGraphChange change, int32_t code = 0);

    TGraphMode mode_ = TGraphMode::gmNormal;
    bool graph_edit_ = false;
    bool active_ = false;
    std::vector<TVideoWindow*> video_windows_;

    com::ComPtr<media::ICaptureGraphBuilder2> builder_;
    com::ComPtr<media::IGraphBuilder> graph_;
    com::WindowHandle notify_window_ = 0;
    uint32_t rot_cookie_ = 0;
    std::vector<std::pair<int, TGraphWatcher>> watchers_;
    int next_watcher_ = 1;
};

}  // namespace components
