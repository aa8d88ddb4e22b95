/*
 * Reads the signed-in account's settings into memory, shows them through `settingsChanged`, and
 * writes each change back to the profile document. A load fills the members in stages: the local
 * preference mirror first, then the document from the cache or, failing that, the server. Since
 * the account can change or the controller can go during a wait, the load and the AI choice carry
 * a generation number that is checked again before their results are kept. Writes pass through
 * `trackWrite`, whose counter lets `resetUserData` wait for them before it clears the members.
 * While an account deletion blocks writes, the switches and the recap e-mail return silently,
 * whereas the AI choice throws.
 */
#include "features/accounts/account_settings_controller.h"

#include "firebase/auth.h"
#include "firebase/firebase_app.h"
#include "firebase/firestore.h"
#include "runtime/preferences_store.h"
#include "runtime/signal_wait.h"
#include "runtime/task_helpers.h"
#include "runtime/logger.h"
#include "ui/theme/toast_service.h"

#include <QRegularExpression>
#include <QSet>


namespace {

// Bounds only the server read in `loadUserData`, which runs after the cache read has thrown;
// without it an offline start could leave the load waiting.
constexpr auto kServerReadLimit = std::chrono::seconds(5);

void info(const QString &m) { logger().i("[AccountSettings] " + m); }
void warn(const QString &m) { logger().w("[AccountSettings] " + m); }

void toastError(const QString &title, const QString &text) { (void)ToastService::showError(title, {.description = text}); }

}  // namespace

AccountSettingsController::AccountSettingsController(std::unique_ptr<AccountSettingsServices> services,
                                                     firebase::Firestore *database, QObject *parent)
    : QObject(parent), services_(std::move(services)), database_(database) {
    // Checked in debug builds only; the methods below use `services_` without testing it, so a
    // null one must never be passed.
    Q_ASSERT(services_);
}

AccountSettingsController::~AccountSettingsController() = default;

// One key for each account, so a choice stored for one user is not read for the next on the same
// device: uid "u1" gives "ai_cloud_processing_enabled_u1".
QString AccountSettingsController::mirrorKeyFor(const QString &uid) { return QStringLiteral("ai_cloud_processing_enabled_") + uid; }

// Asked for again at each use and not stored, because the regional database belongs to the account
// signed in at that moment. Without an injected database, `loadUserData` and
// `setAiCloudProcessingForAccount` first check that the regional accessor is set for their uid.
firebase::Firestore &AccountSettingsController::database() const {
    return database_ ? *database_ : services_->accountDatabase()->database();
}

// Empty both when there is no Firebase app and when nobody is signed in; callers treat the two
// alike.
QString AccountSettingsController::signedInUid() const {
    firebase::FirebaseApp *app = firebase::FirebaseApp::instance();
    return app ? app->auth().currentUid() : QString();
}

void AccountSettingsController::onInit() {
    fireAndForget(loadUserData(), QStringLiteral("[AccountSettings] Loading the account settings failed"), FailureLogLevel::Warning);
}

// Raising both counters makes suspended loads and AI writes find themselves out of date when they
// resume. A document write already under way is not cancelled; only its effect on the local copies
// is dropped.
void AccountSettingsController::onClose() {
    ++loadGeneration_;
    ++aiGeneration_;
    aiForAccount_.reset();
    closed_ = true;
}

// Completes the load that `loadUserData` broke off because the regional accessor was not yet set
// for this uid. It starts a whole new load, which also outdates an earlier one still waiting.
void AccountSettingsController::onRegionalServiceReady() {
    if (signedInUid().isEmpty() || closed_) return;
    info(QStringLiteral("AccountSettingsController: regional service ready, loading user data"));
    fireAndForget(loadUserData(), QStringLiteral("[AccountSettings] Loading the account settings failed"), FailureLogLevel::Warning);
}

void AccountSettingsController::setRecapEmail(const QString &text) {
    // Equal text returns before the signal, so a text field bound both ways does not set off an
    // endless round of updates. The text stays in memory until `saveRecapEmail` writes it.
    if (recapEmail_ == text) return;
    recapEmail_ = text;
    emit settingsChanged();
}

