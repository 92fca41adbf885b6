// The video window: a black, focusable area of a form with a native window of its own. While its
// linked graph component is active it owns a Video Renderer in that graph, and when the graph is
// about to run it lays the renderer's window into the area. Interface casts on the window reach the
// renderer while it exists. Main thread only.
#pragma once

#include <cstdint>

#include "platform/forms/control.h"
#include "platform/media/interfaces.h"

namespace components {

class TFilterGraph;

enum class TVideoMode { vmNormal, vmVMR };

// An IUnknown for interface casts only: AddRef and Release count nothing (the form owns it).
class TVideoWindow : public forms::TControl, public com::IUnknown {
public:
    explicit TVideoWindow(forms::TComponent& owner);
    ~TVideoWindow() override;

    // The graph component this window belongs to, or null. Borrowed; cleared when it goes away.
    TFilterGraph* FilterGraph() const { return filter_graph_; }
    // Links to `graph` (null unlinks); the graph is told both times. A renderer in the old
    // graph is taken out of it.
    void SetFilterGraph(TFilterGraph* graph);
    TVideoMode Mode() const { return mode_; }
    // vmVMR is accepted here but refused when the graph activates: this build has only vmNormal.
    void SetMode(TVideoMode mode) { mode_ = mode; }

    // IUnknown: forwarded to the renderer while it exists, else E_NOINTERFACE.
    com::HRESULT QueryInterface(const com::GUID& iid, void** out) override;
    uint32_t AddRef() override { return 1; }
    uint32_t Release() override { return 1; }

    // FilterGraph (@reference), Mode (vmNormal, vmVMR).
    bool SetProperty(const std::string& name, const forms::FormValue& value,
                     forms::ReadContext& context) override;

protected:
    void Notification(forms::TComponent* component, forms::TOperation operation) override;
    void Resized() override;

private:
    friend class TFilterGraph;
    // The graph component's side. AddRenderer creates the renderer and adds it to `graph` under
    // this window's name; throws MediaError, or std::runtime_error for vmVMR.
    void AddRenderer(media::IGraphBuilder& graph);
    // Takes the renderer out of `graph` (may be null) and releases it. Never throws.
    void RemoveRenderer(media::IGraphBuilder* graph);
    // When the renderer's input is connected: owner, styles, position, caption, message drain.
    // Throws MediaError for the first call that fails.
    void BindPicture();
    bool RendererConnected() const;
    forms::Rect AreaRect() const;

    TFilterGraph* filter_graph_ = nullptr;
    TVideoMode mode_ = TVideoMode::vmNormal;
    com::ComPtr<media::IBaseFilter> renderer_;
    com::ComPtr<media::IVideoWindow> video_window_;
    bool bound_ = false;
};

}  // namespace components
