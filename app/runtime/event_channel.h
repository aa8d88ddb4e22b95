#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>

#include <memory>

class EventSubscription;

// The native side's handle on one listener: it pushes events, errors and the end of the stream.
// Every call is delivered to the listener on a later turn of the event loop, in call order; after
// the listener cancelled (or the stream ended) calls are ignored. Safe to keep after the
// subscription is gone.
class EventSink {
public:
    void success(const QVariant &event);
    // As success, but delivered before returning when called on the listener's thread and no
    // earlier call is still on its way: the listener runs inside the caller, which must hold
    // nothing a listener could disturb (it may, for one, call the channel's handlers again).
    void successAtOnce(const QVariant &event);
    void error(const QString &code, const QString &message = {}, const QVariant &details = {});
    void endOfStream();
    // False once the listener cancelled or the stream ended.
    bool isActive() const;

private:
    friend class EventSubscription;
    explicit EventSink(EventSubscription *subscription) : subscription_(subscription) {}
    QPointer<EventSubscription> subscription_;
    bool ended_ = false;
    // Calls posted and not yet delivered: a direct delivery must not overtake them.
    std::shared_ptr<int> inFlight_ = std::make_shared<int>(0);
};

// One listener of an EventChannel. Events arrive through the signals until cancel(), the end of
// the stream, or the destruction of the object (which cancels).
class EventSubscription : public QObject {
    Q_OBJECT
public:
    ~EventSubscription() override;
    const QString &channel() const { return channel_; }
    bool isActive() const { return active_; }
    // Stops the stream; the native side's cancel hook runs once. Nothing is delivered afterwards.
    void cancel();

signals:
    void eventReceived(const QVariant &event);
    // A failure from the native side (code "MissingPluginException" when no handler is registered).
    void error(const QString &code, const QString &message, const QVariant &details);
    void done();

private:
    friend class EventChannel;
    friend class EventSink;
    EventSubscription(QString channel, QVariant arguments, QObject *parent);
    void start();
    void deliverEvent(const QVariant &event);
    void deliverError(const QString &code, const QString &message, const QVariant &details);
    void deliverEnd();
    void stop(bool callCancelHook);

    QString channel_;
    QVariant arguments_;
    bool active_ = true;
    bool listening_ = false;
    std::shared_ptr<EventSink> sink_;
};

// A named stream from the host. listen() asks the stream handler registered for the channel
// (ChannelRegistry) to start sending to a new sink, on a later turn of the event loop.
class EventChannel {
public:
    explicit EventChannel(QString name);
    const QString &name() const { return name_; }

    // The subscription is owned by `parent` (or by the caller when parent is null).
    EventSubscription *listen(const QVariant &arguments = {}, QObject *parent = nullptr) const;

private:
    QString name_;
};