QCoro::Task<void> AccountSettingsController::loadUserData() {
    // The newest load wins: if load 1 is waiting when load 2 starts, the counter is 2, and load 1
    // discards its result on waking.
    const quint64 generation = ++loadGeneration_;
    // Also outdates an AI choice still being written: its document write may succeed, but its
    // caller gets AiProcessingRefused and this load decides what is shown.
    ++aiGeneration_;
    firebase::FirebaseApp *app = firebase::FirebaseApp::instance();
    const auto user = app ? app->auth().currentUser() : std::nullopt;
    // Another account's permission is dropped before the first wait, so nobody can read it under
    // the new user; the same account keeps its permission during a reload.
    if (aiForAccount_ && (!user || aiForAccount_->uid != user->uid)) aiForAccount_.reset();
    if (!user) co_return;
    const QString uid = user->uid;
    QPointer<AccountSettingsController> self(this);
    // `self` is tested first, since after a wait the controller may no longer exist and the other
    // tests read its members.
    auto current = [self, uid, generation] {
        return self && !self->closed_ && self->signedInUid() == uid && self->loadGeneration_ == generation;
    };
    const std::optional<bool> mirror = PreferencesStore::instance().getBool(mirrorKeyFor(uid));
    if (!current()) co_return;
    // Without a mirror the switch shows true, but `aiForAccount_` is not set from that default.
    // Readers of the permission can so tell a stored choice from an assumed one.
    aiCloudProcessing_ = mirror.value_or(true);
    if (mirror) aiForAccount_ = AiProcessingForAccount{*mirror, uid};
    name_ = user->displayName;
    email_ = user->email;
    emit settingsChanged();
    // An injected database skips this check. Otherwise the name, e-mail and mirror are already
    // shown, and the rest waits for `onRegionalServiceReady`.
    if (!database_ && services_->accountDatabase()->regionalUid() != uid) {
        info(QStringLiteral("AccountSettingsController: deferring loadUserData until regional service ready"));
        co_return;
    }
    firebase::DocumentReference ref = database().doc(QStringLiteral("users/") + uid);
    std::optional<firebase::DocumentSnapshot> snapshot;
    try {
        // A failed cache read is swallowed and leaves `snapshot` empty, which is what sends the
        // load to the server below.
        snapshot = co_await ref.get(firebase::Source::Cache);
    } catch (const std::exception &) {
    }
    if (!snapshot) {
        try {
            QCoro::Task<firebase::DocumentSnapshot> read = withTimeout(ref.get(firebase::Source::Server), kServerReadLimit);
            snapshot = co_await std::move(read);
        } catch (const std::exception &) {
            if (self) warn(QStringLiteral("Account settings fetch failed (offline or timeout)"));
            // Offline is an expected outcome, so the load ends without an exception and the values
            // shown from the mirror stay.
            co_return;
        }
    }
    // A closed or destroyed controller ends silently; only a changed user or a newer load is
    // logged as stale.
    if (!self || self->closed_) co_return;
    if (!current()) {
        warn(QStringLiteral("User changed during loadUserData, discarding stale data"));
        co_return;
    }
    if (!snapshot->exists()) {
        // An account without a document counts as allowing AI processing, the same default as for
        // a missing field below. The permission is recorded, but no mirror is written.
        aiCloudProcessing_ = true;
        aiForAccount_ = AiProcessingForAccount{true, uid};
        emit settingsChanged();
        co_return;
    }
    const firebase::Map &data = snapshot->data();
    // A missing or null field takes its fallback. A value of another type throws instead of
    // passing for a default, so the load fails and `fireAndForget` logs it when the load was
    // started from `onInit` or `onRegionalServiceReady`.
    auto flag = [&data](const char *field, bool fallback) {
        const firebase::Value value = data.value(QString::fromLatin1(field));
        if (value.isNull()) return fallback;
        if (value.type() != firebase::ValueType::Boolean)
            throw std::runtime_error(std::string("Account setting of the wrong type: ") + field);
        return value.toBool();
    };
    autoRecap_ = flag("autoRecapEnabled", false);
    autoMinutes_ = flag("autoMinutesEnabled", false);
    detailedNotes_ = flag("detailedNotesEmail", false);
    removeBranding_ = flag("removeRecapBranding", false);
    iCloudAudioSync_ = flag("iCloudAudioSyncEnabled", false);
    aiCloudProcessing_ = flag("aiCloudProcessingEnabled", true);
    const firebase::Value recap = data.value(QStringLiteral("recapEmail"));
    // A recap address that is missing, empty or not a string falls back to the sign-in e-mail, so
    // the field suggests an address before one was ever saved.
    recapEmail_ = recap.isString() && !recap.toString().isEmpty() ? recap.toString() : user->email;
    aiForAccount_ = AiProcessingForAccount{aiCloudProcessing_, uid};
    // Lets the next load show the choice before the document is read. A refused write is only
    // logged, because the document remains the source.
    if (!PreferencesStore::instance().setBool(mirrorKeyFor(uid), aiCloudProcessing_))
        warn(QStringLiteral("Failed to write AI cloud processing preference mirror: the preference store refused the write"));
    emit settingsChanged();
}

