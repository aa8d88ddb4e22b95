#pragma once

// The detailed notes' environment, scripted with the old member names: the context sources as given
// and the App's neighbours as functions. An unset one answers as a service without that neighbour
// did: no user, no session type, no vocabulary, no database, sync off, no upload, no regional
// database, no kept-back edit. The script converts to the service's environment.
#include "features/meeting_ai/meeting_minutes_service.h"

#include <functional>
#include <memory>

namespace rozi::test {

struct MeetingMinutesNeighboursTwin final : MeetingMinutesNeighbours {
    struct Script {
        std::function<QString()> currentUid;
        std::function<QString()> displayName;
        std::function<QString()> currentSessionTypeId;
        std::function<QString(const QString &contextDescription)> vocabularyPrompt;
        std::shared_ptr<attachments::SessionPromptContextSource> context;
        std::shared_ptr<session_chat::ChatHistorySource> chat;
        std::shared_ptr<calendar::CalendarPromptSource> calendar;
        std::shared_ptr<topics::ArtifactTopicSource> topics;
        std::function<SQLite::Database *()> database;
        std::function<bool()> cloudSyncOn;
        std::function<QCoro::Task<bool>(QString uid, std::optional<qint64> localId, QString firestoreId)> mayUpload;
        std::function<firebase::Firestore *(QString uid)> regionalDatabase;
        std::function<QCoro::Task<void>(firebase::Firestore *cloud, QString uid, QString firestoreId, std::optional<QString> previous)>
            recordPendingEdit;
        operator MeetingMinutesService::Environment() const {
            return MeetingMinutesService::Environment{context, chat, calendar, topics, std::make_shared<MeetingMinutesNeighboursTwin>(*this)};
        }
    };
    explicit MeetingMinutesNeighboursTwin(Script script) : s(std::move(script)) {}

    QString currentUid() override { return s.currentUid ? s.currentUid() : QString(); }
    QString displayName() override { return s.displayName ? s.displayName() : QString(); }
    QString currentSessionTypeId() override { return s.currentSessionTypeId ? s.currentSessionTypeId() : QString(); }
    QString vocabularyPrompt(const QString &description) override { return s.vocabularyPrompt ? s.vocabularyPrompt(description) : QString(); }
    SQLite::Database *database() override { return s.database ? s.database() : nullptr; }
    bool cloudSyncOn() override { return s.cloudSyncOn && s.cloudSyncOn(); }
    QCoro::Task<bool> mayUpload(QString uid, std::optional<qint64> localId, QString firestoreId) override {
        if (!s.mayUpload) co_return false;
        QCoro::Task<bool> asking = s.mayUpload(std::move(uid), localId, std::move(firestoreId));
        co_return co_await std::move(asking);
    }
    firebase::Firestore *regionalDatabase(QString uid) override { return s.regionalDatabase ? s.regionalDatabase(std::move(uid)) : nullptr; }
    QCoro::Task<void> recordPendingEdit(firebase::Firestore *cloud, QString uid, QString firestoreId,
                                        std::optional<QString> previous) override {
        if (!s.recordPendingEdit) co_return;
        QCoro::Task<void> recording = s.recordPendingEdit(cloud, std::move(uid), std::move(firestoreId), std::move(previous));
        co_await std::move(recording);
    }

    Script s;
};

// A detailed notes' environment with no neighbour at all.
inline MeetingMinutesService::Environment noMeetingMinutesNeighbours() { return MeetingMinutesNeighboursTwin::Script{}; }

}  // namespace rozi::test
