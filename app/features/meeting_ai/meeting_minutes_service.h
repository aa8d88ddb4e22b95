#pragma once

#include "features/meeting_ai/meeting_minutes_ports.h"
#include "features/meeting_ai/meeting_minutes_sanitizer.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QVariant>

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

// What the detailed notes read and write of the App: the signed-in user, the dashboard's session
// type, the custom vocabulary, the history store's database and upload decision, the cloud-sync
// switch, the regional cloud database and the kept-back edits. The shell implements it over the
// services start-up made.
class MeetingMinutesNeighbours {
public:
    virtual ~MeetingMinutesNeighbours() = default;
    // The signed-in user's id; empty when nobody is signed in.
    virtual QString currentUid() = 0;
    virtual QString displayName() = 0;
    // The dashboard's current session type id, for a request that names none; empty without one.
    virtual QString currentSessionTypeId() = 0;
    // The custom vocabulary line for a context description; empty without vocabulary.
    virtual QString vocabularyPrompt(const QString &contextDescription) = 0;
    // The history store's database handle; null before it is open.
    virtual SQLite::Database *database() = 0;
    // The cloud-sync switch of the signed-in account, read when a save needs it.
    virtual bool cloudSyncOn() = 0;
    // Whether the session's content may go to the cloud (false on any failure).
    virtual QCoro::Task<bool> mayUpload(QString uid, std::optional<qint64> localId, QString firestoreId) = 0;
    // The user's regional cloud database once it is initialised for exactly this user; else null.
    virtual firebase::Firestore *regionalDatabase(QString uid) = 0;
    // Records a kept-back edit of the session's minutes (cloud: the regional database or null).
    virtual QCoro::Task<void> recordPendingEdit(firebase::Firestore *cloud, QString uid, QString firestoreId,
                                                std::optional<QString> previous) = 0;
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

    // What the service reads and writes beyond the gateway: the context sources (each optional; a
    // missing one adds nothing) and the App's neighbours, which are required.
    struct Environment {
        std::shared_ptr<attachments::SessionPromptContextSource> context;
        std::shared_ptr<session_chat::ChatHistorySource> chat;
        std::shared_ptr<calendar::CalendarPromptSource> calendar;
        std::shared_ptr<topics::ArtifactTopicSource> topics;
        std::shared_ptr<MeetingMinutesNeighbours> neighbours;
    };

    // `models` opens the gateway of the user's AI choice for each request; a null one, or an
    // environment without neighbours, throws std::invalid_argument.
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
