#pragma once

// What the speaker naming's prompt reads of topics, chat and the calendar, scripted by the test,
// with the arguments of each call kept.
#include "features/meeting_ai/speaker_identification_service.h"

#include <stdexcept>

namespace rozi::test {

class SpeakerPromptSourcesTwin : public SpeakerPromptSources {
public:
    QString topic;
    std::optional<QStringList> questions;  // none: the chat history is not available
    QString calendarBlock;                 // given only for a stored context
    bool failTopic = false;
    std::vector<std::optional<qint64>> questionSessionIds;

    QCoro::Task<QString> topicContext(std::optional<QString>, QString, std::optional<qint64>, std::optional<QString>) override {
        if (failTopic) throw std::runtime_error("topic store unavailable");
        co_return topic;
    }
    QCoro::Task<std::optional<QStringList>> completedUserQuestions(std::optional<QString>, std::optional<qint64> sessionId) override {
        questionSessionIds.push_back(sessionId);
        co_return questions;
    }
    QString calendarPromptSegment(const std::optional<QString> &calendarContextJson) override {
        return calendarContextJson && !calendarContextJson->isEmpty() ? calendarBlock : QString();
    }
};

}  // namespace rozi::test
