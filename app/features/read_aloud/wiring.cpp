/*
 * Holds the process's one speech service, made on first request by a replaceable maker, and
 * signals watchers when it is replaced or destroyed.
 */
#include "features/read_aloud/ports.h"

#include "features/read_aloud/answer_speech_service.h"

#include <QPointer>

namespace read_aloud {
namespace {

// Tells the read-aloud controls that the service they follow changed.
class ServiceChanges final : public QObject {
    Q_OBJECT
signals:
    void changed();
};

struct Held {
    std::function<AnswerSpeechService *()> make;
    QPointer<AnswerSpeechService> made;
    ServiceChanges changes;
};

Held &held() {
    static Held h;
    return h;
}

}  // namespace

void setServiceMaker(std::function<AnswerSpeechService *()> make) {
    held().make = std::move(make);
    // Only forgets the old service, without deleting it. The signal comes last so that a watcher
    // asking again reaches the new maker.
    held().made.clear();
    emit held().changes.changed();
}

AnswerSpeechService *answerSpeechService() {
    Held &h = held();
    if (!h.made && h.make) {
        // A maker that returns null is asked again next time. QPointers are cleared before
        // destroyed() is emitted, so a watcher can already request a fresh service.
        h.made = h.make();
        if (h.made) QObject::connect(h.made.data(), &QObject::destroyed, &h.changes, &ServiceChanges::changed);
    }
    return h.made;
}

QMetaObject::Connection watchService(QObject *context, std::function<void()> changed) {
    return QObject::connect(&held().changes, &ServiceChanges::changed, context, [changed] { changed(); });
}

}  // namespace read_aloud

#include "wiring.moc"
