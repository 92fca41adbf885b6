/*
 * Ties a black area of a form to a Video Renderer inside the linked component's filter graph. The
 * graph component drives it, with AddRenderer on activation, BindPicture before each run and
 * RemoveRenderer on deactivation or unlinking. The renderer and its window interface are set
 * together and dropped together, and the bound flag is cleared with them. Once the picture is
 * bound, Resized keeps the renderer's window over the area.
 */
#include "platform/components/video_window.h"

#include <QPalette>
#include <QString>
#include <QWidget>
#include <stdexcept>

#include "platform/com/apartment.h"
#include "platform/components/graph_component.h"
#include "platform/forms/form_builder.h"
#include "platform/media/errors.h"

namespace components {

namespace {

// A widget with its own native window, so a renderer's window can be laid over it and the area's
// window can receive the input forwarded from the picture.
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

std::u16string Utf16(const std::string& text) {
    return QString::fromStdString(text).toStdU16String();
}

}  // namespace

TVideoWindow::TVideoWindow(forms::TComponent& owner) : TControl(owner, MakeVideoArea()) {}

TVideoWindow::~TVideoWindow() {
    // Unlinks while this object's members still exist, since the graph component calls back into
    // RemoveRenderer.
    SetFilterGraph(nullptr);
}

void TVideoWindow::SetFilterGraph(TFilterGraph* graph) {
    // Naming the same graph again must not drop a renderer that is in use.
    if (graph == filter_graph_) return;
    if (filter_graph_) {
        filter_graph_->RemoveVideoWindow(this);
        filter_graph_->RemoveFreeNotification(this);
        RemoveFreeNotification(filter_graph_);
    }
    // Releases what is still held if the old component had no graph to take the renderer out of;
    // otherwise there is nothing left to do.
    RemoveRenderer(nullptr);
    filter_graph_ = graph;
    if (filter_graph_) filter_graph_->InsertVideoWindow(this);
}

void TVideoWindow::AddRenderer(media::IGraphBuilder& graph) {
    // Thrown during activation, so this one window makes the whole activation fail and be undone.
    if (mode_ == TVideoMode::vmVMR)
        throw std::runtime_error("The video mode vmVMR is not available in this version of the program.");
    com::ComPtr<media::IBaseFilter> renderer;
    media::Check(com::CoCreateInstance(com::CLSID_VideoRenderer, nullptr,
                                       com::CLSCTX_INPROC_SERVER | com::CLSCTX_INPROC_HANDLER,
                                       media::IBaseFilter::IID, renderer.ReleaseAndGetAddressOf()));
    com::ComPtr<media::IVideoWindow> video_window;
    media::Check(com::QueryInto(renderer.Get(), video_window));
    media::Check(graph.AddFilter(renderer.Get(), Utf16(Name()).c_str()));
    // Stored only after AddFilter has succeeded, so after a failure RemoveRenderer does not try to
    // remove a filter the graph never took.
    renderer_ = std::move(renderer);
    video_window_ = std::move(video_window);
}

void TVideoWindow::RemoveRenderer(media::IGraphBuilder* graph) {
    // The graph stops the renderer and disconnects its pins as it removes it.
    if (graph && renderer_) graph->RemoveFilter(renderer_.Get());
    video_window_ = nullptr;
    renderer_ = nullptr;
    bound_ = false;
}

bool TVideoWindow::RendererConnected() const {
    std::vector<com::ComPtr<media::IPin>> pins;
    if (!renderer_ || renderer_->EnumPins(&pins) != com::S_OK) return false;
    for (const auto& pin : pins) {
        media::PIN_DIRECTION direction;
        com::ComPtr<media::IPin> peer;
        // Only input pins tell whether a picture can arrive; a pin whose direction cannot be read
        // is passed over.
        if (pin->QueryDirection(&direction) != com::S_OK || direction != media::PINDIR_INPUT) continue;
        if (pin->ConnectedTo(peer.Put()) == com::S_OK) return true;
    }
    return false;
}

forms::Rect TVideoWindow::AreaRect() const {
    // Measured from the form, because the renderer's window becomes the form's child and not the
    // area's. An area at (10, 20) in a panel that sits at (100, 50) of the form gives (110, 70).
    auto* form = dynamic_cast<forms::TControl*>(Owner());
    QWidget* client = form ? form->Widget() : Widget()->parentWidget();
    QPoint origin = client ? Widget()->mapTo(client, QPoint(0, 0)) : Widget()->pos();
    return {origin.x(), origin.y(), Widget()->width(), Widget()->height()};
}

void TVideoWindow::BindPicture() {
    // A renderer that nothing feeds has no picture to place, so the graph runs without it being
    // bound. This test also ensures that video_window_ is set, as it is stored together with the
    // renderer.
    if (!RendererConnected()) return;
    auto* form = dynamic_cast<forms::TControl*>(Owner());
    media::OAHWND owner = form ? form->Handle() : 0;
    media::Check(video_window_->put_Owner(owner));
    // As a WS_CHILD window it is positioned relative to its owner's client area, which is what
    // AreaRect measures.
    media::Check(video_window_->put_WindowStyle(WindowStyle() | media::WS_CHILD | media::WS_CLIPSIBLINGS));
    media::Check(video_window_->put_WindowStyleEx(WindowStyleEx()));
    forms::Rect r = AreaRect();
    media::Check(video_window_->SetWindowPosition(r.left, r.top, r.width, r.height));
    media::Check(video_window_->put_Caption(Utf16(Name()).c_str()));
    // Mouse and keyboard messages of the renderer's window are passed on to the area's native
    // window.
    media::Check(video_window_->put_MessageDrain(Handle()));
    // Set last, so a first binding that fails part way leaves Resized idle.
    bound_ = true;
}

void TVideoWindow::Resized() {
    if (!bound_ || !video_window_) return;
    forms::Rect r = AreaRect();
    video_window_->SetWindowPosition(r.left, r.top, r.width,
                                     r.height);  // the picture follows; a failure changes nothing
}

com::HRESULT TVideoWindow::QueryInterface(const com::GUID& iid, void** out) {
    if (!out) return com::E_POINTER;
    *out = nullptr;
    if (!renderer_) return com::E_NOINTERFACE;
    return renderer_->QueryInterface(iid, out);
}

bool TVideoWindow::SetProperty(const std::string& name, const forms::FormValue& value,
                               forms::ReadContext& context) {
    if (name == "FilterGraph") {
        // A cast of the pointer gives null for a component of another class, which becomes a form
        // error naming the reference.
        auto* graph = dynamic_cast<TFilterGraph*>(&context.Resolve(value));
        if (!graph) throw forms::FormError(0, "\"" + value.text + "\" is not a graph component");
        SetFilterGraph(graph);
    } else if (name == "Mode") {
        const std::string& mode = value.AsIdentifier();
        if (mode == "vmNormal")
            SetMode(TVideoMode::vmNormal);
        else if (mode == "vmVMR")
            SetMode(TVideoMode::vmVMR);
        else
            throw forms::FormError(0, "unknown video mode \"" + mode + "\"");
    } else {
        return TControl::SetProperty(name, value, context);
    }
    return true;
}

void TVideoWindow::Notification(forms::TComponent* component, forms::TOperation operation) {
    // The component is going away, so its list is left alone and the renderer is only released,
    // not removed through a graph.
    if (operation == forms::TOperation::opRemove && component == filter_graph_) {
        RemoveRenderer(nullptr);
        filter_graph_ = nullptr;
    }
}

}  // namespace components
