#include "platform/components/video_window.h"

#include <QPalette>
#include <QWidget>

#include "platform/components/filter_graph.h"
#include "platform/forms/form_reader.h"

namespace components {

namespace {

// A widget with its own native window, so a renderer's window can be made its child and the
// area's window can receive the input forwarded from the picture.
QWidget* MakeVideoArea() {
    auto* area = new QWidget;
    area->setAttribute(Qt::WA_NativeWindow);
    area->setFocusPolicy(Qt::StrongFocus);
    QPalette palette = area->palette();
    palette.setColor(QPalette::Window, Qt::black);
    area->setPalette(palette);
    area->setAutoFillBackground(true);
    return area;
}

}  // namespace

TVideoWindow::TVideoWindow(forms::TComponent& owner) : TControl(owner, MakeVideoArea()) {}

TVideoWindow::~TVideoWindow() { SetFilterGraph(nullptr); }

void TVideoWindow::SetFilterGraph(TFilterGraph* graph) {
    if (graph == filter_graph_) return;
    if (filter_graph_) {
        filter_graph_->RemoveVideoWindow(this);
        filter_graph_->RemoveFreeNotification(this);
        RemoveFreeNotification(filter_graph_);
    }
    filter_graph_ = graph;
    if (filter_graph_) filter_graph_->InsertVideoWindow(this);
}

bool TVideoWindow::SetProperty(const std::string& name, const forms::FormValue& value,
                               forms::ReadContext& context) {
    if (name == "FilterGraph") {
        auto* graph = dynamic_cast<TFilterGraph*>(&context.Resolve(value));
        if (!graph) throw forms::FormError(0, "\"" + value.text + "\" is not a graph component");
        SetFilterGraph(graph);
    } else if (name == "Mode") {
        const std::string& mode = value.AsIdentifier();
        if (mode == "vmNormal") SetMode(TVideoMode::vmNormal);
        else if (mode == "vmVMR") SetMode(TVideoMode::vmVMR);
        else throw forms::FormError(0, "unknown video mode \"" + mode + "\"");
    } else {
        return TControl::SetProperty(name, value, context);
    }
    return true;
}

void TVideoWindow::Notification(forms::TComponent* component, forms::TOperation operation) {
    if (operation == forms::TOperation::opRemove && component == filter_graph_) filter_graph_ = nullptr;
}

void TVideoWindow::Resized() {
    // The bound picture follows the area here once the media layer binds one.
}

}  // namespace components
