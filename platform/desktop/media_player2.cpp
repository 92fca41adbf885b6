/*
 * Publishes the player on the session bus through the MPRIS interfaces, so that desktop media
 * controls can show and drive it. The constructor registers one object and then asks for a bus
 * name without waiting. Incoming calls are queued to the main thread, where Answer replies with
 * properties, or finds the matching action, replies and runs it. In the other direction SetPlaying
 * and SetTrack store the new state and announce it. When no object could be registered, the state
 * is still stored but no signal goes out.
 */
#include "platform/desktop/media_player2.h"

#include <unistd.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QMetaObject>
#include <QStringList>
#include <utility>

namespace desktop {
namespace {

const QString kPath = QStringLiteral("/org/mpris/MediaPlayer2");
const QString kRoot = QStringLiteral("org.mpris.MediaPlayer2");
const QString kPlayer = QStringLiteral("org.mpris.MediaPlayer2.Player");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");

// A virtual object gets no generated description, so this text is kept in step by hand with
// MethodAction, RootProperties and PlayerProperties. Each property is marked as readable only,
// which matches the refusal of Set in AnswerProperties.
constexpr const char* kInterfaces = R"(<interface name="org.mpris.MediaPlayer2">
  <method name="Raise"/><method name="Quit"/>
  <property name="CanQuit" type="b" access="read"/><property name="CanRaise" type="b" access="read"/>
  <property name="HasTrackList" type="b" access="read"/><property name="Identity" type="s" access="read"/>
  <property name="DesktopEntry" type="s" access="read"/>
  <property name="SupportedUriSchemes" type="as" access="read"/>
  <property name="SupportedMimeTypes" type="as" access="read"/>
</interface>
<interface name="org.mpris.MediaPlayer2.Player">
  <method name="Next"/><method name="Previous"/><method name="Pause"/><method name="PlayPause"/>
  <method name="Stop"/><method name="Play"/>
  <method name="Seek"><arg name="Offset" type="x" direction="in"/></method>
  <method name="SetPosition"><arg name="TrackId" type="o" direction="in"/><arg name="Position" type="x" direction="in"/></method>
  <method name="OpenUri"><arg name="Uri" type="s" direction="in"/></method>
  <signal name="Seeked"><arg name="Position" type="x"/></signal>
  <property name="PlaybackStatus" type="s" access="read"/><property name="Rate" type="d" access="read"/>
  <property name="Metadata" type="a{sv}" access="read"/><property name="Volume" type="d" access="read"/>
  <property name="Position" type="x" access="read"/><property name="MinimumRate" type="d" access="read"/>
  <property name="MaximumRate" type="d" access="read"/><property name="CanGoNext" type="b" access="read"/>
  <property name="CanGoPrevious" type="b" access="read"/><property name="CanPlay" type="b" access="read"/>
  <property name="CanPause" type="b" access="read"/><property name="CanSeek" type="b" access="read"/>
  <property name="CanControl" type="b" access="read"/>
</interface>
)";

// Without a track the map is empty, so announcing it clears what a desktop showed before.
QVariantMap MetadataMap(const std::optional<TrackMetadata>& track) {
    QVariantMap map;
    if (!track) return map;
    // Wrapped as an object path because the id has to travel as D-Bus type "o", not as a string;
    // the track id must therefore have the form of an object path.
    map.insert(QStringLiteral("mpris:trackid"),
               QVariant::fromValue(QDBusObjectPath(QString::fromStdString(track->track_id))));
    map.insert(QStringLiteral("xesam:url"), QString::fromStdString(track->url));
    // A missing title or an empty artist list leaves the key out altogether instead of sending an
    // empty value.
    if (track->title) map.insert(QStringLiteral("xesam:title"), QString::fromStdString(*track->title));
    if (!track->artists.empty()) {
        // The artist entry is a list even for a single name; a QStringList travels as type "as".
        QStringList artists;
        for (const std::string& artist : track->artists) artists << QString::fromStdString(artist);
        map.insert(QStringLiteral("xesam:artist"), artists);
    }
    return map;
}

}  // namespace

// The object at /org/mpris/MediaPlayer2. Qt may hand it messages on its bus thread: each is taken
// over to the main thread and answered there.
class MediaPlayer2::Object : public QDBusVirtualObject {
public:
    explicit Object(MediaPlayer2& owner) : owner_(owner) {}

    bool handleMessage(const QDBusMessage& message, const QDBusConnection&) override {
        // The message is captured by value because it is answered after this call has returned. Qt
        // discards calls still queued to main_ when that object is destroyed.
        QMetaObject::invokeMethod(
            &main_, [this, message] { Answer(message); }, Qt::QueuedConnection);
        // Tells Qt that the message is taken, so Qt sends no error of its own; unknown methods are
        // refused later in Answer.
        return true;
    }
    QString introspect(const QString&) const override { return QString::fromLatin1(kInterfaces); }

private:
    void Answer(const QDBusMessage& message);
    QDBusMessage AnswerProperties(const QDBusMessage& message);
    // An empty function is a valid result, meaning that the call is accepted and does nothing.
    // `known` tells that case from a method that does not exist.
    std::function<void()> MethodAction(const QString& interface, const QString& member, bool* known);

