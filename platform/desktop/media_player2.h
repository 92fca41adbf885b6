// The player's MPRIS object on the session bus (org.mpris.MediaPlayer2.<name>), through which the
// desktop's media controls and media keys see and drive it: raise and quit, play and stop, and
// what plays. Playback cannot pause, seek or move along a list, and says so.
#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <optional>

#include "platform/desktop/track.h"

namespace desktop {

class MediaPlayer2 {
public:
    struct Names {
        QString bus_name;       // "zavuveraz": the name owned is org.mpris.MediaPlayer2.zavuveraz
        QString identity;       // "Zavuveraz"
        QString desktop_entry;  // the desktop entry's name without ".desktop"
    };
    // What the methods do. Each runs later on the main thread, after the caller had its answer.
    struct Actions {
        std::function<void()> raise, quit, play, stop;
    };

    // Serves the object and asks for the bus name (or, when another process has it, the name
    // followed by ".instance<pid>", as the MPRIS rules ask) without waiting for the answer: the
    // name is owned once the loop has taken it. Without a session bus it does nothing and says
    // nothing. Main thread, after the application object exists.
    MediaPlayer2(Names names, Actions actions);
    // Gives the name and the object up.
    ~MediaPlayer2();
    MediaPlayer2(const MediaPlayer2&) = delete;
    MediaPlayer2& operator=(const MediaPlayer2&) = delete;

    // The playback status ("Playing" or "Stopped") and the track's metadata (none: an empty map);
    // a change is announced with PropertiesChanged. Main thread.
    void SetPlaying(bool playing);
    void SetTrack(std::optional<TrackMetadata> track);

    // The name owned; empty when none (yet).
    const QString& OwnedName() const { return owned_; }

private:
    class Object;
    QVariantMap PlayerProperties() const;
    QVariantMap RootProperties() const;
    void Announce(const QString& property, const QVariant& value);
    void RequestName(const QString& name, const QString& otherwise);

    Names names_;
    Actions actions_;
    bool playing_ = false;
    std::optional<TrackMetadata> track_;
    QString owned_;
    std::unique_ptr<Object> object_;
    QObject replies_;  // the bus's answers arrive here while this object lives, and no later
};

}  // namespace desktop