// Counts a write from before its first wait until it ends, whether it succeeds or fails. With two
// running, the first to end takes the counter from 2 to 1 silently, and the second reaches 0 and
// emits `writesIdle`.
QCoro::Task<void> AccountSettingsController::trackWrite(QCoro::Task<void> write) {
    ++runningWrites_;
    QPointer<AccountSettingsController> self(this);
    std::exception_ptr failure;
    try {
        co_await std::move(write);
    } catch (...) {
        failure = std::current_exception();
    }
    // The counter drops before the failure is passed on; otherwise one failed write would leave
    // `drainDirectSettingsWrites` waiting forever.
    if (self && --self->runningWrites_ == 0) emit self->writesIdle();
    if (failure) std::rethrow_exception(failure);
}

QCoro::Task<void> AccountSettingsController::drainDirectSettingsWrites() {
    // The loop checks the counter again after each signal, as a new write may have begun
    // meanwhile. With no write running it returns at once, and a destroyed controller ends it
    // through `self`.
    QPointer<AccountSettingsController> self(this);
    while (self && self->runningWrites_ > 0) co_await signalOrDestroyed(self.data(), &AccountSettingsController::writesIdle);
}

QCoro::Task<void> AccountSettingsController::writeField(QString field, bool value) {
    firebase::Map fields;
    fields.set(field, firebase::Value(value));
    // Firestore's `update` changes just the named field and fails when the document does not
    // exist, so a switch never creates a profile.
    firebase::DocumentReference ref = database().doc(QStringLiteral("users/") + signedInUid());
    QCoro::Task<void> write = trackWrite(ref.update(std::move(fields)));
    co_await std::move(write);
}

QCoro::Task<void> AccountSettingsController::toggle(bool AccountSettingsController::*member, QString field, bool value,
                                                    QString success, QString errorLog, QString errorText, bool rethrow) {
    if (writesBlocked() || signedInUid().isEmpty()) co_return;
    QPointer<AccountSettingsController> self(this);
    // Taken before the new value is shown, for the way back: a switch going from false to true
    // whose write fails returns to false.
    const bool saved = this->*member;
    this->*member = value;
    emit settingsChanged();
    std::exception_ptr failure;
    try {
        co_await writeField(field, value);
    } catch (...) {
        // Held until after the catch so that the switch is put back first, whether the failure is
        // then rethrown or shown as a toast.
        failure = std::current_exception();
    }
    if (!self) co_return;
    if (!failure) {
        ToastService::showSuccess(QStringLiteral("Success"), {.description = success});
        co_return;
    }
    // The switch shows what is stored, not the value that failed to save.
    this->*member = saved;
    emit settingsChanged();
    // Callers that pass `rethrow` leave the log and toast texts empty, as neither is reached;
    // reporting the failure is then up to whoever awaits the switch.
    if (rethrow) std::rethrow_exception(failure);
    logger().e("[AccountSettings] " + errorLog, LogError(QString(), exceptionText(failure)));
    toastError(QStringLiteral("Error"), errorText);
}

QCoro::Task<void> AccountSettingsController::toggleAutoRecap(bool value) {
    // Signed out, this switch still changes in memory, with no write and no toast, while the other
    // switches ignore the change. During a deletion it falls through to `toggle`, which refuses
    // it.
    if (signedInUid().isEmpty() && !writesBlocked()) {
        autoRecap_ = value;
        emit settingsChanged();
        co_return;
    }
    QCoro::Task<void> toggling = toggle(&AccountSettingsController::autoRecap_, QStringLiteral("autoRecapEnabled"), value,
                    QStringLiteral("Auto recap setting updated"), {}, {}, true);
    co_await std::move(toggling);
}

QCoro::Task<void> AccountSettingsController::toggleAutoMinutes(bool value) {
    QCoro::Task<void> toggling = toggle(&AccountSettingsController::autoMinutes_, QStringLiteral("autoMinutesEnabled"), value,
                    QStringLiteral("Auto meeting minutes setting updated"), QStringLiteral("Error updating auto minutes setting"),
                    QStringLiteral("Failed to update setting. Please try again."), false);
    co_await std::move(toggling);
}

