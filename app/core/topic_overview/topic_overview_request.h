#pragma once

#include <QString>

#include <optional>

// The two messages of a topic overview request: the system message with the output contract and
// the user message with the topic, its sessions and the prep-note and language rules.
struct TopicOverviewRequestPayload {
    QString systemMessage;
    QString userMessage;
    // Trimmed; none when absent or blank.
    std::optional<QString> sessionType;
};

struct TopicOverviewRequestInputs {
    QString temporalContext;  // begins with two line breaks
    std::optional<QString> sessionType;
    QString languagePrompt;  // begins with two line breaks
    QString languageCode;
    int sessionCount = 0;
    QString sessionsContext;
    QString topicName;
    std::optional<QString> userName;
    QString vocabularyPrompt;
};

// The fixed middle of the system message: the JSON the answer must be and the writing rules.
const QString &topicOverviewOutputContract();

// "\n\nYour user's preferred language for the output is <name>. …" with the German style rule
// for German codes.
QString topicOverviewLanguagePrompt(const QString &languageCode);

TopicOverviewRequestPayload buildTopicOverviewRequest(const TopicOverviewRequestInputs &inputs);
