#pragma once

// The texts of the five-message conversation that both live-suggestion requests send: the coach's
// (the suggestions) and the judge's (their grading). Pure builders; the service gathers the blocks.
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <optional>
#include <vector>

struct FeedbackMessage {
    QString role;
    QString content;
    bool operator==(const FeedbackMessage &) const = default;
};

// One item of the live chat, as the live suggestions read it.
struct FeedbackChatItem {
    QString question;  // empty for an automatic suggestion
    QString answer;
    bool isWelcome = false;
};

namespace live_suggestions {

// The response-language block for the preferred language P and the transcript's language T (none
// when the speech provider detects it).
QString buildFeedbackLanguagePrompt(const QString &preferredLanguage, const std::optional<QString> &transcriptLanguage);
// "\nYour user's name is …" unless the name is empty or "TEST NAME".
QString buildFeedbackNamePrompt(const QString &userName);
// Empty while the session is active.
QString buildFeedbackCompletedSessionBlock(bool sessionActive);
// The live chat without its welcome item, oldest first (`itemsNewestFirst` as the chat keeps them).
QString buildFeedbackChatHistoryBlock(const std::vector<FeedbackChatItem> &itemsNewestFirst);
// The topic block around the topic's context; empty for an empty context.
QString buildFeedbackTopicContextBlock(const QString &context, bool usesTopicBackground, const QString &topicName);
// "<happening_now>" with the recent talk, then the coach's or the judge's directive; the coach's
// "short" paragraph only with the `portkey` provider.
QString buildFeedbackLiveContextPrompt(bool coach, const QString &recentTalk, bool withShortField = false);
// With the cloud suggestion fields: the answer line asks for "followups" and the follow-ups block
// goes before the first voice block.
QString rewriteCoachPromptForCloudFields(const QString &prompt);
// The transcript as sent: a summarized context as it is, else inside <transcript> tags.
QString feedbackTranscriptText(const QString &context, bool isSummarized);
QString buildFeedbackTranscriptMessageContent(const QString &typeName, const QString &transcriptText);
// The judge's third message: the transcript, the suggestions' messages as compact JSON and the
// exact count it must answer for.
QString buildFeedbackJudgeTranscriptContent(const QString &typeName, const QString &transcriptText,
                                            const std::vector<nlohmann::ordered_json> &suggestions);

// The rules for facts taken from a populated <reference_documents> block: the coach's
// ("\nreference_fact: …") and the judge's ("\nFILE FACT CHECK …").
QString feedbackReferenceFactDirective();
QString feedbackFileFactCheck();
// What the two directives take together, counted against the documents' budget for both
// requests alike.
constexpr qint64 kFileFactDirectivesChars = 4403;
// The most the organisation's company context may take of a request.
constexpr int kCompanyContextChars = 1500;

struct FinalInstructionParts {
    QString notes;      // with the session photos block
    QString documents;  // the file passages; the fact directive follows only when not empty
    QString chatHistory;  // with the shown reference answers
    qint64 minutes = 0;
    QString liveContext;
};
QString buildFeedbackFinalInstructionContent(bool coach, const QString &typeName, const FinalInstructionParts &parts);

// The calibration paragraph of the judge's first message.
QString feedbackJudgeCalibration();

}  // namespace live_suggestions
