/*
 * Keeps a graph component's settings, its active flag and the list of video windows linked to it;
 * no media graph is built here. A form description sets the values through SetProperty, which
 * hands names it does not know to the base class. Linking is two-sided: inserting a window asks
 * each side to notify the other, so that neither keeps a pointer to one that has gone.
 */
#include "platform/components/filter_graph.h"

#include <algorithm>

#include "platform/components/video_window.h"
#include "platform/forms/form_reader.h"

namespace components {

TFilterGraph::~TFilterGraph() {
    SetActive(false);
    // The windows hear of it through their free notification and drop their link.
}

void TFilterGraph::SetActive(bool active) {
    // The media layer builds and tears down the graph here; until then the component stays idle.
    active_ = active;
}

bool TFilterGraph::SetProperty(const std::string& name, const forms::FormValue& value,
                               forms::ReadContext& context) {
    if (name == "Mode") {
        const std::string& mode = value.AsIdentifier();
        if (mode == "gmNormal") SetMode(TGraphMode::gmNormal);
        else if (mode == "gmCapture") SetMode(TGraphMode::gmCapture);
        else if (mode == "gmDVD") SetMode(TGraphMode::gmDVD);
        else throw forms::FormError(0, "unknown graph mode \"" + mode + "\"");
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
    // A window that is already listed is ignored, so it appears once and keeps its place in link
    // order.
    if (std::find(video_windows_.begin(), video_windows_.end(), window) != video_windows_.end()) return;
    video_windows_.push_back(window);
    FreeNotification(window);
    window->FreeNotification(this);
}

void TFilterGraph::RemoveVideoWindow(TVideoWindow* window) { std::erase(video_windows_, window); }

void TFilterGraph::Notification(forms::TComponent* component, forms::TOperation operation) {
    if (operation == forms::TOperation::opRemove) std::erase(video_windows_, component);
}

}  // namespace components
