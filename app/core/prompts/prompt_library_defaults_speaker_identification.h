#pragma once

// The texts that ask the language model who the numbered speakers of a transcript are: the
// session's context prompt, the fixed binding instructions, the cloud system text, the short
// question about the app user's own labels and the pin that tells the model those labels.
#include <QString>

#include <vector>

namespace speaker_identification_prompts {

// The binding instructions, 41 lines each ended by a line feed.
const QString &instructions();
// The system message of the cloud requests.
const QString &cloudSystemText();

// The context prompt: the session type, calendar, app user, user context and notes, topic,
// earlier questions and vocabulary blocks (each left out when blank), then the transcript block;
// trimmed at both ends.
QString buildSpeakerIdentificationPrompt(const QString &calendarSegment, const QString &sessionTypeName,
                                         const QString &topicContext, const QString &transcript, const QString &userQuestions,
                                         const QString &userContextAndNotes, const QString &appUserName,
                                         const QString &vocabularyPrompt);

// Which labels belong to the app user; names the app user when the trimmed name is not blank.
QString buildSpeakerAppUserQuestion(const QString &appUserName);

// The app user's labels (1-based, in the order given) as a binding the model must keep; no labels
// says the app user was not identified.
QString buildSpeakerAppUserPin(const std::vector<qint64> &labels, const QString &appUserName);

}  // namespace speaker_identification_prompts
