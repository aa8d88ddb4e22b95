#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <cstddef>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

#include <firebase/firestore.h>

#include "core/models/highlight.h"
#include "features/highlights/highlight_capture.h"
#include "features/highlights/highlight_list_model.h"
#include "features/highlights/highlight_pending_deletions.h"
#include "runtime/registered_service.h"
#include "runtime/shared_task.h"
#include "runtime/user_data_resettable.h"

namespace SQLite {
class Database;
}
class HighlightLoadJournal;

// The signed-in user's highlights: one list, newest capture first, filled from the local table
// `highlights` and, with cloud sync on, the user's cloud collection `users/{uid}/highlights`; a
// listener on the 50 newest cloud documents keeps both in step afterwards. Every load runs as a
// numbered generation for one user and re-checks generation and user after each wait; changes made
// to the list while a load runs are journaled and replayed onto its result before it is published.
//
// Cloud deletes that fail are kept per user in the preference "highlight_pending_cloud_deletions"
// and retried at every load; loads and the listener never bring such a highlight back.
//
// Capture (highlight_controller_capture.cpp) stores finished highlights through the one seam
// storeNewHighlight() below: it writes the row, the cloud document and the list head and journals
// them, all for the uid taken at the press and only while that user is still signed in.
class HighlightController : public QObject, public RegisteredService, public UserDataResettable {
    Q_OBJECT
    // The list for screens, newest capture first (roles in HighlightListModel).
    Q_PROPERTY(HighlightListModel *model READ model CONSTANT)
    Q_PROPERTY(int count READ count NOTIFY highlightsChanged)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
    // The highlight chosen for display (search, highlights screens); an empty map when none.
    Q_PROPERTY(QVariantMap selectedHighlight READ selectedHighlightMap NOTIFY selectedHighlightChanged)
    Q_PROPERTY(bool hasSelection READ hasSelection NOTIFY selectedHighlightChanged)
    // Presses of the highlight button still waiting for their analysis or store.
    Q_PROPERTY(int pendingCaptureCount READ pendingCaptureCount NOTIFY pendingCaptureCountChanged)

public:
    // What the controller reaches in other parts of the App; the shell implements it
    // (shell/highlights_wiring.cpp), tests script it. Each answers none while its neighbour is not
    // there (no database, signed out, sync off, region not ready).
    class Sources {
    public:
        virtual ~Sources() = default;
        // The signed-in uid; empty when signed out.
        virtual QString currentUid() const = 0;
        // The session store's open database, or null while it is not open.
        virtual SQLite::Database *database() const = 0;
        // Calls `changed` in `context` whenever the session store's database-ready flag changes.
        virtual QMetaObject::Connection watchDatabaseReady(QObject *context, std::function<void()> changed) = 0;
        // The cloud-sync switch, read at the moment of use.
        virtual bool isCloudSyncEnabled() const = 0;
        // The regional database when it is initialised for `uid`, else null.
        virtual firebase::Firestore *regionalDatabaseFor(QString uid) const = 0;
    };
    // The sources of a controller made without the App's: signed out, no database, sync off.
    static std::shared_ptr<Sources> noSources();

    static constexpr int kPageSize = 200;
    static constexpr int kListenerLimit = 50;
    static constexpr std::chrono::seconds kServerReadLimit{10};
    static constexpr const char *kPendingCloudDeletionsKey = highlight_pending_deletions::kPreferenceKey;

    // Over noSources().
    explicit HighlightController(QObject *parent = nullptr);
    // `sources` must not be null.
    explicit HighlightController(std::shared_ptr<Sources> sources, QObject *parent = nullptr);
    ~HighlightController() override;

    // Registry hooks: a load starts whenever the session database becomes ready; removal ends the
    // running load's right to publish and stops the listener.
    void onInit() override;
    void onClose() override;
    QCoro::Task<void> resetUserData() override;

    HighlightListModel *model() const { return model_; }
    const std::vector<Highlight> &highlights() const;
    int count() const;
    bool isLoading() const { return isLoading_; }

