// Account deletion against the loopback cloud: the whole run to the welcome screen, the failures
// before the cloud began (writers restored, nothing erased), after it (nothing restored), the
// recent-sign-in demand with the password dialog, and an account switch during the run.
#include "features/accounts/account_settings_controller.h"
#include "features/attachments/app_services.h"
#include "features/attachments/attachment_run_state.h"
#include "features/attachments/attachment_service.h"

#include "account_deletion_steps_twin.h"
#include "account_settings_services_twin.h"
#include "cloud_fixture.h"
#include "runtime/service_registry.h"
#include "runtime/preferences_store.h"
#include "runtime/secure_storage.h"
#include "runtime/task_helpers.h"
#include "features/cloud/firestore_service.h"
#include "features/cloud/regional_firestore_service.h"
#include "features/accounts/app_navigator.h"
#include "runtime/logger.h"
#include "ui/theme/toast_service.h"
#include "support/attachment_service_twin.h"

#include <qcoro/qcorosignal.h>

using namespace firebase;
using firebase::fake::CallableReply;
using firebase::testing::CloudFixture;
using Outcome = AccountSettingsController::ReauthenticationOutcome;

namespace {

// Runs the real controller against the fake cloud with scripted local steps. The tests read the
// outcome from three places: steps_ for the order of local work, toasts_ for what the user was
// told, and cloud_ for what is left of the account.
class AccountsDeletion : public CloudFixture {
protected:
    void SetUp() override {
        CloudFixture::SetUp();
        // The process-wide instances set from here on point at members of this fixture, so
        // TearDown has to clear them before the members go.
        prefs_ = std::make_unique<PreferencesStore>(prefsDir_.filePath("prefs.json"));
        PreferencesStore::setInstance(prefs_.get());
        cloud_.installDevelopmentFunctions();
        app_ = client("a");
        FirebaseApp::setInstance(app_.get());
        RegionalFirestoreService::setApp(app_.get());
        AppNavigator::instance().reset();
        AppNavigator::instance().setReady(true);
        AppNavigator::instance().replaceAll(QString::fromLatin1(AppNavigator::kDashboard));
        ToastOverlay::setCurrent(&overlay_);
        ToastService::dismissAll();
        // Toasts are copied as they appear, so a test can still find one that has since left the
        // overlay. Leftovers were dismissed before this connection and are not recorded. An entry
        // reads "title | description".
        QObject::connect(&overlay_, &QAbstractItemModel::rowsInserted, &overlay_, [this](const QModelIndex &, int first, int last) {
            for (int row = first; row <= last; ++row) {
                const QModelIndex index = overlay_.index(row);
                toasts_ << overlay_.data(index, ToastOverlay::TitleRole).toString() + " | " +
                               overlay_.data(index, ToastOverlay::DescriptionRole).toString();
            }
        });
        // The uid exists only from here on; the documents, the preference key and the scripted
        // steps below depend on it.
        uid_ = signIn(*app_, "ann@example.com");
        cloud_.putDocument("(default)", "users/" + uid_, Map{{"name", Value("Ann")}});
        cloud_.putDocument("(default)", "users/" + uid_ + "/sessions/s1", Map{{"title", Value("Standup")}});
        // neighbours_ is assigned nowhere else: make() fills it, and a test later changes the
        // controller's surroundings through it, for example by setting recording.
        controller_ = std::make_unique<AccountSettingsController>(AccountSettingsServicesTwin::make(neighbours_), &app_->firestore());
        // Replaces just the steps on this device. The erase and verification requests still go to
        // cloud_, where setFunction can change their answers.
        controller_->setDeletionSteps(scriptedSteps());
        (void)prefs_->setBool("ai_cloud_processing_enabled_" + uid_, true);
    }
    // The controller goes first because it was given a pointer to app_'s Firestore. The global
    // instances are then cleared while the objects they point to are still alive, so the next test
    // can't reach this one's members.
    void TearDown() override {
        controller_.reset();
        ServiceRegistry::instance().removeAll();
        RegionalFirestoreService::reset();
        FirestoreService::resetInstance();
        RegionalFirestoreService::setApp(nullptr);
        FirebaseApp::setInstance(nullptr);
        ToastService::dismissAll();
        ToastOverlay::setCurrent(nullptr);
        PreferencesStore::setInstance(nullptr);
        AppNavigator::instance().reset();
    }

