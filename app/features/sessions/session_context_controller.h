#pragma once

#include "core/models/session_context.h"
#include "core/models/session_context_snapshot.h"
#include "runtime/registered_service.h"
#include "runtime/user_data_resettable.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <firebase/value.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include <qcoro/qcorotask.h>

// One stored context record: its id and payload (times as cloud timestamps or ISO-8601 text).
using StoredSessionContextRecord = std::pair<QString, nlohmann::ordered_json>;

// What the saved contexts' controller reads and writes of the App: the account, its personalization
// records of the kind "context", the cloud sync switch and the files of a deleted context. The
// App's is made by the shell; tests script their own.
class SessionContextSources {
public:
    virtual ~SessionContextSources() = default;
    virtual QString signedInUid() = 0;  // empty: nobody signed in
    // The user's live records of this kind, most recently updated first (store errors propagate).
    virtual std::vector<StoredSessionContextRecord> readRecords(QString uid) = 0;
    // Writes one record, marked for upload; `updatedAt` is the record's time (now when none).
    virtual void putRecord(QString uid, QString id, firebase::Map payload, std::optional<firebase::Timestamp> updatedAt) = 0;
    // Tombstones one record.
    virtual void removeRecord(QString uid, QString id) = 0;
    // Makes `id` the only default context in one transaction; none: no context is default.
    virtual void setDefaultContext(QString uid, std::optional<QString> id) = 0;
    // Calls `onChange` after every write of `uid`'s records of this kind while `context` lives.
    virtual QMetaObject::Connection watch(QObject *context, QString uid, std::function<void()> onChange) = 0;
    // Whether cloud sync counts as on for the current account.
    virtual QCoro::Task<bool> cloudSyncInEffect() = 0;
    // Whether the first cloud pull of this kind is done for `uid`.
    virtual bool isHydrated(QString uid) = 0;
    // Removes the files of a context deleted here; awaited before the list reloads.
    virtual QCoro::Task<void> deleteContextAttachments(QString contextId, QString uid) = 0;
};

// The signed-in user's library of saved session contexts (personalization records of the kind
// "context"), which of them is selected for the next session, and whether the library is still
// loading. It follows the store's changes, so edits synced from another device show at once,
// applies the user's default context to the selection, and hands out the snapshot a new session
// freezes.
class SessionContextController : public QObject, public RegisteredService, public UserDataResettable {
    Q_OBJECT
    Q_PROPERTY(QVariantList contexts READ contextsVariant NOTIFY contextsChanged)
    Q_PROPERTY(QString selectedContextId READ selectedContextId NOTIFY selectionChanged)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
public:
    using StoredRecord = StoredSessionContextRecord;

    // What importContexts did.
    struct ImportCounts {
        int imported = 0;
        int skipped = 0;
        bool operator==(const ImportCounts &) const = default;
    };

    static constexpr std::chrono::seconds kImportLoadingWait{5};

    // `sources` must not be null (std::invalid_argument).
    explicit SessionContextController(std::shared_ptr<SessionContextSources> sources, QObject *parent = nullptr);
    ~SessionContextController() override;

    // ---- state
    const QList<SessionContext> &contexts() const { return contexts_; }
    QVariantList contextsVariant() const;
    const QString &selectedContextId() const { return selectedContextId_; }
    const std::optional<SessionContext> &selectedContext() const { return selectedContext_; }
    bool isLoading() const { return loading_; }
    // The context with this id in the library; none when there is none.
    std::optional<SessionContext> findById(const QString &id) const;

    // ---- loading
    void onInit() override;
    void onClose() override;
    // Loads `userId`'s library and follows its changes; a load for another user drops the selection.
    virtual QCoro::Task<void> loadFromStore(QString userId);
    // The signed-in user's library; forgets everything when nobody is signed in.
    QCoro::Task<void> loadContexts();

    // ---- selection and snapshots
    // "" or an unknown id selects no context.
    Q_INVOKABLE void setActiveContext(const QString &id);
    // Blank id: the none snapshot; a listed id: that context now; any other id: none.
    std::optional<SessionContextSnapshot> snapshotForSelection(const std::optional<QString> &id) const;
    std::optional<SessionContextSnapshot> snapshotForCurrentSelection() const;

    // ---- changes (every write needs a signed-in user)
    // The new id; none when nobody is signed in or the store failed (logged).
    QCoro::Task<std::optional<QString>> createContext(QString title, QString content, bool isDefault);
    // False when nobody is signed in or no listed context has `id`; store failures reach the caller.
    QCoro::Task<bool> updateContext(QString id, bool isDefault, std::optional<QString> title = std::nullopt,
                                    std::optional<QString> content = std::nullopt);
    QCoro::Task<bool> deleteContext(QString id);
    QCoro::Task<bool> clearDefaultContext();
    // Adds a backup's contexts, skipping every title and content already stored (or earlier in the
    // backup). Default flags are copied as they are.
    QCoro::Task<ImportCounts> importContexts(QList<SessionContext> contexts);

    QCoro::Task<void> resetUserData() override;

signals:
    void contextsChanged();
    void selectionChanged();
    void isLoadingChanged();

private:
    QCoro::Task<void> reload(QString userId);
    void applySelection();
    void setSelection(QString id, std::optional<SessionContext> context);
    void setLoading(bool loading);
    QString signedInUid() const;
    QString makeId() const;
    void unsubscribe();

    std::shared_ptr<SessionContextSources> sources_;
    QList<SessionContext> contexts_;
    QString selectedContextId_;
    std::optional<SessionContext> selectedContext_;
    bool loading_ = true;
    std::optional<QString> loadedUid_;
    QMetaObject::Connection subscription_;
    bool hasManualSelection_ = false;
    std::optional<QString> lastDefaultId_;
};

namespace sessions {
// Start-up names the App's saved contexts, which the sessions' ports and the context editors act on
// (held weakly: none named, or gone, reads as no saved contexts).
void nameAppController(SessionContextController *controller);
}  // namespace sessions
