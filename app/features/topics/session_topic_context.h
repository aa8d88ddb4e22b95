#pragma once

#include <QSet>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include <qcoro/qcorotask.h>

#include "features/topics/ports.h"
#include "features/topics/team_prompt_text_ports.h"
#include "features/topics/topic_ports.h"
#include "features/topics/topic_background_policy.h"

namespace SQLite {
class Database;
}
class SharedTopicController;


// The topic material of a session's recap and detailed notes: the session's own topic (as its row
// files it now), the topic's user-written context and, when the topic lets its other sessions feed
// a session, the budgeted background of its earlier sessions. A session whose results may go to the
// cloud draws only on earlier sessions that may go there too. For a session filed under a team
// topic the team answers: its context text and the earlier sessions it shares, once the member has
// seen the one-time notice.
class SessionTopicContext final : public topics::ArtifactTopicSource {
public:
    // What the notes search of a session chat works from: the own topic, the earlier sessions
    // that may feed the chat (newest first), the question and the topic overview's text.
    struct NotesRequest {
        Topic topic;
        bool uploadableOnly = false;
        std::vector<nlohmann::ordered_json> sessions;
        QString question;
        QString overview;
        // Which of the index's entries may feed a chat whose results may reach the cloud.
        std::function<QCoro::Task<QSet<QString>>(std::vector<nlohmann::ordered_json> entries)> uploadableKeys;
    };

    // What the topic material is read from. The lists and the notes search are facilities a
    // source may lack; each `has…`/`keeps…`/`searches…` query says whether it offers one.
    class Sources {
    public:
        virtual ~Sources() = default;
        virtual QString currentUid() const = 0;
        // The session database once it is ready, else null.
        virtual QCoro::Task<SQLite::Database *> database() = 0;
        // The signed-in user's topics as the topic controller lists them.
        virtual std::vector<Topic> topics() const = 0;
        // The stored upload decisions of the user's sessions by local id (1 may go to the cloud, 0
        // stays on this device, none undecided); ids without a row are absent. Without them every
        // session reads as undecided and a scope key leaves its reach open.
        virtual bool keepsUploadDecisions() const = 0;
        virtual QCoro::Task<std::map<qint64, std::optional<int>>> uploadDecisions(std::set<qint64> localIds, QString uid) = 0;
        // At most `limit` sessions of an own topic, newest first, from this device and the cloud
        // (the topic controller's bounded list); without it, the topic's local rows are read.
        virtual bool hasBoundedSessions() const = 0;
        virtual QCoro::Task<std::vector<nlohmann::ordered_json>> boundedSessions(std::optional<QString> cloudId, std::optional<qint64> localId,
                                                                                 int limit) = 0;
        // Every session of an own topic (the topic controller's owned list: this device's rows and,
        // with cloud sync on, the server's listing), newest first, without their recaps and notes,
        // and one session as the history store reads it whole, by its local id and its cloud id
        // (none when it is gone). With them, sessions that may reach the cloud are read through
        // these two; without them, from the topic's local rows.
        virtual bool hasOwnedSessions() const = 0;
        virtual QCoro::Task<std::vector<nlohmann::ordered_json>> ownedSessions(std::optional<QString> cloudId, std::optional<qint64> localId) = 0;
        virtual QCoro::Task<std::optional<nlohmann::ordered_json>> fullSession(std::optional<qint64> localId, std::optional<QString> cloudId) = 0;
        // Which of them may feed a request whose results may reach the cloud.
        virtual topic_background_policy::Services backgroundPolicy() const = 0;
        // The signed-in member's team topics, or null when they are not offered (a session filed
        // under a team topic then has no topic material).
        virtual SharedTopicController *teamTopics() const = 0;
        // The background of a session chat about an own topic: the newest sessions and what the
        // topic notes index finds for the question. Without the search, the budgeted background
        // stands in.
        virtual bool searchesNotes() const = 0;
        virtual QCoro::Task<QString> notesBackground(NotesRequest request) = 0;
    };

