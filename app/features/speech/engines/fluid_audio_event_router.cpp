/*
 * Keeps two parallel lists, event handlers and error handlers, each with one entry per engine id,
 * and feeds them from a single channel subscription. Registering an engine opens the subscription
 * if there is none; events then reach handleEvent, which picks the receiver, and stream errors
 * reach handleError, which tells every registered engine. When the stream closes, the subscription
 * is dropped and the next registration opens a new one. Handlers may change the lists while they
 * are being called, so dispatch works on copies.
 */
#include "fluid_audio_event_router.h"

#include "runtime/event_channel.h"
#include "runtime/logger.h"
#include "runtime/variant_checks.h"

#include <QStringList>

FluidAudioEventRouter &FluidAudioEventRouter::instance() {
    static auto *router = new FluidAudioEventRouter;  // lives as long as the process
    return *router;
}

// An id that is already known keeps its place and has both handlers swapped, so the two lists stay
// in step. The handlers are copied in the loops and moved only when no entry took them.
void FluidAudioEventRouter::registerEngine(const QString &engineId, EventHandler onEvent, ErrorHandler onError) {
    bool replaced = false;
    for (auto &e : events_) {
        if (e.first == engineId) {
            e.second = onEvent;
            replaced = true;
        }
    }
    for (auto &e : errors_) {
        if (e.first == engineId) e.second = onError;
    }
    if (!replaced) {
        events_.append({engineId, std::move(onEvent)});
        errors_.append({engineId, std::move(onError)});
    }
    ensureSubscribed();
}

// The pointer must match as well as the id, so an engine that was replaced under the same id
// cannot remove its successor. The error entry can be found by id alone because each id has just
// one. The subscription stays open even when the lists become empty.
void FluidAudioEventRouter::unregisterEngine(const QString &engineId, const EventHandler &onEvent) {
    for (qsizetype i = 0; i < events_.size(); ++i) {
        if (events_[i].first == engineId && events_[i].second == onEvent) {
            events_.removeAt(i);
            for (qsizetype j = 0; j < errors_.size(); ++j) {
                if (errors_[j].first == engineId) {
                    errors_.removeAt(j);
                    break;
                }
            }
            return;
        }
    }
}

QStringList FluidAudioEventRouter::registeredIds() const {
    QStringList ids;
    for (const auto &e : events_) ids << e.first;
    return ids;
}

void FluidAudioEventRouter::resetForTesting() {
    events_.clear();
    errors_.clear();
    if (subscription_) {
        subscription_->cancel();
        subscription_->deleteLater();
    }
    subscription_ = nullptr;
}

void FluidAudioEventRouter::ensureSubscribed() {
    if (subscription_) return;
    EventSubscription *s = EventChannel(QString::fromLatin1(kEventChannel)).listen({}, this);
    subscription_ = s;
    connect(s, &EventSubscription::eventReceived, this, &FluidAudioEventRouter::handleEvent);
    connect(s, &EventSubscription::error, this,
            [this](const QString &code, const QString &message, const QVariant &) { handleError(code, message); });
    connect(s, &EventSubscription::done, this, [this, s] {
        logger().w(QStringLiteral("[FluidAudioEventRouter] event stream closed"));
        // After a reset, a newer subscription may already be in place; a late close of the old one
        // must not clear it.
        if (subscription_ == s) subscription_ = nullptr;
        s->deleteLater();
    });
}

void FluidAudioEventRouter::handleEvent(const QVariant &event) {
    if (!ChannelValues::isMap(event)) {
        logger().w(QStringLiteral("[FluidAudioEventRouter] event is not a Map: ") + QString::fromLatin1(event.typeName()));
        return;
    }
    const QVariantMap map = event.toMap();
    const QVariant type = map.value(QStringLiteral("type"));
    // Only an interruption without the engineId key is broadcast. If the key is there but holds
    // null, the event goes to "parakeet" alone.
    if (!map.contains(QStringLiteral("engineId")) && type.toString() == QLatin1String("interruption")) {
        const auto handlers = events_;  // a handler may register or unregister while this runs
        for (const auto &h : handlers) (*h.second)(event);
        return;
    }
    const QVariant id = map.value(QStringLiteral("engineId"));
    const QString target = ChannelValues::isText(id) ? id.toString() : QStringLiteral("parakeet");
    for (const auto &h : events_) {
        if (h.first == target) {
            // The copied pointer keeps the function alive if the handler unregisters itself during
            // the call; the return then avoids iterating a changed list.
            const auto handler = h.second;
            (*handler)(event);
            return;
        }
    }
    const QString typeText = !ChannelValues::isAbsent(type) ? QLatin1Char('"') + type.toString() + QLatin1Char('"')
                                                               : QStringLiteral("null");
    logger().w(QStringLiteral("[FluidAudioEventRouter] dropping %1 event: no handler for engineId \"%2\" (registered: [%3])")
                   .arg(typeText, target, registeredIds().join(QStringLiteral(", "))));
}

void FluidAudioEventRouter::handleError(const QString &code, const QString &message) {
    const QString text = message.isEmpty() ? code : code + QStringLiteral(": ") + message;
    logger().e(QStringLiteral("[FluidAudioEventRouter] event stream error: ") + text);
    const auto handlers = errors_;
    for (const auto &h : handlers) h.second(text);
}
