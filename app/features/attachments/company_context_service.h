#pragma once

// The company contexts an organisation member's admin published, kept on the device: their rows in
// org_context_records and their files as org-scope attachments, refreshed from the team functions
// and removed when the member loses access, signs out or is deleted.
#include "features/attachments/company_context.h"
#include "features/attachments/company_context_vectors.h"
#include "features/attachments/context_attachment.h"
#include "features/attachments/org_context_store.h"
#include "runtime/user_data_resettable.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <firebase/value.h>
#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace SQLite {
class Database;
}
class AsyncEvent;
class AttachmentStore;
class PreferencesStore;

// Everything of the company contexts that a prompt may carry whole.
struct CompanyContextMaterial {
    QString text;  // the non-blank context texts by name, "\n\n" apart; empty when over budget
    QList<std::pair<ContextAttachment, AttachmentChunk>> passages;  // empty unless every passage fits
    bool textIncluded = false;
    bool complete = false;
};

class CompanyContextService : public QObject, public UserDataResettable {
    Q_OBJECT
public:
    // What the service reads and drives around it; each answers the state at the moment it is asked.
    class Neighbours {
    public:
        virtual ~Neighbours() = default;
        // Null while there is none.
        virtual AttachmentStore *store() const = 0;
        // The signed-in account with its trimmed, non-empty "orgId" claim; none otherwise.
        virtual std::optional<OrgAccount> account() const = 0;
        // The uid of the ready account identity, and the signed-in cloud user's uid.
        virtual std::optional<QString> identityUid() const = 0;
        virtual std::optional<QString> signedInUid() const = 0;
        // A callable team function by name (routed by region); failures as FirebaseFunctionsException.
        virtual QCoro::Task<firebase::Map> call(QString name, firebase::Map data) = 0;
        // After a commit: the attachment embedding queue prepares the account and wakes, while
        // `stillCurrent` holds.
        virtual void afterCommit(std::function<bool()> stillCurrent) = 0;
        // Where the files' vector cursors are kept; without it no vectors are imported.
        virtual PreferencesStore *preferences() const = 0;
    };
    // Both are required (std::invalid_argument otherwise).
    struct Environment {
        std::shared_ptr<Neighbours> neighbours;
        // Where the member rows of the contexts are kept.
        std::shared_ptr<OrgContextDatabase> database;
    };
    // Neighbours that answer none: no store, account or preferences, every call refused, nothing
    // after a commit.
    static std::shared_ptr<Neighbours> noNeighbours();

    static constexpr qint64 kStaleAfterMs = 15 * 60 * 1000;
    static constexpr int kMaterialBatch = 32;

    // Without an environment: no account, nothing kept (start-up tests).
    explicit CompanyContextService(QObject *parent = nullptr);
    explicit CompanyContextService(Environment environment, QObject *parent = nullptr);
    ~CompanyContextService() override;

    // Starts or joins the refresh of the signed-in member's contexts; its failures are logged.
    // Without an organisation account it purges.
    virtual QCoro::Task<void> refresh();
    // Refreshes unless the visible account committed less than 15 minutes ago.
    QCoro::Task<void> refreshIfStale();
    // Forgets and deletes everything of the loaded, the identity's and the signed-in uid.
    QCoro::Task<void> purge();
    QCoro::Task<void> purgeForAccountDeletion(QString uid);
    QCoro::Task<void> resetUserData() override;
    // Every running step stops at its next check.
    void onClose() { ++generation_; }

    // The contexts shown and used, by name; empty when none are loaded.
    const QList<CompanyContext> &contexts() const { return contexts_; }
    // The contexts' ids while they belong to the current account; else empty.
    QStringList contextIds() const;
    std::optional<QString> currentOrgId() const;
    // Every context text and company passage when they fit `budget` tokens (see CompanyContextMaterial);
    // none without visible contexts, for a budget ≤ 0, or when the account or a refresh moved meanwhile.
    QCoro::Task<std::optional<CompanyContextMaterial>> wholeMaterial(QString instruction, qint64 budget);

signals:
    void contextsChanged();

private:
    using Stale = CompanyContextStale;
    class VectorSource;
    struct Staged {
        ContextAttachment attachment;
        qint64 base = 0;
        qint64 end = 0;
    };
    struct Turn;

    std::optional<OrgAccount> account() const;
    bool visible() const;
    std::function<bool()> currentTest(quint64 generation, OrgAccount account) const;
    void setContexts(QList<CompanyContext> contexts);
    // Waits for the earlier local writes; the turn ends when the returned handle goes.
    QCoro::Task<std::shared_ptr<Turn>> writeTurn();
    QCoro::Task<void> runRefresh(std::shared_ptr<AsyncEvent> previous, quint64 startGeneration, OrgAccount account, quint64 id);
    QCoro::Task<void> refreshSteps();
    QCoro::Task<void> pass(quint64 generation, OrgAccount account, std::vector<OrgContextRecord> *local, bool *retry);
    QCoro::Task<void> purgeUidNow(QString uid);
    QCoro::Task<void> purgeUids(QStringList uids);
    QCoro::Task<void> purgeEveryone();
    QList<CompanyContext> listing(const firebase::Map &response) const;
    // Removes the vector cursors of one uid, or of every uid; throws when a removal could not be written.
    void clearVectorCursors(const std::optional<QString> &uid);

    std::shared_ptr<Neighbours> neighbours_;
    std::unique_ptr<OrgContextStore> orgStore_;
    QList<CompanyContext> contexts_;
    std::optional<OrgAccount> loadedAccount_;
    std::optional<qint64> lastRefreshedAtMs_;
    quint64 generation_ = 0;
    std::shared_ptr<AsyncEvent> writeTail_;
    std::shared_ptr<AsyncEvent> inflight_;
    std::optional<OrgAccount> inflightAccount_;
    qint64 inflightGeneration_ = -1;
    quint64 inflightId_ = 0;
    std::unique_ptr<CompanyContextVectorImport> vectors_;
};
