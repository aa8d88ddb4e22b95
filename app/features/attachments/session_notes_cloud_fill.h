#pragma once

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include "runtime/shared_task.h"
#include "runtime/user_data_resettable.h"

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <utility>

namespace firebase {
class Firestore;
class Query;
class QuerySnapshot;
class DocumentSnapshot;
}  // namespace firebase

class SessionNotesIndex;
struct SessionNoteSource;

// Brings the recaps and minutes of a personal topic's cloud-only sessions (recorded on another
// device, say) into the session notes index: the user's session list projections of the topic,
// read from the server only in pages of 100, at most once a day per topic unless forced.
class SessionNotesCloudFill : public QObject, public UserDataResettable {
    Q_OBJECT
public:
    // The signed-in account's cloud side, as the fill reads it.
    class Cloud {
    public:
        virtual ~Cloud() = default;
        // The signed-in user's id; empty when nobody is signed in.
        virtual QString currentUid() const = 0;
        // Whether cloud sync is on.
        virtual bool cloudSyncOn() const = 0;
        // The user's regional database once it is ready for that user; none otherwise.
        virtual firebase::Firestore *firestoreFor(const QString &uid) = 0;
        // Reads one page from the server only.
        virtual QCoro::Task<firebase::QuerySnapshot> readPage(firebase::Query query) = 0;
    };
    static constexpr int kPageSize = 100;
    static constexpr std::chrono::seconds kPageLimit{10};
    static constexpr std::chrono::hours kThrottle{24};
    static constexpr std::chrono::hours kChatRefresh{1};

    SessionNotesCloudFill(SessionNotesIndex *index, Cloud &cloud, QObject *parent = nullptr);

    QCoro::Task<void> fillTopic(QString topicCloudId, bool force = false);
    // Topic chat's notes refresh: a forced pass once the last one is over an hour old, else an unforced one.
    QCoro::Task<void> fillTopicForChat(QString topicCloudId);
    std::optional<QDateTime> lastPass(const QString &topicCloudId) const;
    QCoro::Task<void> resetUserData() override;

    // One projection as a source; none for a team topic's session or one without notes. Throws
    // for a title that is not text.
    static std::optional<SessionNoteSource> sourceFrom(const firebase::DocumentSnapshot &doc);

private:
    using Key = std::pair<QString, QString>;  // (uid, topic cloud id)
    static QCoro::Task<void> fill(QPointer<SessionNotesCloudFill> self, QString uid, QString topic, int generation);
    bool stillFor(const QString &uid, int generation) const;

    QPointer<SessionNotesIndex> index_;
    Cloud &cloud_;
    int generation_ = 0;
    std::map<Key, QDateTime> lastPasses_;
    std::map<Key, SharedTask<void>> inFlight_;
};
