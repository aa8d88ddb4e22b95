#pragma once

#include "features/meeting_ai/meeting_minutes_ports.h"
#include "features/meeting_ai/meeting_minutes_sanitizer.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QVariant>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include "crash_reports/crash_levels.h"

namespace assistant {
class ModelRequests;
}
struct ContentRepetitionMetrics;
struct Message;
namespace SQLite {
class Database;
}
namespace firebase {
class Firestore;
}
namespace attachments {
class SessionPromptContextSource;
}
namespace calendar {
class CalendarPromptSource;
}
namespace session_chat {
class ChatHistorySource;
}
namespace topics {
class ArtifactTopicSource;
class TeamArtifactScope;
}

// The context blocks and the lead-in texts of the third message, as the services answer them.
struct MeetingMinutesPromptContext {
    QString userName;
    QString vocabularyLine;
    QString userContextBlock;
    QString companyContextText;
    QString chatHistory;  // system messages already removed
    QString calendarBlock;
    QString topicContext;
    QString sessionNotesBlock;
    QString referenceDocumentsBlock;
    QString companyDocumentsBlock;
};

// The detailed notes of a finished session: one Markdown document with an H1 title from one streamed
// language-model request ("meeting_minutes"), and their reading and saving. Failures of the
// generation reach the caller.
class MeetingMinutesService : public QObject {
    Q_OBJECT
public:
    using Json = nlohmann::ordered_json;
    static constexpr std::chrono::seconds kGenerationLimit{900};
    static constexpr int kMaxOutputTokens = 16384;
    static constexpr int kRetrievalBudget = 6000;
    // The longest wait for the cloud's acknowledgement of a minutes write.
    static constexpr std::chrono::seconds kCloudWriteLimit{10};

    // What the service reads and writes beyond the gateway. Start-up fills it over the registered
    // services; a member left empty answers nothing (no user, no context, no database, sync off).
    struct Environment {
        // The signed-in user's id; empty when nobody is signed in.
        std::function<QString()> currentUid;
        std::function<QString()> displayName;
        // The dashboard's current session type id, for a request that names none.
        std::function<QString()> currentSessionTypeId;
        // The custom vocabulary line for a context description; empty without vocabulary.
        std::function<QString(const QString &contextDescription)> vocabularyPrompt;
        std::shared_ptr<attachments::SessionPromptContextSource> context;
        std::shared_ptr<session_chat::ChatHistorySource> chat;
        std::shared_ptr<calendar::CalendarPromptSource> calendar;
        std::shared_ptr<topics::ArtifactTopicSource> topics;

        // The history store's database handle; null before it is open.
        std::function<SQLite::Database *()> database;
        // The cloud-sync switch of the signed-in account, read when a save needs it.
        std::function<bool()> cloudSyncOn;
        std::function<QCoro::Task<bool>(QString uid, std::optional<qint64> localId, QString firestoreId)> mayUpload;
        // The user's regional cloud database once it is initialised for exactly this user; else null.
        std::function<firebase::Firestore *(QString uid)> regionalDatabase;
        // Records a kept-back edit of the session's minutes (cloud: the regional database or null).
        std::function<QCoro::Task<void>(firebase::Firestore *cloud, QString uid, QString firestoreId, std::optional<QString> previous)>
            recordPendingEdit;
    };

    // `models` opens the gateway of the user's AI choice for each request; a null one throws
    // std::invalid_argument.
    explicit MeetingMinutesService(std::shared_ptr<assistant::ModelRequests> models, QObject *parent = nullptr);
    MeetingMinutesService(std::shared_ptr<assistant::ModelRequests> models, Environment environment, QObject *parent = nullptr);

    // The cleaned minutes. Throws LLMException ("missing_transcript", "prompt_too_large", the
    // gateway's), TimeoutError or MinutesFormatError.
    QCoro::Task<QString> generateMinutes(MeetingMinutesRequest request);

    // The stored detailed notes of a local session of the signed-in user, or none (also on failure).
    QCoro::Task<std::optional<QString>> getMinutes(qint64 sessionId);
    // Stores detailed notes: in the team-topic session with `scope` (`discarded` when the session left
    // the topic or the user changed), else in the local row (only for
    // an integer `sessionId`) and, when it may go there, in the session's cloud document. Throws
    // "Failed to save meeting minutes" when nothing was stored.
    QCoro::Task<MinutesSaveOutcome> saveMinutes(QVariant sessionId, QString minutes, std::optional<QString> firestoreId,
                                                std::shared_ptr<topics::TeamArtifactScope> scope);

    // The three messages of the request.
    static std::vector<Message> buildMessages(const MeetingMinutesRequest &request, const QString &typeId,
                                              const MeetingMinutesPromptContext &context = {});
    // The first message before the custom session type's block.
    static QString meetingMinutesPrompt(const QString &typeId);
    // The attributes of the repetition report, "minutes.repetition_bucket" among them.
    static std::map<QString, CrashLogAttribute> qualityLogAttributes(const ContentRepetitionMetrics &metrics);

    // The toast a screen shows for a save: none for `discarded`.
    struct SaveToast {
        bool success = false;  // else a warning
        QString title;
        QString description;
    };
    static std::optional<SaveToast> saveOutcomeToast(MinutesSaveOutcome outcome);
    static void showSaveOutcomeToast(MinutesSaveOutcome outcome);

private:
    // One generation; `generateMinutes` keeps it only while the session's topic scope stays.
    QCoro::Task<QString> generateMinutesOnce(MeetingMinutesRequest request);
    QCoro::Task<MeetingMinutesPromptContext> loadPromptContext(MeetingMinutesRequest request);
    QString uid() const;
    bool sameUser(const QString &uid) const;

    std::shared_ptr<assistant::ModelRequests> models_;
    Environment env_;
};