QCoro::Task<void> AccountSettingsController::toggleDetailedNotesEmail(bool value) {
    QCoro::Task<void> toggling = toggle(&AccountSettingsController::detailedNotes_, QStringLiteral("detailedNotesEmail"), value,
                    QStringLiteral("Detailed notes email setting updated"),
                    QStringLiteral("Error updating detailed notes email setting"),
                    QStringLiteral("Failed to update setting. Please try again."), false);
    co_await std::move(toggling);
}

QCoro::Task<void> AccountSettingsController::toggleRemoveRecapBranding(bool value) {
    QCoro::Task<void> toggling = toggle(&AccountSettingsController::removeBranding_, QStringLiteral("removeRecapBranding"), value,
                    QStringLiteral("Email branding preference updated"), QStringLiteral("Error updating recap branding setting"),
                    QStringLiteral("Failed to update branding setting"), false);
    co_await std::move(toggling);
}

QCoro::Task<void> AccountSettingsController::toggleICloudAudioSync(bool value) {
    QCoro::Task<void> toggling = toggle(&AccountSettingsController::iCloudAudioSync_, QStringLiteral("iCloudAudioSyncEnabled"), value,
                    QStringLiteral("iCloud audio sync setting updated"), {}, {}, true);
    co_await std::move(toggling);
}

// The checks run in order and the first that fails gives the message: none entered, more than ten,
// malformed, repeated. Eleven entries are therefore reported as too many even when some are
// repeated or malformed.
AccountSettingsController::EmailValidation AccountSettingsController::validateEmailAddresses(const QString &text) {
    static const QRegularExpression pattern(QStringLiteral(R"(^[a-zA-Z0-9._%+-]+@[a-zA-Z0-9.-]+\.[a-zA-Z]{2,}$)"));
    QStringList emails;
    for (const QString &part : text.split(u','))
        if (const QString t = part.trimmed(); !t.isEmpty()) emails << t;
    if (emails.isEmpty()) return {false, {}, QStringLiteral("Please enter at least one email address")};
    if (emails.size() > 10) return {false, {}, QStringLiteral("Maximum 10 email addresses allowed")};
    QStringList invalid;
    for (const QString &e : emails)
        if (!pattern.match(e).hasMatch()) invalid << e;
    if (!invalid.isEmpty())
        return {false, {},
                QStringLiteral("Invalid email ") + (invalid.size() == 1 ? "address is" : "addresses are") + ": " + invalid.join(", ")};
    // Compared in lower case: one address typed twice with different capitals and an empty part
    // between gives three parts, two kept entries and a set of one, so it is refused. The returned
    // list keeps the case as typed.
    QSet<QString> seen;
    for (const QString &e : emails) seen.insert(e.toLower());
    if (seen.size() != emails.size()) return {false, {}, QStringLiteral("Duplicate email addresses found")};
    return {true, emails, {}};
}

QCoro::Task<void> AccountSettingsController::saveRecapEmail() {
    if (writesBlocked() || signedInUid().isEmpty()) co_return;
    const QString text = recapEmail_.trimmed();
    if (text.isEmpty()) {
        toastError(QStringLiteral("Error"), QStringLiteral("Please enter at least one email address"));
        co_return;
    }
    const EmailValidation validation = validateEmailAddresses(text);
    if (!validation.isValid) {
        toastError(QStringLiteral("Error"), validation.error.isEmpty() ? QStringLiteral("Please enter valid email addresses") : validation.error);
        co_return;
    }
    firebase::Map fields;
    // Stored in one uniform form, trimmed and joined by a comma and a space, whatever spacing or
    // empty parts were typed.
    fields.set(QStringLiteral("recapEmail"), firebase::Value(validation.emails.join(QStringLiteral(", "))));
    firebase::DocumentReference ref = database().doc(QStringLiteral("users/") + signedInUid());
    QCoro::Task<void> write = trackWrite(ref.update(std::move(fields)));
    // A failed write is not caught here and reaches the caller without a toast. After this wait
    // only local values are used, so the controller need not exist any more.
    co_await std::move(write);
    ToastService::showSuccess(QStringLiteral("Success"),
                              {.description = QStringLiteral("Recap email ") + (validation.emails.size() == 1 ? "address" : "addresses") +
                                              " updated"});
}

