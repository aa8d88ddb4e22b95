/*
 * Turns host calls on the live activity channel into LiveActivityAction values and hands them to
 * the registered listeners. The incoming-call handler is installed lazily, by the first listen,
 * getLatestAction or clearLatestAction, and is taken off again by the destructor. An incoming call
 * passes through handleMethodCall, which parses the map, and emitAction, which either calls the
 * listeners or stores the action in pending_ while there are none. The first listener to register
 * then drains that queue. The two outgoing calls treat a host without a handler as having nothing
 * to report or to clear.
 */
#include "features/live_session/live_activity_channel.h"

#include "runtime/method_channel.h"
#include "runtime/logger.h"
#include "runtime/variant_checks.h"

#include <QPointer>

#include <cmath>
#include <limits>

namespace {

// Indexed by the enum's numeric value, so the order must stay that of LiveActivityActionType:
// "end" sits at 2, as LiveActivityActionType::end does.
const char *const kTypeNames[] = {"pause", "resume", "end", "start", "stop"};

MethodChannel channel() { return MethodChannel(QString::fromLatin1(LiveActivityChannel::kChannel)); }

using ChannelValues::isAbsent;
using ChannelValues::isMap;
using ChannelValues::isNumber;
using ChannelValues::isText;

// A missing key and a null value both give none; a value of another kind throws rather than being
// converted to text.
std::optional<QString> optionalText(const QVariantMap &map, const QString &key) {
    const auto it = map.constFind(key);
    if (it == map.constEnd() || it->isNull()) return std::nullopt;
    if (!isText(*it)) throw LiveActivityActionFormatError(("\"" + key + "\" is not text").toStdString());
    return it->toString();
}

}  // namespace

QString liveActivityActionTypeName(LiveActivityActionType type) {
    return QString::fromLatin1(kTypeNames[static_cast<int>(type)]);
}

QString liveActivityActionTypeText(LiveActivityActionType type) {
    return QStringLiteral("LiveActivityActionType.") + liveActivityActionTypeName(type);
}

std::optional<LiveActivityAction> LiveActivityAction::fromMap(const QVariant &value) {
    if (isAbsent(value)) return std::nullopt;
    if (!isMap(value)) throw LiveActivityActionFormatError("the action is not a map");
    const QVariantMap map = value.toMap();

    LiveActivityAction action;
    const std::optional<QString> type = optionalText(map, QStringLiteral("type"));
    if (!type) throw LiveActivityActionFormatError("the action has no type");
    bool known = false;
    // The bound 5 is the length of kTypeNames, and the index is cast straight back to the enum. A
    // new member needs its name in the table and a higher bound here, or its actions are refused
    // as unknown.
    for (int i = 0; i < 5; ++i)
        if (*type == QLatin1String(kTypeNames[i])) {
            action.type = static_cast<LiveActivityActionType>(i);
            known = true;
        }
    // The type comes from the host and may be any length; the cut to 120 characters bounds what
    // goes into the log and back in the error.
    if (!known) throw LiveActivityActionFormatError(("unknown action type \"" + *type + "\"").left(120).toStdString());
    action.meetingId = optionalText(map, QStringLiteral("meetingId"));
    action.activityId = optionalText(map, QStringLiteral("activityId"));

    // Stays 0 when the time is absent or null, so such an action is dated to the start of 1970 and
    // not to its arrival.
    qint64 ms = 0;
    const auto time = map.constFind(QStringLiteral("timestampMs"));
    if (time != map.constEnd() && !time->isNull()) {
        if (!isNumber(*time)) throw LiveActivityActionFormatError("\"timestampMs\" is not a number");
        // The range is checked on the double, before the cast, because converting a NaN or an
        // oversized double to qint64 is undefined. A fraction is rounded: 1500.6 becomes 1501.
        const double rounded = std::round(time->toDouble());
        // Beyond what a date can hold (or not a number at all).
        if (!std::isfinite(rounded) || std::fabs(rounded) > 8.64e15)
            throw LiveActivityActionFormatError("\"timestampMs\" is out of range");
        ms = static_cast<qint64>(rounded);
    }
    action.timestamp = QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toLocalTime();

    const auto payload = map.constFind(QStringLiteral("payload"));
    if (payload != map.constEnd() && !payload->isNull()) {
        if (!isMap(*payload)) throw LiveActivityActionFormatError("\"payload\" is not a map");
        action.payload = payload->toMap();
    }
    return action;
}

QVariantMap LiveActivityAction::toMap() const {
    // Absent optionals are left out instead of written as null; fromMap reads both the same way.
    QVariantMap map{{QStringLiteral("type"), liveActivityActionTypeName(type)},
                    {QStringLiteral("timestampMs"), timestamp.toMSecsSinceEpoch()}};
    if (meetingId) map.insert(QStringLiteral("meetingId"), *meetingId);
    if (activityId) map.insert(QStringLiteral("activityId"), *activityId);
    if (payload) map.insert(QStringLiteral("payload"), *payload);
    return map;
}

