#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include "runtime/shared_task.h"

namespace SQLite {
class Database;
}
namespace firebase {
class Firestore;
class DocumentSnapshot;
}  // namespace firebase
class PreferencesStore;

enum class SessionHistoryBackfillStatus {
    disabled,          // the service was disposed
    cancelled,         // no user, or the run stopped being current
    regionNotReady,
    recording,
    alreadyCompleted,  // the user's completion marker is set
    countSatisfied,    // the cloud counts no more sessions than this device holds
    cacheSourcedPage,  // a page came from the cache, not the server
    failed,
    completed,
};

struct SessionHistoryBackfillResult {
    SessionHistoryBackfillStatus status;
};

// Completes the local history once per user: walks the user's whole cloud collection of sessions
// page by page, inserts every session without a local row and fills the bodies of rows that exist
// only as sparse rows (no transcript). A pass that reaches the last page sets a per-user marker,
// after which the user is never walked again. Held by std::shared_ptr: a running pass keeps it.
class SessionHistoryBackfillService : public std::enable_shared_from_this<SessionHistoryBackfillService> {
public:
    using Json = nlohmann::ordered_json;
    // What a pass reads and drives in the history store around it.
    class Sources {
    public:
        virtual ~Sources() = default;
        virtual SQLite::Database *database() = 0;  // null when closed
        virtual bool hasSuggestedTopicColumn() const = 0;
        virtual firebase::Firestore *cloud() = 0;
        virtual QString currentUid() const = 0;
        virtual bool regionReadyFor(const QString &uid) const = 0;
        virtual bool deviceRecording() const = 0;
        // A fresh cloud count (the last known one when counting fails); none when unknown or the user changed.
        virtual QCoro::Task<std::optional<qint64>> cloudSessionCount(QString uid) = 0;
        virtual PreferencesStore *preferences() = 0;
        // A whole cloud session document as a session map; none to skip it.
        virtual std::optional<Json> mapDocument(const firebase::DocumentSnapshot &doc, const QString &uid) = 0;
        // Runs one database step after every earlier session mutation has finished.
        virtual QCoro::Task<bool> serialize(std::function<bool()> step) = 0;
        // Yields to the event loop between pages.
        virtual QCoro::Task<void> pagePause() = 0;
        // The store's removal clock: a mark taken before each page, and whether a session's deletion
        // is in flight or one of its rows was removed after a mark.
        virtual quint64 removalMark() const = 0;
        virtual bool removedSince(const QString &cloudId, quint64 mark) const = 0;
    };

    static constexpr int kVersion = 2;
    static constexpr int kPageSize = 100;

    // Throws std::invalid_argument for null sources.
    explicit SessionHistoryBackfillService(std::shared_ptr<Sources> sources);

    // Joins the pass running for this generation and user, or starts one (after a stale pass ended).
    QCoro::Task<SessionHistoryBackfillResult> run();
    // Makes every running pass stale (account reset).
    void invalidate() { ++generation_; }
    // Every later run answers `disabled`.
    void dispose() {
        disposed_ = true;
        ++generation_;
    }

    static QString completionKey(const QString &uid);
    // The body columns a sparse row (NULL transcript) takes from the prepared cloud row: only where the
    // row holds NULL or "" and the cloud value means something.
    static Json bodyUpdatesForSparseRow(const Json &existing, const Json &prepared);

private:
    struct Tracked {
        SharedTask<SessionHistoryBackfillResult> result;
        quint64 generation = 0;
        QString uid;
        quint64 serial = 0;
    };
    QCoro::Task<SessionHistoryBackfillResult> trackedRun(quint64 generation, QString uid, quint64 serial);
    QCoro::Task<SessionHistoryBackfillResult> runAfterStaleRun(SharedTask<SessionHistoryBackfillResult> stale);
    QCoro::Task<SessionHistoryBackfillResult> runPass(quint64 generation, QString uid);
    bool isCurrent(quint64 generation, const QString &uid) const;
    qint64 localDistinctCloudBackedCount(const QString &uid);
    QCoro::Task<bool> insertIfMissing(QString uid, QString cloudId, bool mayUpload, Json session, quint64 generation,
                                      quint64 fetchedAt);

    std::shared_ptr<Sources> sources_;
    quint64 generation_ = 0;
    bool disposed_ = false;
    std::optional<Tracked> tracked_;
    quint64 nextSerial_ = 0;
};