    // Every writer step records its name; the local erasure removes this device's copy (a
    // preference stands for it) unless told to fail.
    AccountDeletionStepsTwin::Script scriptedSteps() {
        // attachmentsReady and resetAttachments stay unset, so a run that calls them leaves no
        // trace in steps_.
        AccountDeletionStepsTwin::Script s;
        // Builds a step that takes no arguments. The name is captured by value because the step
        // runs long after this function has returned.
        auto note = [this](QString name) {
            return [this, name]() -> QCoro::Task<void> {
                steps_ << name;
                co_return;
            };
        };
        // An enabled switch and a followed session give the controller something to bring back:
        // they are the source of "cloudSync on" and "realtime live-1" in the expected restores.
        s.cloudSyncEnabled = [] { return std::optional<bool>(true); };
        s.followedSessionId = [] { return std::optional<QString>(QStringLiteral("live-1")); };
        s.stopCalendar = note("stop calendar");
        s.startCalendar = note("calendar");
        s.forceStopRealtime = note("stop realtime");
        s.followSession = [this](QString id) -> QCoro::Task<void> {
            steps_ << "realtime " + id;
            co_return;
        };
        s.setCloudSync = [this](bool on) -> QCoro::Task<void> {
            steps_ << (on ? "cloudSync on" : "pause cloudSync");
            co_return;
        };
        s.stopAttachments = note("stop attachments");
        s.resumeAttachments = note("attachments");
        s.suspendPushToken = [this](QString) -> QCoro::Task<void> {
            steps_ << "suspend fcm";
            co_return;
        };
        s.resumePushToken = note("fcm");
        s.eraseLocalData = [this](QString uid) -> QCoro::Task<void> {
            // Recorded before the possible throw, so a failed erasure counts as attempted too.
            steps_ << "erase local";
            if (failLocalErasure_) throw std::runtime_error("disk full");
            (void)PreferencesStore::instance().remove("ai_cloud_processing_enabled_" + uid);
            co_return;
        };
        // Really signs out instead of just recording, since the account switch test expects no
        // signed-in user at the end.
        s.logOut = [this]() -> QCoro::Task<void> {
            steps_ << "log out";
            QCoro::Task<void> leaving = app_->auth().signOut();
            co_await std::move(leaving);
        };
        return s;
    }

    // A function of the development cloud replaced in both deployment regions.
    void setFunction(const QString &name, firebase::fake::FakeCloud::CallableHandler handler) {
        // The European deployment carries the suffix "EU", so "onUserDeleted" is also installed as
        // "onUserDeletedEU". Replacing both keeps a test independent of the region the client
        // picks.
        cloud_.setCallable("us-central1", name, handler);
        cloud_.setCallable("europe-west3", name + "EU", handler);
    }

    // Looks at whether the key is present, not at its value: a stored false would count as kept as
    // well.
    bool localDataKept() const { return PreferencesStore::instance().getBool("ai_cloud_processing_enabled_" + uid_).has_value(); }
    // Picks the restarting steps out of steps_ in the order they ran. Whole names are compared
    // because the stopping steps contain the same words: "stop calendar" must not count as
    // "calendar", and "stop realtime" doesn't start with "realtime ".
    QStringList restores() const {
        QStringList out;
        for (const QString &s : steps_)
            if (s == "calendar" || s.startsWith("realtime ") || s == "cloudSync on" || s == "fcm" || s == "attachments") out << s;
        return out;
    }