    MediaPlayer2& owner_;
    QObject main_;  // lives on the main thread: what is queued to it runs there
};

void MediaPlayer2::Object::Answer(const QDBusMessage& message) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Property calls have an interface of their own and carry the interface they ask about as
    // their first argument.
    if (message.interface() == kProperties) {
        bus.send(AnswerProperties(message));
        return;
    }
    bool known = false;
    std::function<void()> action = MethodAction(message.interface(), message.member(), &known);
    if (!known) {
        bus.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"),
                                          QStringLiteral("no method ") + message.member()));
        return;
    }
    // The reply goes out before the action runs, so the caller does not wait for it and has its
    // answer even when the action is to quit.
    bus.send(message.createReply());
    // Calling an empty std::function would throw, and ignored methods arrive here as empty ones.
    if (action) action();
}

// Pause, Seek and the rest do nothing, as the MPRIS rules ask of a player that cannot.
std::function<void()> MediaPlayer2::Object::MethodAction(const QString& interface, const QString& member,
                                                         bool* known) {
    const Actions& actions = owner_.actions_;
    *known = true;
    if (interface == kRoot && member == QLatin1String("Raise")) return actions.raise;
    if (interface == kRoot && member == QLatin1String("Quit")) return actions.quit;
    if (interface == kPlayer && member == QLatin1String("Play")) return actions.play;
    if (interface == kPlayer && member == QLatin1String("Stop")) return actions.stop;
    // Without a pause, the play-pause key starts a stopped player and leaves a playing one alone.
    if (interface == kPlayer && member == QLatin1String("PlayPause"))
        return owner_.playing_ ? std::function<void()>() : actions.play;
    static const QStringList kIgnored = {QStringLiteral("Pause"), QStringLiteral("Next"),
                                         QStringLiteral("Previous"), QStringLiteral("Seek"),
                                         QStringLiteral("SetPosition")};
    // These get an ordinary empty reply rather than an error, since `known` stays true.
    if (interface == kPlayer && kIgnored.contains(member)) return {};
    *known = false;
    return {};
}

QDBusMessage MediaPlayer2::Object::AnswerProperties(const QDBusMessage& message) {
    const QVariantList arguments = message.arguments();
    // value() gives an invalid QVariant when the argument is missing, and that turns into an empty
    // string; a call with too few arguments thus ends in an empty map or an error reply.
    const QString interface = arguments.value(0).toString();
    const QVariantMap properties = interface == kRoot     ? owner_.RootProperties()
                                   : interface == kPlayer ? owner_.PlayerProperties()
                                                          : QVariantMap();
    // For an interface other than the two served here, GetAll answers with an empty map, while Get
    // falls through to the UnknownProperty error.
    if (message.member() == QLatin1String("GetAll")) return message.createReply(properties);
    const QString name = arguments.value(1).toString();
    // Get has to return type "v", hence the QDBusVariant around the value; a bare value would be
    // sent as its own type.
    if (message.member() == QLatin1String("Get") && properties.contains(name))
        return message.createReply(QVariant::fromValue(QDBusVariant(properties.value(name))));
    // Refused for every name, whether or not such a property exists.
    if (message.member() == QLatin1String("Set"))
        return message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.PropertyReadOnly"),
                                        name + QStringLiteral(" cannot be set"));
    return message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownProperty"),
                                    QStringLiteral("no property ") + name);
}

MediaPlayer2::MediaPlayer2(Names names, Actions actions)
    : names_(std::move(names)), actions_(std::move(actions)) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Without a session bus object_ stays null, and Announce and the destructor then do nothing.
    if (!bus.isConnected()) return;
    object_ = std::make_unique<Object>(*this);
    // On failure the object is dropped again, so a set object_ means that it is registered.
    // SingleNode covers this path only, not the paths below it.
    if (!bus.registerVirtualObject(kPath, object_.get(), QDBusConnection::SingleNode)) {
        object_.reset();
        return;
    }
    const QString name = kRoot + QLatin1Char('.') + names_.bus_name;
    // With the bus name "player" and process 1234, the first choice is
    // org.mpris.MediaPlayer2.player and the second org.mpris.MediaPlayer2.player.instance1234, so
    // a second running copy can be reached too.
    RequestName(name, name + QStringLiteral(".instance") + QString::number(getpid()));
}

