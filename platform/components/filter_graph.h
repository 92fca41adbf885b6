// The graph component: a non-visual component of a form that will own a filter graph while it is
// active. Video windows link themselves to it so that it can put their renderers into each graph.
// Main thread only.
#pragma once

#include <vector>

#include "platform/forms/component.h"

namespace components {

class TVideoWindow;

enum class TGraphMode { gmNormal, gmCapture, gmDVD };

class TFilterGraph : public forms::TComponent {
public:
    TFilterGraph() = default;
    ~TFilterGraph() override;

    TGraphMode Mode() const { return mode_; }
    void SetMode(TGraphMode mode) { mode_ = mode; }
    // Whether an active graph is announced for outside inspection tools.
    bool GraphEdit() const { return graph_edit_; }
    void SetGraphEdit(bool graph_edit) { graph_edit_ = graph_edit; }
    bool Active() const { return active_; }
    void SetActive(bool active);

    // The video windows linked to this graph, in the order they linked. Borrowed.
    const std::vector<TVideoWindow*>& VideoWindows() const { return video_windows_; }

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

    TGraphMode mode_ = TGraphMode::gmNormal;
    bool graph_edit_ = false;
    bool active_ = false;
    std::vector<TVideoWindow*> video_windows_;
};

}  // namespace components
