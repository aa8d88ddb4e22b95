#pragma once

#include <QMetaObject>

#include <functional>
#include <memory>

class AnswerSpeechService;
class QObject;

// The one read-aloud service: the registered one, else one made by the factory the App set (or
// with no session and no language) and registered.
namespace read_aloud {

void setServiceFactory(std::function<std::unique_ptr<AnswerSpeechService>()> factory);
AnswerSpeechService *answerSpeechService();
// Runs `changed` when a read-aloud service is registered or removed; the connection is `context`'s.
QMetaObject::Connection watchServiceRegistration(QObject *context, std::function<void()> changed);

}  // namespace read_aloud
