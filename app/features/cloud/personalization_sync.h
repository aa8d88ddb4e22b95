#pragma once

#include "runtime/registered_service.h"
#include "runtime/shared_task.h"
#include "runtime/user_data_resettable.h"
#include "features/cloud/personalization_store.h"

#include <firebase/firestore.h>

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

// The state of a context's deletion marker `users/{uid}/attachments/context_{id}`.
enum class ContextMarkerState { Absent, Valid, Invalid };
ContextMarkerState contextMarkerState(const QString &contextId, const std::optional<firebase::Map> &data);

// Whether a cloud payload decodes as the kind's object (the owners' decoders' rules); a warning
// names a record that does not.
bool personalizationPayloadDecodes(PersonalizationKind kind, const firebase::Map &payload, QString *error = nullptr);

// Mirrors the signed-in account's personalization records to its regional cloud database and
// back while cloud sync is on: dirty rows are written one by one (the flag cleared by compare-and-
// set), and five listeners merge the cloud's full view of each kind into the store. With sync off
// for a personal account it only recovers, once per kind, records stranded in the cloud.
class PersonalizationSync : public QObject, public RegisteredService, public UserDataResettable {
    Q_OBJECT
public:
    struct Hydration {
        bool enabled = false;
        std::optional<bool> isOrgAccount;
    };
    using HydrationSource = std::function<QCoro::Task<Hydration>()>;
    using SyncOffCheck = std::function<std::optional<bool>(std::optional<bool> isOrgAccount, bool enabledForTeam)>;
    // Whether an account deletion is under way: stranded-data recovery stays off while one runs.
    class AccountDeletion {
    public:
        virtual ~AccountDeletion() = default;
        virtual bool inProgress() const = 0;
    };

    // Over `store` and the process's signed-in account; sync is on as the hydration source says
    // (start-up gives the cloud sync switch's). `deletion` is required.
    PersonalizationSync(PersonalizationStore *store, HydrationSource hydration, std::shared_ptr<const AccountDeletion> deletion,
                        QObject *parent = nullptr);
    ~PersonalizationSync() override;

    QCoro::Task<void> startIfEnabled();
    QCoro::Task<void> start(QString uid);
    QCoro::Task<void> stop();
    QCoro::Task<void> recoverStrandedIfNeeded(QString uid);
    QCoro::Task<void> resetUserData() override;
    void onInit() override;
    void onClose() override;

    bool isRunning() const { return running_; }
    int cloudListenerCount() const { return cloudListenerCount_; }
    // The synchronous sync-off test of recovery; by default the cloud sync switch's.
    void setSyncOffCheck(SyncOffCheck check) { syncOffCheck_ = std::move(check); }

    static constexpr int kMarkerReadLimitMs = 10'000;

signals:
    // A drain pass ended (tests and diagnostics).
    void drainFinished();

private:
    struct Drain;
    PersonalizationStore &store();
    static QString signedInUid();
    static bool regionalReadyFor(const QString &uid);
    bool isCurrent(quint64 generation, const QString &uid) const { return generation_ == generation && uid_ == uid; }

    QCoro::Task<void> runStart(QString uid);
    void installListeners(quint64 generation, QString uid);
    void runListener(QCoro::Task<void> task);
    QCoro::Task<void> handleQuery(quint64 generation, QString uid, PersonalizationKind kind, firebase::QuerySnapshot snapshot);
    QCoro::Task<void> handleVocabulary(quint64 generation, QString uid, firebase::DocumentSnapshot snapshot);
    void logListenerError(const firebase::FirestoreException &error);
    QCoro::Task<void> requestDrain(quint64 generation, QString uid);
    QCoro::Task<void> drainPasses(quint64 generation, QString uid);
    QCoro::Task<void> writeRow(QString uid, PersonalizationRecord row, bool withMarker);
    QCoro::Task<ContextMarkerState> readContextMarker(QString uid, QString contextId);
    QCoro::Task<void> beginRecovery(QString uid);
    QCoro::Task<void> recoverStranded(quint64 token, QString uid);
    QCoro::Task<void> recoverAfter(SharedTask<void> previous, QString uid);
    bool canRecover(const QString &uid, std::optional<quint64> token, bool useSyncOffCheck) const;
    QCoro::Task<void> restart();

    QPointer<PersonalizationStore> store_;
    HydrationSource hydration_;
    SyncOffCheck syncOffCheck_;
    std::shared_ptr<const AccountDeletion> deletion_;

    bool running_ = false;
    quint64 generation_ = 0;
    std::optional<QString> uid_;
    SharedTask<void> startTask_;
    std::optional<QString> startUid_;
    bool draining_ = false;
    bool drainAgain_ = false;
    std::shared_ptr<AsyncEvent> drainDone_;
    std::vector<firebase::ListenerRegistration> cloudSubscriptions_;
    int cloudListenerCount_ = 0;
    std::vector<QMetaObject::Connection> localSubscriptions_;
    std::vector<SharedTask<void>> listenerTasks_;
    SharedTask<void> recoveryTask_;
    std::optional<QString> recoveryUid_;
    bool cloudSyncEnabled_ = false;
    std::optional<bool> isOrgAccount_;
    std::optional<QString> restartedForUid_;
};