QCoro::Task<void> AccountSettingsController::setAiCloudProcessingForAccount(QString uid, bool enabled) {
    // Throws where the switches return silently, so the caller cannot take a refused choice for a
    // stored one. The uid must be the signed-in one, which keeps a choice made for one account out
    // of another's document.
    if (closed_ || writesBlocked() || uid.isEmpty() || signedInUid() != uid)
        throw AiProcessingRefused("AI processing account is unavailable");
    // Without an injected database, both a known region and a matching uid are required, so the
    // choice is not written through an accessor still set for another account.
    if (!database_ && (!services_->accountDatabase()->regionalRegion() || services_->accountDatabase()->regionalUid() != uid))
        throw AiProcessingRefused("AI processing account region is unresolved");
    // With two quick calls numbered 1 and 2, the first finds 2 when its write ends and throws,
    // although the document took its value; only the second updates the switch and the mirror.
    const quint64 generation = ++aiGeneration_;
    QPointer<AccountSettingsController> self(this);
    firebase::Map fields;
    fields.set(QStringLiteral("aiCloudProcessingEnabled"), firebase::Value(enabled));
    firebase::DocumentReference ref = database().doc(QStringLiteral("users/") + uid);
    QCoro::Task<void> write = trackWrite(ref.update(std::move(fields)));
    co_await std::move(write);
    // Only a write that is still the latest for the same, open account updates the local copies.
    if (!self || self->closed_ || self->signedInUid() != uid || self->aiGeneration_ != generation)
        throw AiProcessingRefused("AI processing account changed");
    // Unlike in `toggle`, the new value is shown only now, after the document accepted it, so a
    // failure needs no way back.
    aiCloudProcessing_ = enabled;
    aiForAccount_ = AiProcessingForAccount{enabled, uid};
    emit settingsChanged();
    if (!PreferencesStore::instance().setBool(mirrorKeyFor(uid), enabled))
        warn(QStringLiteral("Failed to write AI cloud processing preference mirror: the preference store refused the write"));
}

QCoro::Task<void> AccountSettingsController::signOut() {
    if (isRecording()) {
        ToastService::showWarning(QStringLiteral("Cannot sign out"), {.description = QStringLiteral("Please stop the recording first.")});
        co_return;
    }
    co_await services_->logOut();
}

// The cloud call comes first and the local sign-out last: when the call fails, this device stays
// signed in and the user can try again.
QCoro::Task<void> AccountSettingsController::signOutAllDevices() {
    if (isRecording()) {
        ToastService::showWarning(QStringLiteral("Cannot sign out"), {.description = QStringLiteral("Please stop the recording first.")});
        co_return;
    }
    QPointer<AccountSettingsController> self(this);
    bool failed = false;
    try {
        QCoro::Task<firebase::Map> call = services_->callables().call(QStringLiteral("signOutAllDevices"), {});
        co_await std::move(call);
    } catch (const std::exception &e) {
        logger().e("[AccountSettings] signOutAllDevices: callable failed", e);
        failed = true;
    }
    if (failed) {
        toastError(QStringLiteral("Sign out failed"), QStringLiteral("We couldn't sign you out of all devices. Please try again."));
        co_return;
    }
    // The controller may have gone during the cloud call, and the local sign-out needs its
    // services.
    if (!self) co_return;
    co_await self->services_->logOut();
}

// For callers that cannot await, such as QML: a failure of the sign-out is logged here and goes no
// further.
void AccountSettingsController::requestSignOut() {
    fireAndForget(signOut(), QStringLiteral("[AccountSettings] Sign-out failed"));
}

void AccountSettingsController::requestSignOutAllDevices() {
    fireAndForget(signOutAllDevices(), QStringLiteral("[AccountSettings] Sign-out of all devices failed"));
}

QCoro::Task<void> AccountSettingsController::resetUserData() {
    // Raised before the wait below, so a load that resumes during it cannot fill in the old
    // account's values again.
    ++loadGeneration_;
    ++aiGeneration_;
    aiForAccount_.reset();
    QPointer<AccountSettingsController> self(this);
    try {
        // The members are cleared only after the running writes ended. The two deletion flags keep
        // their values until then too, so a deletion goes on blocking new switch writes during the
        // wait.
        co_await drainDirectSettingsWrites();
    } catch (const std::exception &) {
    }
    if (!self) co_return;
    serverDeletionStarted_ = false;
    deletionUid_.clear();
    confirmationUid_.clear();
    name_.clear();
    email_.clear();
    recapEmail_.clear();
    nameError_.clear();
    saving_ = false;
    autoRecap_ = autoMinutes_ = detailedNotes_ = removeBranding_ = iCloudAudioSync_ = false;
    // Back to the initial value of the switch, while `aiForAccount_` stays empty: no permission is
    // on record until the next account's load.
    aiCloudProcessing_ = true;
    deleting_ = false;
    emit settingsChanged();
    // A second signal is needed because `isDeletingAccount` notifies through `deletionChanged`,
    // not through `settingsChanged`.
    emit deletionChanged();
}
