// SessionHistoryController: sessions hidden because their cloud session is gone, and the start of
// background work once the user's regional cloud database is ready.
#include "features/history/session_history_controller.h"

#include "runtime/preferences_store.h"
#include "runtime/task_helpers.h"
#include "features/chat/ports.h"
#include "runtime/logger.h"
#include "core/session/session_helpers.h"

#include <SQLiteCpp/SQLiteCpp.h>

namespace {
using session_helpers::field;
using session_helpers::textOf;

// A null id becomes "none" instead of empty text, so a session that was never in the cloud reaches
// the suppression check as having no cloud id at all.
std::optional<QString> cloudIdOf(const SessionMap &session) {
    const auto &id = field(session, "firestore_id");
    if (id.is_null()) return std::nullopt;
    return textOf(id);
}
}  // namespace

// The store's side of its list membership: the account and switch it was given, and its own rows.
class SessionHistoryController::MembershipSources final : public SessionListMembershipReconciler::Sources {
public:
    // The account and the switch are copied out of the store as shared pointers, so the queries
    // that need only them still work when the store has gone. Whatever needs the store itself goes
    // through self_, which turns null by then.
    explicit MembershipSources(SessionHistoryController *store)
        : self_(store), account_(store->options_.cloud.account), cloudSync_(store->options_.cloud.cloudSync) {}

    firebase::Firestore *cloud() override { return account_->regionalDatabase(); }
    QString currentUid() const override { return account_->currentUid(); }
    bool regionReadyFor(const QString &uid) const override { return account_->regionalDatabaseReadyFor(uid); }
    // A switch that is not registered counts as off, and its enabled state is then not asked.
    bool cloudSyncOn() const override { return cloudSync_->isRegistered() && cloudSync_->isEnabled(); }
    bool deviceRecording() const override { return self_ && self_->isDeviceCurrentlyRecording(); }
    std::vector<SessionListMembershipReconciler::LocalRow> localRows(const QString &uid) override {
        std::vector<SessionListMembershipReconciler::LocalRow> rows;
        // Throws instead of returning an empty list, because an empty list would say that the user
        // has no local sessions.
        if (!self_ || !self_->databaseReady_) throw std::runtime_error("Session database is not open");
        SQLite::Statement q(self_->database(),
                            "SELECT firestore_id, restored_without_deletion_check, cloud_upload_allowed FROM sessions WHERE user_id = ?");
        q.bind(1, uid.toStdString());
        while (q.executeStep()) {
            SessionListMembershipReconciler::LocalRow row;
            if (!q.getColumn(0).isNull()) row.firestoreId = QString::fromStdString(q.getColumn(0).getString());
            row.restoredWithoutDeletionCheck = !q.getColumn(1).isNull() && q.getColumn(1).getInt64() == 1;
            // Only a stored 0 marks a row as kept on the device. NULL and 1 both give false, so a
            // row whose upload is still undecided is not taken for a device-only one.
            row.keptOnDevice = !q.getColumn(2).isNull() && q.getColumn(2).getInt64() == 0;
            rows.push_back(std::move(row));
        }
        return rows;
    }
    PreferencesStore *preferences() override { return &PreferencesStore::instance(); }

private:
    QPointer<SessionHistoryController> self_;
    std::shared_ptr<SessionHistoryAccount> account_;
    std::shared_ptr<SessionHistoryCloudSyncSwitch> cloudSync_;
};

// Builds the reconciler on first use. The methods below read the instance directly and do not
// build it: until this has been called once, isSuppressedRow answers false and
// applySessionListSuppression does nothing.
SessionListMembershipReconciler &SessionHistoryController::sessionListMembership() {
    if (!sessionListMembershipInstance_)
        sessionListMembershipInstance_ = std::make_shared<SessionListMembershipReconciler>(std::make_shared<MembershipSources>(this));
    return *sessionListMembershipInstance_;
}

// Takes suppressed sessions out of the list first, then out of the selection and the current
// session, and only then signals the change. The local shared pointer keeps the reconciler alive
// over the wait, even if the store is destroyed meanwhile.
QCoro::Task<void> SessionHistoryController::applySessionListSuppression() {
    QPointer self(this);
    auto membership = sessionListMembershipInstance_;
    if (!membership) co_return;
    auto removing = mutateSessions(
        [membership](SessionList &list, AccountGuard::Ticket) -> QCoro::Task<void> {
            list.erase(std::remove_if(list.begin(), list.end(),
                                      [&](const SessionListRow &s) { return membership->isSuppressed(cloudIdOf(s.pick({"firestore_id"}))); }),
                       list.end());
            co_return;
        },
        QStringLiteral("_applySessionListSuppression"));
    co_await std::move(removing);
    // The store may have gone during the wait, so no member may be touched before this check.
    if (!self) co_return;
    if (selectedSession_ && membership->isSuppressed(cloudIdOf(*selectedSession_))) selectedSession_.reset();
    if (const std::optional<SessionMap> &current = currentRecord_->session(); current && membership->isSuppressed(cloudIdOf(*current)))
        setCurrentSession(std::nullopt);
    emit sessionsChanged();
    expandMostRecentDate();
}

bool SessionHistoryController::isSuppressedRow(const SessionMap &session) const {
    return sessionListMembershipInstance_ && sessionListMembershipInstance_->isSuppressed(cloudIdOf(session));
}

// Does nothing while nobody is signed in. The user id is read once, so the upload decisions and
// the backfill start for the same account.
void SessionHistoryController::onRegionalServiceReady() {
    const QString uid = currentUid();
    if (uid.isEmpty()) return;
    startChatSweep();
    startLegacyUploadDecisions(uid);
    startSessionHistoryBackfill(uid);
}

void SessionHistoryController::startChatSweep() {
    fireAndForget(session_chat::startSweep(), QStringLiteral("Chat sweep failed"), FailureLogLevel::Warning);
}

// Not awaited: a failure is only logged as a warning with the user id and does not hold up the
// backfill started after it.
void SessionHistoryController::startLegacyUploadDecisions(const QString &uid) {
    fireAndForget(uploadEligibility_->resolveLegacy(uid), "Could not resolve legacy Session upload decisions user_id=" + uid,
                  FailureLogLevel::Warning);
}