    // Every answer from `base`, for a source that changes a few of them.
    class Forwarding : public Sources {
    public:
        explicit Forwarding(std::shared_ptr<Sources> base);
        QString currentUid() const override { return base_->currentUid(); }
        QCoro::Task<SQLite::Database *> database() override { return base_->database(); }
        std::vector<Topic> topics() const override { return base_->topics(); }
        bool keepsUploadDecisions() const override { return base_->keepsUploadDecisions(); }
        QCoro::Task<std::map<qint64, std::optional<int>>> uploadDecisions(std::set<qint64> localIds, QString uid) override {
            return base_->uploadDecisions(std::move(localIds), std::move(uid));
        }
        bool hasBoundedSessions() const override { return base_->hasBoundedSessions(); }
        QCoro::Task<std::vector<nlohmann::ordered_json>> boundedSessions(std::optional<QString> cloudId, std::optional<qint64> localId,
                                                                         int limit) override {
            return base_->boundedSessions(std::move(cloudId), localId, limit);
        }
        bool hasOwnedSessions() const override { return base_->hasOwnedSessions(); }
        QCoro::Task<std::vector<nlohmann::ordered_json>> ownedSessions(std::optional<QString> cloudId, std::optional<qint64> localId) override {
            return base_->ownedSessions(std::move(cloudId), localId);
        }
        QCoro::Task<std::optional<nlohmann::ordered_json>> fullSession(std::optional<qint64> localId, std::optional<QString> cloudId) override {
            return base_->fullSession(localId, std::move(cloudId));
        }
        topic_background_policy::Services backgroundPolicy() const override { return base_->backgroundPolicy(); }
        SharedTopicController *teamTopics() const override { return base_->teamTopics(); }
        bool searchesNotes() const override { return base_->searchesNotes(); }
        QCoro::Task<QString> notesBackground(NotesRequest request) override { return base_->notesBackground(std::move(request)); }

    private:
        const std::shared_ptr<Sources> base_;
    };

    // Refuses null sources (std::invalid_argument).
    explicit SessionTopicContext(std::shared_ptr<Sources> sources);

    // Which earlier sessions may feed a session's request.
    enum class BackgroundMode { full, uploadableOnly };

    // The recap's topic suggestion is not offered here.
    QString promptSegment(const nlohmann::ordered_json &) const override { return {}; }
    std::optional<QString> resolve(const nlohmann::ordered_json &, const nlohmann::ordered_json &) const override { return std::nullopt; }
    // The id the files of the session's own topic are stored under (the topic's cloud id, else its
    // reserved sync id), by the session's local id, else its cloud id (a cloud id in decimal digits
    // without a local id is read as the local id). None when nobody is signed in, the session is
    // not the signed-in user's, it is filed under no assignable own topic (a team topic, an own
    // shared one, one the list does not hold), or on any failure (logged).
    QCoro::Task<std::optional<QString>> topicFileParentIdForSession(std::optional<QString> cloudId, std::optional<qint64> localId) override;

    // Empty when the session has no topic of the signed-in user, or on any failure (logged).
    // `onTeamHistoryUsed` is called when the team's earlier sessions went into the text. Only an
    // artifact of a team topic with nothing written on it gets the topic's name and description
    // lines alone; every other request then gets nothing.
    QCoro::Task<QString> sessionTopicContext(std::optional<QString> cloudId, std::optional<qint64> localId,
                                             topics::SessionContextPurpose purpose, std::function<void()> onTeamHistoryUsed) override;

    // The chat about a session: as `sessionTopicContext` for a chat, with the question the notes
    // search of an own topic looks for. When the answer is also written to other sessions
    // (`alsoWrittenTo`), earlier sessions feed it only when each of those is of the same user and
    // own topic and that topic builds on its sessions, and only those that may reach the cloud
    // unless every one of them stays on this device; else it gets the topic's own text alone.
    QCoro::Task<QString> sessionChatTopicContext(std::optional<QString> cloudId, std::optional<qint64> localId, QString question,
                                                 std::vector<topics::SessionIds> alsoWrittenTo = {});

    // The topic prep note a session's chat shows: the one in the cached overview of the session's
    // own topic while the topic builds on its sessions (an uploadable overview only when the
    // session's results may reach the cloud), with at least one bullet; none otherwise.
    QCoro::Task<std::optional<QString>> sessionPrepNote(std::optional<QString> cloudId, std::optional<qint64> localId);

    QCoro::Task<topics::SessionTopicScopeKey> sessionTopicScopeKey(std::optional<QString> cloudId, std::optional<qint64> localId) override;

private:
    static QCoro::Task<QString> contextFor(std::shared_ptr<Sources> sources, std::optional<QString> cloudId, std::optional<qint64> localId,
                                           topics::SessionContextPurpose purpose, std::function<void()> onTeamHistoryUsed, QString question,
                                           std::vector<topics::SessionIds> alsoWrittenTo);

    std::shared_ptr<Sources> sources_;
};