    const std::optional<Highlight> &selectedHighlight() const { return selected_; }
    void setSelectedHighlight(std::optional<Highlight> highlight);
    QVariantMap selectedHighlightMap() const;
    bool hasSelection() const { return selected_.has_value(); }
    Q_INVOKABLE void selectHighlightAt(int row);
    Q_INVOKABLE void clearSelection();

    // Starts (or joins) a load for the signed-in user (also the screens' reload).
    Q_INVOKABLE virtual void loadHighlights();
    // Completes when the load ends. Without `forceNewGeneration`, a running load for the same user
    // is joined; with it, a new generation replaces it and inherits its journal.
    QCoro::Task<void> startHighlightLoad(bool forceNewGeneration = false);
    // The user's regional database became ready: reloads, replacing a load that skipped the cloud.
    Q_INVOKABLE void onRegionalServiceReady();

    // Replaces entry `index` in place (an upload stamping its cloud ids); out of range is ignored.
    void replaceHighlight(std::size_t index, Highlight highlight);
    // The highlights of a session live on another device replace that session's entries.
    void updateRemoteHighlights(const QString &sessionFirestoreId, std::vector<Highlight> highlights);
    // Cloud id given: its entries; only a local id: its entries without a session cloud id.
    std::vector<Highlight> getHighlightsForSession(const std::optional<QString> &sessionId,
                                                   const std::optional<QString> &sessionFirestoreId) const;

    // Removes one highlight from the table, the list and the cloud. Throws "Highlight not found in
    // local database" when the signed-in user has no such row. A failed cloud delete is kept as a
    // pending deletion and retried; it does not fail the call.
    QCoro::Task<void> deleteHighlight(Highlight highlight);
    Q_INVOKABLE void deleteHighlightAt(int row);
    // All highlights of a local session (row and cloud); throws when the local query fails.
    QCoro::Task<void> deleteHighlightsForSession(qint64 localSessionId);
    // All highlights of a cloud session (one batch in the cloud, then the rows); never throws.
    QCoro::Task<void> deleteHighlightsForFirestoreSession(QString sessionFirestoreId);

    // The listener's query: the collection, newest `timestamp` first, at most kListenerLimit.
    static firebase::Query boundedHighlightListenerQuery(const firebase::CollectionReference &collection);
    // The cloud ids whose delete failed for `uid`, oldest first.
    static QStringList pendingCloudDeletions(const QString &uid);

    // ---- capture (highlight_controller_capture.cpp)
    // What a capture reaches of the App; until set, the sources that answer none
    // (highlight_capture::noCaptureSources). Null is refused.
    void setCaptureSources(std::shared_ptr<HighlightCaptureSources> sources);
    int pendingCaptureCount() const { return pendingCaptureCount_; }
    // Snapshots the live transcript, waits 10 s, has the quote analysed and stores the highlight
    // for the user signed in at the press. Never fails to its caller: failures end in a log line
    // and, where the user can act on them, a toast.
    Q_INVOKABLE void captureHighlight();
    // Stores a finished highlight (no ids yet) for `uid`: row, list head and, when the session may
    // be uploaded, the cloud document and the webhook event; then the analytics event. Throws the
    // store's failure after the warning "Failed to create highlight".
    QCoro::Task<void> createHighlight(Highlight highlight, QString uid);

signals:
    // The list changed; `sessionFirestoreId` names the one session concerned, empty for any.
    void highlightsChanged(const QString &sessionFirestoreId);
    void isLoadingChanged();
    void selectedHighlightChanged();
    void pendingCaptureCountChanged();

protected:
    // Capture seam. Stores `highlight` (no ids yet) for `uid`: the row with `user_id`, then, with
    // `upload`, a new cloud document; the list gets it at its head and a running load's journal an
    // upsert. Returns the stored copy (with its row id and, when uploaded, its cloud id). Throws when
    // `uid` is no longer the signed-in user, when the insert fails, or when the cloud write fails
    // (the row then stays without a cloud id and the entry leaves the list again). Throws
    // SessionDeleted, keeping nothing, when the session row is gone before the insert or once the
    // cloud write is done. Virtual so that a test can put a scripted store in its place.
    virtual QCoro::Task<Highlight> storeNewHighlight(Highlight highlight, QString uid, bool upload);

