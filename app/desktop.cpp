// The main window's place on the desktop (see start.h): the graph component watched, and what it
// tells passed on to the screen saver, the media controls and the notifications.
#include <unistd.h>

#include <QMetaObject>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/start.h"
#include "app/uMain.h"
#include "platform/com/text.h"
#include "platform/desktop/media_player2.h"
#include "platform/desktop/notifications.h"
#include "platform/desktop/screen_saver.h"
#include "platform/forms/application.h"
#include "platform/media/notices.h"

namespace app {
namespace {

// The name people know the player by, as its desktop entry gives it; the application's title is
// the executable's name.
const QString kName = QStringLiteral("Zavuveraz");
const QString kDesktopEntry = QStringLiteral(ZAV_APP_ID);
const QString kIcon = QStringLiteral("zavuveraz");

// Runs `action` as a handler of the window, once no handler runs: a reader's wait inside a press
// lets the loop deliver the session bus's calls, and a press must not start inside another.
void RunOutsideHandlers(QObject* context, std::function<void()> action) {
    if (!forms::HandlerRunning()) {
        forms::RunHandler(action);
        return;
    }
    QTimer::singleShot(50, context, [context, action] { RunOutsideHandlers(context, action); });
}

void Raise(QWidget* window) {
    window->show();
    window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->raise();
    window->activateWindow();
}

class DesktopLink : public forms::TComponent {
public:
    explicit DesktopLink(TForm1& form);
    ~DesktopLink() override;

protected:
    void Notification(forms::TComponent* component, forms::TOperation operation) override;

private:
    void GraphChanged(components::TGraphChange change, int32_t code);
    void SetPlaying(bool playing);
    std::optional<desktop::TrackMetadata> LoadedTrack();
    void Failed(const std::string& text);
    desktop::MediaPlayer2::Actions Actions(TForm1& form);

    QObject context_;  // what is queued to it or timed on it goes with it
    components::TFilterGraph* graph_;
    int watcher_ = 0;
    desktop::ScreenSaver screen_saver_;
    desktop::MediaPlayer2 media_player_;
    bool said_this_press_ = false;
    int tracks_ = 0;
};

DesktopLink::DesktopLink(TForm1& form)
    : graph_(form.FilterGraph1),
      screen_saver_(kName, QStringLiteral("Playing a stream")),
      media_player_({QStringLiteral("zavuveraz"), kName, kDesktopEntry}, Actions(form)) {
    watcher_ = graph_->AddWatcher(
        [this](components::TGraphChange change, int32_t code) { GraphChanged(change, code); });
    graph_->FreeNotification(this);
    // Started from a menu, a browser or a file manager, stderr goes to a log nobody reads.
    if (!isatty(STDERR_FILENO))
        media::SetFailureListener([this](const std::string& text) {
            QMetaObject::invokeMethod(
                &context_, [this, text] { Failed(text); }, Qt::QueuedConnection);
        });
}

DesktopLink::~DesktopLink() {
    media::SetFailureListener(nullptr);
    if (graph_) graph_->RemoveWatcher(watcher_);
}

desktop::MediaPlayer2::Actions DesktopLink::Actions(TForm1& form) {
    auto outside = [this](std::function<void()> action) {
        return [this, action] { RunOutsideHandlers(&context_, action); };
    };
    return {
        .raise = [&form] { Raise(form.Widget()); },
        .quit = outside([&form] { form.Close(); }),
        .play = outside([&form] { form.btnPlay->Click(); }),
        // The close handler's own teardown, without the close that follows it.
        .stop = outside([&form] {
            forms::TCloseAction action = forms::TCloseAction::caHide;
            form.FormClose(&form, action);
        }),
    };
}

void DesktopLink::Notification(forms::TComponent* component, forms::TOperation operation) {
    if (component == graph_ && operation == forms::TOperation::opRemove) graph_ = nullptr;
    TComponent::Notification(component, operation);
}

void DesktopLink::GraphChanged(components::TGraphChange change, int32_t code) {
    using components::TGraphChange;
    switch (change) {
        case TGraphChange::gcActivated:
            said_this_press_ = false;
            media_player_.SetTrack(std::nullopt);
            break;
        case TGraphChange::gcRun: {
            // A graph whose reader could not open its stream runs with nothing in it.
            std::optional<desktop::TrackMetadata> track = LoadedTrack();
            media_player_.SetTrack(track);
            SetPlaying(track.has_value());
            break;
        }
        case TGraphChange::gcStopped:
        case TGraphChange::gcDeactivated:
            SetPlaying(false);
            break;
        case TGraphChange::gcEvent:
            if (code == media::EC_COMPLETE || code == media::EC_ERRORABORT || code == media::EC_USERABORT)
                SetPlaying(false);
            break;
    }
}

void DesktopLink::SetPlaying(bool playing) {
    screen_saver_.KeepScreenOn(playing);
    media_player_.SetPlaying(playing);
}

std::optional<desktop::TrackMetadata> DesktopLink::LoadedTrack() {
    com::ComPtr<media::IGraphBuilder> graph;
    com::ComPtr<media::IBaseFilter> reader;
    com::ComPtr<media::IFileSourceFilter> source;
    std::u16string url;
    if (com::QueryInto(graph_, graph) != com::S_OK ||
        graph->FindFilterByName(u"WMASFReader", reader.Put()) != com::S_OK ||
        com::QueryInto(reader.Get(), source) != com::S_OK || source->GetCurFile(&url, nullptr) != com::S_OK)
        return std::nullopt;
    std::u16string title, author;
    com::ComPtr<media::IAMMediaContent> content;
    if (com::QueryInto(reader.Get(), content) == com::S_OK) {
        content->get_Title(&title);
        content->get_AuthorName(&author);
    }
    return desktop::MetadataOf(++tracks_, com::Utf16ToUtf8(url), com::Utf16ToUtf8(title),
                               com::Utf16ToUtf8(author));
}

// One notification a press: the first failure says what went wrong; stderr keeps the rest.
void DesktopLink::Failed(const std::string& text) {
    if (said_this_press_) return;
    said_this_press_ = true;
    desktop::Notify({kName, kIcon, kDesktopEntry, kName, QString::fromStdString(text)});
}

}  // namespace

void StartDesktop(TForm1& form) {
    form.InsertComponent(std::make_unique<DesktopLink>(form));
}

}  // namespace app
