#pragma once

// The one listener of the host speech engines' event channel for the whole process: hands each
// event to the engine it names ("parakeet" when it names none), broadcasts engine-less
// interruptions, and passes a failure of the stream to every registered engine.
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QVariant>

#include "runtime/event_channel.h"

#include <functional>
#include <memory>

class FluidAudioEventRouter : public QObject {
    Q_OBJECT
public:
    static constexpr const char *kMethodChannel = "com.rozi.fluid_audio";
    static constexpr const char *kEventChannel = "com.rozi.fluid_audio/events";

    // A handler's identity is the object it points to: unregister removes only the very handler given.
    using EventHandler = std::shared_ptr<std::function<void(const QVariant &event)>>;
    using ErrorHandler = std::function<void(const QString &error)>;

    static FluidAudioEventRouter &instance();

    void registerEngine(const QString &engineId, EventHandler onEvent, ErrorHandler onError);
    void unregisterEngine(const QString &engineId, const EventHandler &onEvent);
    QStringList registeredIds() const;
    bool isSubscribed() const { return subscription_ != nullptr; }

    // Forgets every registration and the subscription (tests).
    void resetForTesting();

private:
    void ensureSubscribed();
    void handleEvent(const QVariant &event);
    void handleError(const QString &code, const QString &message);

    QList<QPair<QString, EventHandler>> events_;
    QList<QPair<QString, ErrorHandler>> errors_;
    QPointer<EventSubscription> subscription_;
};
