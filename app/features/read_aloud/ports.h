#pragma once

#include <QMetaObject>

#include <functional>

class AnswerSpeechService;
class QObject;

// The one read-aloud service: start-up sets the maker, which makes and keeps the App's service on
// first use; the one made is held weakly and made again by the maker once it is gone. Without a
// maker there is no service.
namespace read_aloud {

void setServiceMaker(std::function<AnswerSpeechService *()> make);
AnswerSpeechService *answerSpeechService();
// Runs `changed` when a maker is set or the service made goes; the connection is `context`'s.
QMetaObject::Connection watchService(QObject *context, std::function<void()> changed);

}  // namespace read_aloud
