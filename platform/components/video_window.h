// The video window: a black, focusable area of a form with a native window of its own, into which
// a renderer's picture is bound while its linked graph component plays. Main thread only.
#pragma once

#include <cstdint>

#include "platform/forms/control.h"

namespace components {

class TFilterGraph;

enum class TVideoMode { vmNormal, vmVMR };

class TVideoWindow : public forms::TControl {
public:
    explicit TVideoWindow(forms::TComponent& owner);
    ~TVideoWindow() override;

    // The graph component this window belongs to, or null. Borrowed; cleared when it goes away.
    TFilterGraph* FilterGraph() const { return filter_graph_; }
    // Links to `graph` (null unlinks); the graph is told both times.
    void SetFilterGraph(TFilterGraph* graph);
    TVideoMode Mode() const { return mode_; }
    void SetMode(TVideoMode mode) { mode_ = mode; }

    // FilterGraph (@reference), Mode (vmNormal, vmVMR).
    bool SetProperty(const std::string& name, const forms::FormValue& value,
                     forms::ReadContext& context) override;

protected:
    void Notification(forms::TComponent* component, forms::TOperation operation) override;
    void Resized() override;

private:
    TFilterGraph* filter_graph_ = nullptr;
    TVideoMode mode_ = TVideoMode::vmNormal;
};

}  // namespace components