// A bus that is slow to answer must not hold the window back: the name is asked for, and taken
// when the answer comes.
void MediaPlayer2::RequestName(const QString& name, const QString& otherwise) {
    const QString bus_service = QStringLiteral("org.freedesktop.DBus");
    QDBusMessage call = QDBusMessage::createMethodCall(bus_service, QStringLiteral("/org/freedesktop/DBus"),
                                                       bus_service, QStringLiteral("RequestName"));
    // With this flag the bus refuses a taken name at once. Otherwise it would put this connection
    // in a queue for it, and the name could arrive later, after the fallback was taken.
    constexpr uint32_t kDoNotQueue = 4;
    call << name << kDoNotQueue;
    // replies_ is both the parent of the watcher and the context of the connection, so once it is
    // destroyed an answer no longer reaches the captured `this`.
    auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call), &replies_);
    QObject::connect(
        watcher, &QDBusPendingCallWatcher::finished, &replies_,
        [this, name, otherwise](QDBusPendingCallWatcher* done) {
            QDBusPendingReply<uint32_t> reply = *done;
            // The watcher is still emitting its signal here, so it may only be deleted once
            // control is back in the event loop.
            done->deleteLater();
            constexpr uint32_t kPrimaryOwner = 1, kAlreadyOwner = 4;
            // Owning the name already counts as success as well; an error reply or any other code
            // leads to the fallback.
            if (reply.isValid() && (reply.value() == kPrimaryOwner || reply.value() == kAlreadyOwner))
                owned_ = name;
            else if (!otherwise.isEmpty())
                RequestName(otherwise, QString());
        });
}

MediaPlayer2::~MediaPlayer2() {
    if (!object_) return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Only a name that was really obtained is given back.
    if (!owned_.isEmpty()) {
        const QString bus_service = QStringLiteral("org.freedesktop.DBus");
        QDBusMessage call = QDBusMessage::createMethodCall(
            bus_service, QStringLiteral("/org/freedesktop/DBus"), bus_service, QStringLiteral("ReleaseName"));
        call << owned_;
        bus.send(call);
    }
    // Done in the destructor body, while object_ still exists, so the bus connection does not keep
    // a path to a destroyed object.
    bus.unregisterObject(kPath);
}

QVariantMap MediaPlayer2::RootProperties() const {
    return {{QStringLiteral("CanQuit"), true},
            {QStringLiteral("CanRaise"), true},
            {QStringLiteral("HasTrackList"), false},
            {QStringLiteral("Identity"), names_.identity},
            {QStringLiteral("DesktopEntry"), names_.desktop_entry},
            {QStringLiteral("SupportedUriSchemes"), QStringList()},
            {QStringLiteral("SupportedMimeTypes"), QStringList()}};
}

QVariantMap MediaPlayer2::PlayerProperties() const {
    // The Can... values mirror MethodAction: play is offered, while pause, seek, next and previous
    // are ignored there. Equal minimum and maximum rates say that the speed is fixed. Position is
    // built as qlonglong because the interface declares the 64-bit type "x"; a plain int would be
    // sent as 32 bits.
    return {
        {QStringLiteral("PlaybackStatus"), playing_ ? QStringLiteral("Playing") : QStringLiteral("Stopped")},
        {QStringLiteral("Rate"), 1.0},
        {QStringLiteral("Metadata"), MetadataMap(track_)},
        {QStringLiteral("Volume"), 1.0},
        {QStringLiteral("Position"), qlonglong{0}},
        {QStringLiteral("MinimumRate"), 1.0},
        {QStringLiteral("MaximumRate"), 1.0},
        {QStringLiteral("CanGoNext"), false},
        {QStringLiteral("CanGoPrevious"), false},
        {QStringLiteral("CanPlay"), true},
        {QStringLiteral("CanPause"), false},
        {QStringLiteral("CanSeek"), false},
        {QStringLiteral("CanControl"), true}};
}

void MediaPlayer2::SetPlaying(bool playing) {
    // Only a real change is announced, so repeated calls cause no signals.
    if (playing == playing_) return;
    playing_ = playing;
    // The value is taken from PlayerProperties, so the signal and a later Get carry the same text.
    Announce(QStringLiteral("PlaybackStatus"), PlayerProperties().value(QStringLiteral("PlaybackStatus")));
}

void MediaPlayer2::SetTrack(std::optional<TrackMetadata> track) {
    // Only going from no track to no track is skipped. Tracks are not compared, so setting an
    // equal one again is announced again.
    if (!track && !track_) return;
    track_ = std::move(track);
    Announce(QStringLiteral("Metadata"), MetadataMap(track_));
}

void MediaPlayer2::Announce(const QString& property, const QVariant& value) {
    if (!object_) return;
    QDBusMessage signal = QDBusMessage::createSignal(kPath, kProperties, QStringLiteral("PropertiesChanged"));
    // The arguments are the interface, the changed properties with their values, and the names of
    // those changed without a value. The last list is empty because the new value is sent along.
    // The interface is fixed, so only Player properties can be announced here.
    signal << kPlayer << QVariantMap{{property, value}} << QStringList();
    QDBusConnection::sessionBus().send(signal);
}

}  // namespace desktop
