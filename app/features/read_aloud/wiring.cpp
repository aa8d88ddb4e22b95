#include "features/read_aloud/ports.h"

#include "features/read_aloud/answer_speech_service.h"
#include "runtime/service_registry.h"

namespace read_aloud {
namespace {

std::function<std::unique_ptr<AnswerSpeechService>()> &factory() {
    static std::function<std::unique_ptr<AnswerSpeechService>()> made;
    return made;
}

}  // namespace

void setServiceFactory(std::function<std::unique_ptr<AnswerSpeechService>()> make) { factory() = std::move(make); }

AnswerSpeechService *answerSpeechService() {
    if (auto *found = registry().find<AnswerSpeechService>()) return found;
    std::unique_ptr<AnswerSpeechService> made =
        factory() ? factory()() : std::make_unique<AnswerSpeechService>(AnswerSpeechService::Environment{});
    return registry().put<AnswerSpeechService>(std::move(made));
}

QMetaObject::Connection watchServiceRegistration(QObject *context, std::function<void()> changed) {
    const QString name = ServiceRegistry::nameOf<AnswerSpeechService>({});
    QObject::connect(&registry(), &ServiceRegistry::removed, context, [name, changed](const QString &removed) {
        if (removed == name) changed();
    });
    return QObject::connect(&registry(), &ServiceRegistry::registered, context, [name, changed](const QString &added) {
        if (added == name) changed();
    });
}

}  // namespace read_aloud