    // Capture state dropped with the account (highlight_controller_capture.cpp extends it).
    void resetCaptureState();

    QString currentUid() const;
    // Whether the open session database no longer holds `uid`'s session row `sessionId` (deleted,
    // here or on another device). False while the database is closed: the store then refuses anyway.
    bool sessionDeleted(const QString &uid, const std::optional<QString> &sessionId) const;

private:
    using LoadState = HighlightLoadJournal;

    bool canWriteLoad(const QString &uid, quint64 generation) const;
    std::shared_ptr<LoadState> activeJournal(const QString &uid) const;
    void recordUpsert(const QString &uid, const Highlight &h);
    void recordDelete(const QString &uid, const QString &cloudId, const std::optional<QString> &id);
    void recordSessionDelete(const QString &uid, const QString &sessionId);
    void recordFirestoreSessionDelete(const QString &uid, const QString &sessionFirestoreId);
    void recordFirestoreSessionReplace(const QString &uid, const QString &sessionFirestoreId,
                                       const std::vector<Highlight> &list);

    static QCoro::Task<void> runLoad(QPointer<HighlightController> self, QString uid,
                                     quint64 generation, std::shared_ptr<LoadState> state);
    static QCoro::Task<void> retryPendingDeletions(QPointer<HighlightController> self, QString uid);
    void subscribe(const QString &uid, quint64 generation);
    void cancelListener();
    void onSnapshot(QString uid, quint64 generation, firebase::QuerySnapshot snapshot);
    static QCoro::Task<void> processSnapshot(QPointer<HighlightController> self, QString uid, quint64 generation,
                                             std::vector<firebase::DocumentChange> changes);
    static QCoro::Task<bool> processChange(QPointer<HighlightController> self, QString uid, quint64 generation,
                                           firebase::DocumentChange change);

    void publish(std::vector<Highlight> list, const QString &sessionFirestoreId = {});
    void removeWhere(const std::function<bool(const Highlight &)> &match, const QString &sessionFirestoreId = {});
    void setLoading(bool loading);
    // Deletes one cloud document of `uid`; a failure is kept as a pending deletion. Never throws.
    static QCoro::Task<void> deleteCloudDocument(QPointer<HighlightController> self, QString uid, QString cloudId);
    bool stillFor(const QString &uid, quint64 epoch) const { return accountEpoch_ == epoch && currentUid() == uid; }
    SQLite::Database *database() const;
    bool cloudSyncOn() const;
    firebase::Firestore *regionalDatabase(const QString &uid) const;

    std::shared_ptr<Sources> sources_;
    HighlightListModel *model_ = nullptr;
    bool isLoading_ = true;
    std::optional<Highlight> selected_;
    quint64 generation_ = 0;
    SharedTask<void> inFlightLoad_;
    QString inFlightUid_;
    std::shared_ptr<LoadState> activeState_;
    firebase::ListenerRegistration listener_;
    quint64 listenerGeneration_ = 0;
    // Raised by every account reset and by removal: work begun before it no longer touches the list.
    quint64 accountEpoch_ = 0;
    QMetaObject::Connection databaseWatch_;

    // ---- capture
    static QCoro::Task<void> runCapture(QPointer<HighlightController> self, QString captureId);
    // Removes one capture's entry; the count follows the entries left.
    void cleanupCapture(const QString &captureId);
    void failCapture(const std::optional<QString> &captureId, const std::exception_ptr &error);
    void setPendingCaptureCount(int count);

    std::shared_ptr<HighlightCaptureSources> captureSources_ = highlight_capture::noCaptureSources();
    std::map<QString, CaptureInfo> pendingCaptures_;
    int pendingCaptureCount_ = 0;
};
