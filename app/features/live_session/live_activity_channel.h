#pragma once

// The app's end of the host channel "rozi/live_activity": the host delivers live activity button
// presses as actions, and is asked for the latest action it recorded and told to forget it.
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include <qcoro/qcorotask.h>

enum class LiveActivityActionType { pause, resume, end, start, stop };

// The member name ("pause"); the channel carries it.
QString liveActivityActionTypeName(LiveActivityActionType type);
// "LiveActivityActionType." followed by the member name, for log lines.
QString liveActivityActionTypeText(LiveActivityActionType type);

// An action map that cannot be read: a field of the wrong kind, or no known type.
class LiveActivityActionFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One press of a live activity button.
struct LiveActivityAction {
    LiveActivityActionType type = LiveActivityActionType::pause;
    std::optional<QString> meetingId;
    std::optional<QString> activityId;
    QDateTime timestamp;  // local time
    std::optional<QVariantMap> payload;

    // The action of an action map ("type", "meetingId", "activityId", "timestampMs", "payload");
    // none for none. Throws LiveActivityActionFormatError for a value of the wrong kind, a missing
    // or unknown type, or a time outside what a date can hold.
    static std::optional<LiveActivityAction> fromMap(const QVariant &map);
    QVariantMap toMap() const;
    bool operator==(const LiveActivityAction &) const = default;
};

class LiveActivityChannel : public QObject {
    Q_OBJECT
public:
    static constexpr const char *kChannel = "rozi/live_activity";

    explicit LiveActivityChannel(QObject *parent = nullptr);
    ~LiveActivityChannel() override;

    // A listener of the action stream; it stops listening when the handle is dropped.
    class Subscription {
    public:
        ~Subscription();
        Subscription(const Subscription &) = delete;
        Subscription &operator=(const Subscription &) = delete;

    private:
        friend class LiveActivityChannel;
        Subscription(QPointer<LiveActivityChannel> channel, quint64 id) : channel_(std::move(channel)), id_(id) {}
        QPointer<LiveActivityChannel> channel_;
        quint64 id_;
    };
    using Listener = std::function<void(const LiveActivityAction &)>;
    // Listens to incoming actions. The first listener gets the actions that arrived while nobody
    // listened, in arrival order. Installs the incoming-call handler.
    std::unique_ptr<Subscription> listen(Listener listener);

    // The host's latest recorded action; none when there is none or the host has no handler.
    QCoro::Task<std::optional<LiveActivityAction>> getLatestAction();
    // Tells the host to forget its latest recorded action (nothing when the host has no handler).
    QCoro::Task<void> clearLatestAction();

    std::size_t pendingActionCount() const { return pending_.size(); }
    bool isInstalled() const { return installed_; }

private:
    void ensureInitialized();
    QCoro::Task<QVariant> handleMethodCall(QString method, QVariant argument);
    void emitAction(const LiveActivityAction &action);
    void flushPendingActions();
    void unlisten(quint64 id);

    bool installed_ = false;
    quint64 nextId_ = 1;
    std::map<quint64, Listener> listeners_;
    std::vector<LiveActivityAction> pending_;
};