    QTemporaryDir prefsDir_;
    std::unique_ptr<PreferencesStore> prefs_;
    // Shared with the services the controller uses, so a change made here is seen by the
    // controller.
    std::shared_ptr<AccountSettingsServicesTwin::Log> neighbours_;
    std::unique_ptr<FirebaseApp> app_;
    QString uid_;
    ToastOverlay overlay_;
    QStringList toasts_;
    QStringList steps_;
    bool failLocalErasure_ = false;
    std::unique_ptr<AccountSettingsController> controller_;
};

// The reference run that the failure tests depart from: the cloud answers with its development
// functions and no local step fails.
TEST_F(AccountsDeletion, ACompleteRunErasesTheAccountSignsOutAndOpensTheWelcomeScreen) {
    cloud_.recordRequests();
    run(controller_->initiateAccountDeletion());

    QStringList calls;
    // Matching on part of the path also catches the "EU" names. The list keeps duplicates, so a
    // repeated request would fail the comparison below.
    for (const auto &r : cloud_.requests())
        if (r.path.contains("onUserDeleted") || r.path.contains("verifyUserTreeDeletion"))
            calls << (r.path.contains("onUserDeleted") ? "onUserDeleted" : "verifyUserTreeDeletion");
    EXPECT_EQ(calls, (QStringList{"onUserDeleted", "verifyUserTreeDeletion"}));
    // The whole list is compared, which also proves that no writer was restarted and that the log
    // out step was not used: here the sign-in ends with the deleted account.
    EXPECT_EQ(steps_, (QStringList{"stop calendar", "stop realtime", "pause cloudSync", "stop attachments", "suspend fcm", "erase local"}));
    EXPECT_FALSE(cloud_.userExists(uid_));
    EXPECT_FALSE(cloud_.document("(default)", "users/" + uid_));
    EXPECT_FALSE(cloud_.document("(default)", "users/" + uid_ + "/sessions/s1"));
    EXPECT_TRUE(app_->auth().currentUid().isEmpty());
    EXPECT_FALSE(localDataKept());
    EXPECT_EQ(AppNavigator::instance().currentRoute(), QString::fromLatin1(AppNavigator::kWelcome));
    EXPECT_TRUE(toasts_.contains("Account Deleted | Your account has been deleted.")) << toasts_.join("\n").toStdString();
    EXPECT_FALSE(controller_->isDeletingAccount());
    // The flag is true after an incomplete cloud erase, but a finished run has to clear it.
    EXPECT_FALSE(controller_->serverDeletionStarted());
    EXPECT_FALSE(controller_->deletionProgressVisible());
}

// Failures of the erase request: before the cloud began, every writer comes back in order and
// nothing of the account is touched here or there; once it may have begun, nothing comes back.
TEST_F(AccountsDeletion, AFailedEraseRestoresWritersOnlyWhenTheCloudHadNotBegun) {
    // restored drives two expectations: the list of restarted writers and, negated,
    // serverDeletionStarted.
    struct Case {
        const char *name;
        CallableReply reply;
        bool restored;
        const char *toast;
    };
    // The order matters because both cases run on one controller. The refusal must come first,
    // while no erase has begun; the server error then leaves serverDeletionStarted set, which the
    // settings write after the loop relies on. FAILED_PRECONDITION is a definite refusal, whereas
    // INTERNAL leaves open how far the cloud got.
    const Case cases[] = {
        {"team owner", CallableReply::error("FAILED_PRECONDITION", "Transfer ownership of your Team before deleting your account."), true,
         "Account not deleted | This account owns a Rozi Team. Delete the organization in the Team admin first, or contact Rozi support."},
        {"server error", CallableReply::error("INTERNAL", "boom"), false,
         "Account Deletion Incomplete | Account deletion did not finish. Please retry; your account remains signed in until deletion is "
         "verified."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Both logs are emptied so that the second case can't pass on the steps or toasts of the
        // first.
        steps_.clear();
        toasts_.clear();
        // Copied so that the handler, which stays installed after this iteration, owns its reply.
        const CallableReply reply = c.reply;
        setFunction("onUserDeleted", [reply](const auto &) { return reply; });
        run(controller_->initiateAccountDeletion());
        EXPECT_EQ(restores(), c.restored ? QStringList({"calendar", "realtime live-1", "cloudSync on", "fcm", "attachments"}) : QStringList());
        EXPECT_EQ(app_->auth().currentUid(), uid_);
        EXPECT_TRUE(cloud_.userExists(uid_));
        EXPECT_TRUE(cloud_.document("(default)", "users/" + uid_));
        EXPECT_TRUE(localDataKept());
        EXPECT_FALSE(steps_.contains("erase local"));
        EXPECT_TRUE(toasts_.contains(c.toast)) << toasts_.join("\n").toStdString();
        EXPECT_FALSE(controller_->isDeletingAccount());
        EXPECT_FALSE(controller_->deletionProgressVisible());
        EXPECT_EQ(controller_->serverDeletionStarted(), !c.restored);
    }
    // Settings writes follow the cloud state: allowed after the refusal, blocked after the erase may have begun.
    run(controller_->toggleAutoMinutes(true));
    // The last case left the erase possibly begun, so this is the blocked write. The field was
    // never stored, and a missing value reads as false.
    EXPECT_FALSE(cloud_.document("(default)", "users/" + uid_)->value(u"autoMinutesEnabled").toBool());
}

// The App's own steps: the stop holds the attachments for the deletion, and a deletion abandoned
// before the cloud began lets the account's attachment work run again.
TEST_F(AccountsDeletion, ADeletionAbandonedBeforeTheCloudBeganLetsAttachmentWorkRunAgain) {
    // Declared before the service that gets a raw pointer to it, so it is destroyed after that
    // service.
    const auto runState = std::make_unique<AttachmentRunState>();
    AttachmentServiceTwin::Script e;
    e.currentUid = [this] { return app_->auth().currentUid(); };
    e.runState = [state = runState.get()] { return state; };
    const auto files = std::make_unique<AttachmentService>(std::move(e), PreferencesStore::instance());
    // The App's steps below are given nothing but the cloud erasure; they find the attachment
    // service and its run state through this installation.
    attachments::install({.service = files.get(), .runState = runState.get()});
    controller_->setDeletionSteps(AccountSettingsController::appDeletionSteps({.cloud = appAccountCloudErasure(nullptr)}));
    bool heldDuringTheRun = false;
    setFunction("onUserDeleted", [&](const auto &) {
        // Evaluated while the erase request is being answered, so after the stop. begin() is tried
        // only when the hold is in place; without the hold it would start a run instead of being
        // refused.
        heldDuringTheRun = runState->heldForDeletion() && !runState->begin(uid_);
        return CallableReply::error("FAILED_PRECONDITION", "Transfer ownership of your Team before deleting your account.");
    });
    run(controller_->initiateAccountDeletion());
    EXPECT_TRUE(cloud_.userExists(uid_));
    EXPECT_TRUE(heldDuringTheRun);
    EXPECT_FALSE(runState->heldForDeletion());
    // A released hold is not enough: the same begin() that was refused during the request must now
    // succeed for the same account.
    EXPECT_TRUE(runState->begin(uid_).has_value());
}

// The reply differs from the one in AccountsDeletionRecentSignIn only in reerasePending. With true
// the client goes on to remove the sign-in itself; with false, and the sign-in still not deleted,
// the run ends as incomplete although the user tree is reported as verified.
TEST_F(AccountsDeletion, AVerificationWithoutAPendingReeraseIsIncompleteAndSignsNothingOut) {
    setFunction("verifyUserTreeDeletion", [](const auto &) {
        return CallableReply::ok(Value(Map{{"userTreeVerified", Value(true)}, {"reerasePending", Value(false)},
                                           {"retainedExceptionCount", Value(0)}, {"authUserDeleted", Value(false)}}));
    });
    run(controller_->initiateAccountDeletion());
    EXPECT_TRUE(restores().isEmpty());
    EXPECT_EQ(app_->auth().currentUid(), uid_);
    EXPECT_TRUE(cloud_.userExists(uid_));
    EXPECT_TRUE(toasts_.contains("Account Deletion Incomplete | Account deletion did not finish. Please retry; your account remains "
                                 "signed in until deletion is verified."));
    EXPECT_TRUE(controller_->serverDeletionStarted());
    EXPECT_NE(AppNavigator::instance().currentRoute(), QString::fromLatin1(AppNavigator::kWelcome));
}

// The scripted erasure throws after the cloud has erased. The sign-in is removed later than the
// local data, so the user still exists and can retry, but the writers stay stopped because the
// cloud data may be gone.
TEST_F(AccountsDeletion, AFailedLocalErasureAfterTheCloudEraseKeepsTheSignInAndRestoresNothing) {
    failLocalErasure_ = true;
    run(controller_->initiateAccountDeletion());
    EXPECT_TRUE(restores().isEmpty());
    EXPECT_EQ(app_->auth().currentUid(), uid_);
    EXPECT_TRUE(cloud_.userExists(uid_));
    EXPECT_FALSE(controller_->isDeletingAccount());
    EXPECT_TRUE(controller_->serverDeletionStarted());
}

TEST_F(AccountsDeletion, AnExpiredSignInBeforeTheEraseRestoresWritersAndAsksForARestart) {
    // Changes the cloud side only. The client still holds its user, so the run starts normally and
    // stops the writers before the rejected sign-in ends it; that is why the full list of restores
    // is expected.
    cloud_.revokeRefreshTokens(uid_);
    run(controller_->initiateAccountDeletion());
    EXPECT_EQ(restores(), (QStringList{"calendar", "realtime live-1", "cloudSync on", "fcm", "attachments"}));
    EXPECT_TRUE(cloud_.userExists(uid_));
    EXPECT_TRUE(localDataKept());
    EXPECT_TRUE(toasts_.contains("Account Deletion Incomplete | Account deletion could not finish because this sign-in is no longer "
                                 "valid. Quit Rozi, open it again, and sign in, then delete the account from Settings."))
        << toasts_.join("\n").toStdString();
}

// The cloud keeps the sign-in for the client to remove, and it asks for a recent sign-in.
class AccountsDeletionRecentSignIn : public AccountsDeletion {
protected:
    // The base set-up has to run first: it provides uid_ and installs the development functions,
    // one of which is replaced here.
    void SetUp() override {
        AccountsDeletion::SetUp();
        setFunction("verifyUserTreeDeletion", [](const auto &) {
            return CallableReply::ok(Value(Map{{"userTreeVerified", Value(true)}, {"reerasePending", Value(true)},
                                               {"retainedExceptionCount", Value(0)}, {"authUserDeleted", Value(false)}}));
        });
        cloud_.requireRecentLogin(uid_);
    }
};

// One call covers two passes: the first stops at the demand for a recent sign-in, the dialog is
// answered, and the deletion runs again.
TEST_F(AccountsDeletionRecentSignIn, ThePasswordDialogLetsTheSecondRunFinish) {
    // The dialog's user: a wrong password first (the dialog stays), then the right one.
    QStringList dialogErrors;
    // The signal also fires when the dialog closes and while a sign-in is under way; the guard
    // lets through only an open dialog waiting for input. The first time the error is empty, the
    // list has size 1 and the wrong password goes in. The second time the list has size 2 and the
    // right one follows.
    QObject::connect(controller_.get(), &AccountSettingsController::reauthenticationChanged, controller_.get(), [&] {
        if (!controller_->reauthenticationVisible() || controller_->reauthenticating()) return;
        dialogErrors << controller_->reauthenticationError();
        const QString password = dialogErrors.size() == 1 ? "wrong" : "secret-pw";
        // Queued so that the answer arrives after the controller has finished emitting, not from
        // inside its own notification.
        QMetaObject::invokeMethod(controller_.get(), [this, password] { controller_->submitReauthentication(password); },
                                  Qt::QueuedConnection);
    });
    run(controller_->initiateAccountDeletion());
    // Exactly two entries: the dialog waited for input twice, first without an error and then with
    // the rejection.
    EXPECT_EQ(dialogErrors, (QStringList{"", "Please check your email and password."}));
    EXPECT_FALSE(cloud_.userExists(uid_));
    EXPECT_TRUE(app_->auth().currentUid().isEmpty());
    EXPECT_EQ(AppNavigator::instance().currentRoute(), QString::fromLatin1(AppNavigator::kWelcome));
    // The second pass repeats the local erasure, so that step must cope with data that is already
    // gone.
    EXPECT_EQ(steps_.count("erase local"), 2);
    EXPECT_TRUE(toasts_.contains("Account Deleted | Your account has been deleted."));
}

// The password dialog closed without a sign-in: cancelled by the user, or its sign-in failed for
// a reason other than a wrong password (the cloud's sign-in service is unavailable).
TEST_F(AccountsDeletionRecentSignIn, ADeclinedSignInLeavesTheAccountAndSaysSo) {
    // Both outcomes run on the same account, which works because a declined sign-in leaves it in
    // place for the next round.
    for (const Outcome outcome : {Outcome::cancelled, Outcome::failed}) {
        SCOPED_TRACE(outcome == Outcome::cancelled ? "cancelled" : "failed");
        toasts_.clear();
        // Added for the failed round alone. The password submitted there is the right one, so the
        // 503 is what ends the dialog.
        if (outcome == Outcome::failed) cloud_.addFault({fake::Fault::Kind::Status, "POST", "signInWithPassword", 503, {}, 0, 1});
        std::vector<int> ended;
        const QMetaObject::Connection endings = QObject::connect(
            controller_.get(), &AccountSettingsController::reauthenticationEnded, controller_.get(), [&](int o) { ended.push_back(o); });
        // outcome is captured by value because the queued answer runs later, from the event loop.
        const QMetaObject::Connection user =
            QObject::connect(controller_.get(), &AccountSettingsController::reauthenticationChanged, controller_.get(), [&, outcome] {
                if (!controller_->reauthenticationVisible() || controller_->reauthenticating()) return;
                QMetaObject::invokeMethod(
                    controller_.get(),
                    [this, outcome] {
                        if (outcome == Outcome::cancelled) controller_->cancelReauthentication();
                        else controller_->submitReauthentication("secret-pw");
                    },
                    Qt::QueuedConnection);
            });
        run(controller_->initiateAccountDeletion());
        // Both connections must end with the round: one writes to the local vector ended, and the
        // other would answer the next round's dialog with the previous outcome.
        QObject::disconnect(user);
        QObject::disconnect(endings);
        // Comparing the whole vector checks the reported outcome and also that the end was
        // signalled once.
        EXPECT_EQ(ended, std::vector<int>{int(outcome)});
        EXPECT_FALSE(controller_->reauthenticationVisible());
        EXPECT_TRUE(cloud_.userExists(uid_));
        EXPECT_EQ(app_->auth().currentUid(), uid_);
        EXPECT_TRUE(toasts_.contains("Sign-in needed | Your account was not deleted. Re-authentication is required — start the deletion "
                                     "again to finish."))
            << toasts_.join("\n").toStdString();
        EXPECT_FALSE(controller_->deletionProgressVisible());
    }
}

TEST_F(AccountsDeletion, AnAccountSwitchDuringTheRunStopsItAndSignsOut) {
    // Creates the second account in the cloud without signing it in on this device.
    const QString other = cloud_.createUser("bob@example.com", "secret-pw");
    // Another account signs in on this device while the cloud erases.
    setFunction("onUserDeleted", [](const auto &) { return CallableReply::ok(Value(Map{})); });
    // Ties the switch to a fixed point, the erase request, so the run has already passed its
    // checks on the original account when the other sign-in begins.
    cloud_.setRequestObserver([this](const firebase::fake::RecordedRequest &r) {
        if (!r.path.contains("onUserDeleted")) return;
        // Queued to app_, so the sign-in starts from the event loop and not inside the observer's
        // call. It isn't awaited here; the replaced erasure step below waits for it.
        QMetaObject::invokeMethod(
            app_.get(),
            [this] { fireAndForget(app_->auth().signInWithEmailAndPassword("bob@example.com", "secret-pw"), "bob's sign-in failed"); },
            Qt::QueuedConnection);
    });
    // The lambda is called on the spot to build the usual script with one step exchanged; the
    // resulting Script converts to the steps the controller takes.
    controller_->setDeletionSteps([this] {
        auto s = scriptedSteps();
        // The uid is checked before the first wait, in case the switch has already happened, and
        // again after each signal, since a change of state need not be a change of user.
        s.eraseLocalData = [this](QString) -> QCoro::Task<void> {
            // Lets the other sign-in finish before the run looks again.
            while (app_->auth().currentUid() == uid_) co_await qCoro(&app_->auth(), &FirebaseAuth::authStateChanged);
        };
        return s;
    }());
    run(controller_->initiateAccountDeletion());
    // Removed once the run is over, so later requests can't trigger another sign-in.
    cloud_.setRequestObserver({});
    // The newly signed-in account is signed out as well, through the log out step, but its cloud
    // user is left alone.
    EXPECT_TRUE(app_->auth().currentUid().isEmpty());
    EXPECT_TRUE(cloud_.userExists(other));
    EXPECT_TRUE(steps_.contains("log out"));
    EXPECT_TRUE(toasts_.contains("Account not deleted | The signed-in account changed, so Rozi stopped before deleting it. Sign in with "
                                 "your original account to finish deleting it."))
        << toasts_.join("\n").toStdString();
}

TEST_F(AccountsDeletion, TheConfirmationIsRefusedWhileRecordingAndWhenTheAccountChanged) {
    // Counts the requests to open the confirmation, so a refusal shows as an unchanged count.
    int asked = 0;
    QObject::connect(controller_.get(), &AccountSettingsController::deleteConfirmationRequested, controller_.get(), [&] { ++asked; });
    neighbours_->recording = true;
    controller_->showDeleteAccountConfirmation();
    EXPECT_EQ(asked, 0);
    EXPECT_TRUE(toasts_.contains("Recording in progress | Stop the current recording before deleting your account."));

    neighbours_->recording = false;
    controller_->showDeleteAccountConfirmation();
    EXPECT_EQ(asked, 1);
    // The account changes between the question and the answer. An empty uid differs from the one
    // the confirmation was opened for, so the signed-out state is refused like another user would
    // be.
    run(app_->auth().signOut());
    // Nothing is awaited here, so the refusal and its toast must come before the call returns.
    controller_->confirmAccountDeletion();
    EXPECT_TRUE(toasts_.contains("Account changed | The signed-in account changed. Please try deleting again."));
    EXPECT_TRUE(cloud_.userExists(uid_));
}

}  // namespace

namespace {

// Uses the App's own erasure step with a uid that is not the signed-in one: the argument alone
// decides which keys go.
TEST_F(AccountsDeletion, TheLocalErasureRemovesOnlyTheAccountsOwnKeys) {
    const QStringList removed{"pending_email_change_abc", "ai_cloud_processing_enabled_abc", "remembered_account.v1.abc",
                              "picker_visibility:abc", "team_topic_build_notice_v2_seen_abc",
                              "session_history_backfill_v2_complete_abc", "data_region_abc", "region_selection_complete_abc"};
    // Near misses for "abc": the key ending in "_xabc" would fall to a bare suffix match, and
    // "pending_email_change_abcd" to a prefix match. The other two share a key name but belong to
    // a different account.
    const QStringList kept{"session_history_backfill_v2_complete_xabc", "pending_email_change_abcd", "remembered_account.v1.other",
                           "data_region_other"};
    for (const QString &key : removed + kept) (void)prefs_->setString(key, "x");
    // The temporary steps object lives until the end of this full expression, so it outlasts the
    // erasure that run() waits for.
    run(AccountSettingsController::appDeletionSteps({.cloud = appAccountCloudErasure(nullptr)})->eraseLocalData("abc"));
    for (const QString &key : removed) EXPECT_FALSE(prefs_->contains(key)) << key.toStdString();
    for (const QString &key : kept) EXPECT_TRUE(prefs_->contains(key)) << key.toStdString();
}

}  // namespace
