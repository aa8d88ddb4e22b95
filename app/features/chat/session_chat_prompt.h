#pragma once

#include "features/chat/ports.h"

#include <QString>

#include <optional>
#include <vector>

// The pieces of a session chat request that depend only on their inputs: the blocks of the task
// message and of the instruction message, and the order of the three messages.
namespace session_chat_prompt {

inline const QString kAcknowledgement = QStringLiteral(
    "Understood. I will now be speaking directly to you, my user. Please provide the task I need to help you with and the "
    "transcript.");

// The earlier exchanges, oldest first (the history comes newest first): finished answers only, no
// welcome, system, loading or failed items. Empty when none is left.
QString formatConversationHistoryForPrompt(const std::vector<QuestionAnswerModel> &historyNewestFirst);

// The language instruction for the preferred language name `preferred` and the transcript's
// language name (none when the speech provider detects it). `preferredCode` picks the German style.
QString buildChatLanguagePrompt(const QString &preferred, const std::optional<QString> &transcriptLanguage, const QString &preferredCode);

// "The following transcript[ is in {T}]:\n<transcript>…</transcript>", or empty for no transcript.
QString transcriptBlock(const QString &transcript, const std::optional<QString> &transcriptLanguage);
// The completed-session note while no session is active here; empty while one is.
QString sessionInactiveBlock(bool sessionActive);
// "<referenced_suggestion>…</referenced_suggestion>" for a suggestion that is not blank.
QString referencedSuggestionBlock(const std::optional<QString> &suggestion);
// "\nYour user's name is …" for a real name; empty for none or the test name.
QString userNameBlock(const QString &displayName);

struct TaskParts {
    QString transcriptBlock;
    QString inactiveBlock;
    QString sessionContextBlock;
    QString historyBlock;
    QString referencedSuggestionBlock;
    QString prompt;
};
// Transcript, inactive note, session context, history, referenced suggestion, then the task.
QString taskMessage(const TaskParts &parts);

}  // namespace session_chat_prompt
