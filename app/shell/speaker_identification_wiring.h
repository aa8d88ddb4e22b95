#pragma once

#include "features/meeting_ai/speaker_identification_service.h"

class AiProcessingController;
class SessionHistoryController;

// The speaker naming's neighbours in the App: the signed-in account, the AI choice and whether
// `aiProcessing` allows it, the session history store `history` and its speaker map store, the
// vocabulary, the calendar block and the gateway. Each service may be none (read as absent).
SpeakerIdentificationService::Environment speakerIdentificationEnvironment(SessionHistoryController *history,
                                                                           AiProcessingController *aiProcessing);

// The transcript of a saved session with the speaker names saved for it (the user's and the
// model's), for a recap or minutes made outside the finalize; the transcript as it is when the
// names cannot be read. Never fails.
QCoro::Task<QString> transcriptWithSavedSpeakerNames(std::optional<QString> firestoreId, std::optional<qint64> sessionId, QString purpose,
                                                     QString transcript);

// The prompt sources of the App: the calendar block of the stored context and the session's chat
// questions; no topic material until that store offers it.
class AppSpeakerPromptSources final : public SpeakerPromptSources {
public:
    QCoro::Task<QString> topicContext(std::optional<QString> firestoreId, QString sessionId, std::optional<qint64> topicId,
                                      std::optional<QString> topicFirestoreId) override;
    QCoro::Task<std::optional<QStringList>> completedUserQuestions(std::optional<QString> firestoreId,
                                                                   std::optional<qint64> sessionId) override;
    QString calendarPromptSegment(const std::optional<QString> &calendarContextJson) override;
};