LiveActivityChannel::LiveActivityChannel(QObject *parent) : QObject(parent) {}

LiveActivityChannel::~LiveActivityChannel() {
    // A channel that never installed its handler leaves the one in place alone.
    if (installed_) channel().setMethodCallHandler({});
}

LiveActivityChannel::Subscription::~Subscription() {
    // The handle may outlive the channel; channel_ is then null and there is nothing to remove.
    if (channel_) channel_->unlisten(id_);
}

void LiveActivityChannel::ensureInitialized() {
    if (installed_) return;
    installed_ = true;
    // The handler is held by the method channel, not by this object, so it captures a guarded
    // pointer and answers null once the object is gone.
    QPointer<LiveActivityChannel> self(this);
    channel().setMethodCallHandler([self](QString method, QVariant argument) -> QCoro::Task<QVariant> {
        if (!self) co_return QVariant();
        QCoro::Task<QVariant> handled = self->handleMethodCall(std::move(method), std::move(argument));
        co_return co_await std::move(handled);
    });
}

// Other method names get a null answer, not an error. A malformed action is logged and also thrown
// as a PlatformException with the code "invalid_action"; an absent argument is accepted and
// delivers nothing.
QCoro::Task<QVariant> LiveActivityChannel::handleMethodCall(QString method, QVariant argument) {
    if (method != QLatin1String("liveActivityAction")) co_return QVariant();
    std::optional<LiveActivityAction> action;
    try {
        action = LiveActivityAction::fromMap(argument);
    } catch (const LiveActivityActionFormatError &e) {
        logger().w(QStringLiteral("[LiveActivityChannel] Ignoring malformed live activity action: ") +
                   QString::fromUtf8(e.what()));
        throw PlatformException(QStringLiteral("invalid_action"), QString::fromUtf8(e.what()));
    }
    if (action) emitAction(*action);
    co_return QVariant();
}

void LiveActivityChannel::emitAction(const LiveActivityAction &action) {
    if (listeners_.empty()) {
        pending_.push_back(action);
        return;
    }
    // A listener may stop listening while it is called: walk a copy of the ids.
    std::vector<quint64> ids;
    for (const auto &[id, _] : listeners_) ids.push_back(id);
    // A listener may also destroy the channel, which is checked before listeners_ is touched
    // again.
    QPointer<LiveActivityChannel> self(this);
    for (quint64 id : ids) {
        if (!self) return;
        const auto it = listeners_.find(id);
        if (it == listeners_.end()) continue;
        // Called through a copy, since a listener that drops its own subscription erases its map
        // entry while it is still running.
        const Listener listener = it->second;
        listener(action);
    }
}

void LiveActivityChannel::flushPendingActions() {
    // Emptied before the first delivery, so whatever emitAction queues meanwhile goes into a fresh
    // vector and not the one being walked.
    std::vector<LiveActivityAction> pending = std::exchange(pending_, {});
    for (const LiveActivityAction &action : pending) emitAction(action);
}

// Queued actions are delivered from inside this call, before the caller has its handle, so the
// listener must not rely on the subscription being stored yet.
std::unique_ptr<LiveActivityChannel::Subscription> LiveActivityChannel::listen(Listener listener) {
    ensureInitialized();
    const quint64 id = nextId_++;
    // Read before the insertion. It is true again after the last listener has left, so actions
    // queued during such a gap are also delivered.
    const bool first = listeners_.empty();
    listeners_.emplace(id, std::move(listener));
    if (first) flushPendingActions();
    return std::unique_ptr<Subscription>(new Subscription(QPointer<LiveActivityChannel>(this), id));
}

void LiveActivityChannel::unlisten(quint64 id) { listeners_.erase(id); }

// A missing host handler gives none; other channel errors, and the format error of a malformed
// answer, reach the caller.
QCoro::Task<std::optional<LiveActivityAction>> LiveActivityChannel::getLatestAction() {
    ensureInitialized();
    QVariant answer;
    try {
        QCoro::Task<QVariant> asking = channel().invokeMethod(QStringLiteral("getLatestAction"));
        answer = co_await std::move(asking);
    } catch (const MissingPluginException &) {
        logger().d(QStringLiteral("[LiveActivityChannel] getLatestAction: native handler not ready, will receive via stream"));
        co_return std::nullopt;
    }
    if (isAbsent(answer)) co_return std::nullopt;
    co_return LiveActivityAction::fromMap(answer);
}

QCoro::Task<void> LiveActivityChannel::clearLatestAction() {
    ensureInitialized();
    try {
        QCoro::Task<QVariant> clearing = channel().invokeMethod(QStringLiteral("clearLatestAction"));
        co_await std::move(clearing);
    } catch (const MissingPluginException &) {
        logger().d(QStringLiteral("[LiveActivityChannel] clearLatestAction: native handler not ready, ignoring"));
    }
}
