#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>

#include <qcoro/qcorotask.h>

#include "features/accounts/account_neighbour_ports.h"
#include "features/accounts/account_settings_services.h"
#include "runtime/registered_service.h"
#include "runtime/user_data_resettable.h"

namespace firebase {
class Firestore;
class Value;
}

// The signed-in account's settings behind the account settings screen: the recap e-mail options,
// the AI cloud-processing permission and iCloud audio sync from `users/{uid}`, written straight to
// the profile document. A switch whose write fails shows its saved value again. Every write is
// counted, so a reset can wait for them; all of it is dropped at sign-out. Main thread only.
class AccountSettingsController : public QObject, public RegisteredService, public UserDataResettable {
    Q_OBJECT
    Q_PROPERTY(bool autoRecapEnabled READ autoRecapEnabled NOTIFY settingsChanged)
    Q_PROPERTY(bool autoMinutesEnabled READ autoMinutesEnabled NOTIFY settingsChanged)
    Q_PROPERTY(bool detailedNotesEmail READ detailedNotesEmail NOTIFY settingsChanged)
    Q_PROPERTY(bool removeRecapBranding READ removeRecapBranding NOTIFY settingsChanged)
    Q_PROPERTY(bool iCloudAudioSyncEnabled READ iCloudAudioSyncEnabled NOTIFY settingsChanged)
    Q_PROPERTY(bool aiCloudProcessingEnabled READ aiCloudProcessingEnabled NOTIFY settingsChanged)
    Q_PROPERTY(QString recapEmail READ recapEmail WRITE setRecapEmail NOTIFY settingsChanged)
    Q_PROPERTY(QString email READ email NOTIFY settingsChanged)
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY settingsChanged)
    Q_PROPERTY(bool isSaving READ isSaving NOTIFY settingsChanged)
    Q_PROPERTY(QString nameError READ nameError NOTIFY settingsChanged)
    Q_PROPERTY(bool isDeletingAccount READ isDeletingAccount NOTIFY deletionChanged)
    // The deletion progress dialog: shown while set, with the run's status text.
    Q_PROPERTY(bool deletionProgressVisible READ deletionProgressVisible NOTIFY deletionChanged)
    Q_PROPERTY(QString deletionStatus READ deletionStatus NOTIFY deletionChanged)
    Q_PROPERTY(double deletionProgress READ deletionProgress NOTIFY deletionChanged)
    // The re-authentication dialog: shown while set; the address it asks the password for and
    // the last attempt's error.
    Q_PROPERTY(bool reauthenticationVisible READ reauthenticationVisible NOTIFY reauthenticationChanged)
    Q_PROPERTY(QString reauthenticationEmail READ reauthenticationEmail NOTIFY reauthenticationChanged)
    Q_PROPERTY(QString reauthenticationError READ reauthenticationError NOTIFY reauthenticationChanged)
    Q_PROPERTY(bool reauthenticating READ reauthenticating NOTIFY reauthenticationChanged)
    // Whether the account signs in with a password (the change buttons), and the sign-in method
    // its first provider entry names: "google.com", "apple.com", or "password" for e-mail and
    // every other entry.
    Q_PROPERTY(bool emailPasswordUser READ isEmailPasswordUser NOTIFY settingsChanged)
    Q_PROPERTY(QString signInMethod READ signInMethod NOTIFY settingsChanged)
    // The e-mail change dialog: running, done (the link went out) and its message line.
    Q_PROPERTY(bool emailChangeSubmitting READ emailChangeSubmitting NOTIFY emailChangeChanged)
    Q_PROPERTY(bool emailChangeDone READ emailChangeDone NOTIFY emailChangeChanged)
    Q_PROPERTY(QString emailChangeMessage READ emailChangeMessage NOTIFY emailChangeChanged)
public:
    struct AiProcessingForAccount {
        bool enabled = true;
        QString uid;
        bool operator==(const AiProcessingForAccount &) const = default;
    };
    struct EmailValidation {
        bool isValid = false;
        QStringList emails;
        QString error;
    };

    // `services`: the App's other services it reaches (required). `database`: the one to use
    // (tests); none asks the regional accessor at every use.
    explicit AccountSettingsController(std::unique_ptr<AccountSettingsServices> services,
                                       firebase::Firestore *database = nullptr, QObject *parent = nullptr);
    ~AccountSettingsController() override;

    void onInit() override;
    void onClose() override;
    Q_INVOKABLE void onRegionalServiceReady();

    bool autoRecapEnabled() const { return autoRecap_; }
    bool autoMinutesEnabled() const { return autoMinutes_; }
    bool detailedNotesEmail() const { return detailedNotes_; }
    bool removeRecapBranding() const { return removeBranding_; }
    bool iCloudAudioSyncEnabled() const { return iCloudAudioSync_; }
    bool aiCloudProcessingEnabled() const { return aiCloudProcessing_; }
    const std::optional<AiProcessingForAccount> &aiCloudProcessingForAccount() const { return aiForAccount_; }
    QString recapEmail() const { return recapEmail_; }
    void setRecapEmail(const QString &text);
    QString email() const { return email_; }
    QString name() const { return name_; }
    void setName(const QString &text);
    bool isSaving() const { return saving_; }
    QString nameError() const { return nameError_; }
    bool isDeletingAccount() const { return deleting_; }
    bool serverDeletionStarted() const { return serverDeletionStarted_; }

    QCoro::Task<void> loadUserData();
    // Each switch writes one field; the caught ones show a toast on failure. Every switch shows the
    // saved value again when its write fails.
    QCoro::Task<void> toggleAutoRecap(bool value);
    QCoro::Task<void> toggleAutoMinutes(bool value);
    QCoro::Task<void> toggleDetailedNotesEmail(bool value);
    QCoro::Task<void> toggleRemoveRecapBranding(bool value);
    QCoro::Task<void> toggleICloudAudioSync(bool value);
    QCoro::Task<void> saveRecapEmail();
    static EmailValidation validateEmailAddresses(const QString &text);
    // Stores the AI cloud-processing choice of the signed-in account: the document, then (when no
    // newer write, reload, reset or close came in between) the switch, the permission and the
    // preference mirror. Refusals throw AiProcessingRefused ("AI processing account is
    // unavailable", "… region is unresolved", "… changed").
    struct AiProcessingRefused : std::logic_error {
        using std::logic_error::logic_error;
    };
    QCoro::Task<void> setAiCloudProcessingForAccount(QString uid, bool enabled);

    // ---- sign-in e-mail and password (account_settings_controller_account.cpp)
    // Re-authenticates with `password`, then asks for a verification link to `newEmail` (both within
    // 30 s); marks the account's pending e-mail change and notifies the old address. Failures reach
    // the caller unchanged (authentication codes kept; TimeoutError for the limit).
    QCoro::Task<void> updateUserEmail(QString newEmail, QString password);
    // The notice to the old address (the services' mailer), not awaited; its failures are only
    // logged.
    void sendEmailChangeNotification(const QString &oldEmail);
    // The reset link to the account's address, with a toast either way.
    QCoro::Task<void> sendPasswordResetEmail();
    Q_INVOKABLE void requestPasswordReset();
    QString signInMethod() const;
    // The provider chip's tap: the sign-in method as an info toast.
    Q_INVOKABLE void showSignInMethod();
    // A read-only field's copy button: the value to the clipboard and a success toast.
    Q_INVOKABLE void copyFieldValue(const QString &value);

    // The e-mail change dialog. open resets it; close is refused (false) while a change runs; a
    // result that arrives after the dialog closed changes nothing.
    Q_INVOKABLE void openEmailChange();
    Q_INVOKABLE bool closeEmailChange();
    Q_INVOKABLE void submitEmailChange(const QString &newEmail, const QString &password);
    QCoro::Task<void> runEmailChange(QString newEmail, QString password);
    bool emailChangeSubmitting() const { return emailChangeSubmitting_; }
    bool emailChangeDone() const { return emailChangeDone_; }
    QString emailChangeMessage() const { return emailChangeMessage_; }
    // The dialog's text for a failed change.
    static QString emailUpdateErrorMessage(std::exception_ptr error);

    // ---- pages and the tutorial
    // Each opens its page in the browser (the services') or shows "Error" with "Could not open …".
    Q_INVOKABLE void openPrivacyPolicy();
    Q_INVOKABLE void openTOS();
    Q_INVOKABLE void openTrustCenter();
    // The help centre in the App's language.
    Q_INVOKABLE void openFAQ();
    // The tutorial over the whole window (the main window's overlay, through the dashboard).
    Q_INVOKABLE void showTutorialOverlay();
    static QUrl privacyPolicyUrl();
    static QUrl termsOfUseUrl();
    static QUrl trustCenterUrl();

    // Sign-out here, or on every device; refused while a recording runs.
    QCoro::Task<void> signOut();
    QCoro::Task<void> signOutAllDevices();
    Q_INVOKABLE void requestSignOut();
    Q_INVOKABLE void requestSignOutAllDevices();

    // ---- profile: the first name and the account's two languages
    // Saves the name field (as typed) as the sign-in display name and `users/{uid}.name`, with a
    // toast either way; nothing while a deletion runs or another save is under way.
    Q_INVOKABLE void requestSaveFirstName();
    QCoro::Task<void> saveFirstName();
    // The name's two writes without toasts; failures reach the caller. Refused while a deletion runs.
    QCoro::Task<void> storeFirstName(QString uid, QString name);
    // "en" when nobody is signed in; otherwise the user repository's answer.
    QCoro::Task<QString> getUserLanguage();
    QCoro::Task<QString> getUserMeetingLanguage();
    // Store the choice through the user repository (so its caches follow), then the success toast;
    // the interface language also re-translates the session types. A failed interface-language
    // write shows an error toast; a failed meeting-language write reaches the caller.
    QCoro::Task<void> updateLanguage(QString code);
    QCoro::Task<void> updateMeetingLanguage(QString code);

    QCoro::Task<void> drainDirectSettingsWrites();
    QCoro::Task<void> resetUserData() override;

    // ---- account deletion (account_settings_controller_deletion.cpp)
    enum class ReauthenticationOutcome { completed, cancelled, failed };
    // The account being deleted is no longer the signed-in one.
    struct IdentityChanged : std::runtime_error {
        IdentityChanged() : std::runtime_error("The signed-in account changed during the account deletion") {}
    };
    // What the deletion quiets before the cloud erases the account, restores when it stops before
    // the cloud began, and erases on this device. The App's steps use the services start-up made
    // (shell/account_wiring.cpp); tests script them.
    class DeletionSteps {
    public:
        virtual ~DeletionSteps() = default;
        // None when there is no cloud sync switch.
        virtual std::optional<bool> cloudSyncEnabled() const = 0;
        // The live session this device follows; none when it follows none.
        virtual std::optional<QString> followedSessionId() const = 0;
        virtual QCoro::Task<void> stopCalendar() = 0;
        virtual QCoro::Task<void> startCalendar() = 0;
        virtual QCoro::Task<void> forceStopRealtime() = 0;
        virtual QCoro::Task<void> followSession(QString sessionId) = 0;
        // false: pause sync for the deletion; true: restore it after an aborted deletion.
        virtual QCoro::Task<void> setCloudSync(bool enabled) = 0;
        virtual QCoro::Task<void> stopAttachments() = 0;
        virtual QCoro::Task<void> resumeAttachments() = 0;
        virtual void attachmentsReady() = 0;
        virtual QCoro::Task<void> resetAttachments() = 0;
        virtual QCoro::Task<void> suspendPushToken(QString uid) = 0;
        virtual QCoro::Task<void> resumePushToken() = 0;
        // Erases the account's data on this device (at most 120 s).
        virtual QCoro::Task<void> eraseLocalData(QString uid) = 0;
        // The account start-up's sign-out; doing nothing leaves the cloud sign-out alone.
        virtual QCoro::Task<void> logOut() = 0;
    };
    // The services the App's own steps quiet, restore and erase, as start-up made them (each
    // outliving the controller, or a port that does nothing once its service went); one left null
    // is skipped. `calendars`: the device calendars, whose account data the erasure resets.
    struct DeletionNeighbours {
        std::shared_ptr<CloudSyncState> cloudSync;
        UserDataResettable *calendars = nullptr;
        std::shared_ptr<SessionListErasure> history;
        // The sync-off edits, the personalization records and the cached data region.
        std::shared_ptr<AccountCloudErasure> cloud;
    };
    // The steps over `neighbours`, the attachments and this device's stored account data; the live
    // following, the calendar prompter, the push token and the sign-out come from the App's
    // composition: here they follow none and do nothing.
    static std::shared_ptr<DeletionSteps> appDeletionSteps(DeletionNeighbours neighbours);
    // The cloud's verification answer: accepted only when the tree is verified, a re-erase is
    // pending and the retained count is a whole number of at least 0. Then whether the cloud also
    // removed the sign-in; none when not accepted.
    struct DeletionVerification {
        bool authUserDeleted = false;
    };
    static std::optional<DeletionVerification> readDeletionVerification(const firebase::Value &answer);
    // Until start-up sets the App's, the controller's own steps over no neighbours; a null one is
    // refused (std::invalid_argument).
    void setDeletionSteps(std::shared_ptr<DeletionSteps> steps) {
        if (!steps) throw std::invalid_argument("AccountSettingsController needs its deletion steps");
        deletionSteps_ = std::move(steps);
    }
    DeletionSteps &deletionSteps() const { return *deletionSteps_; }

    // The danger-zone button: refuses during a recording, notes the signed-in account and asks
    // for confirmation (deleteConfirmationRequested); confirmAccountDeletion goes on.
    Q_INVOKABLE void showDeleteAccountConfirmation();
    Q_INVOKABLE void confirmAccountDeletion();
    // One deletion with progress, re-authentication and exactly one message; never fails.
    QCoro::Task<void> initiateAccountDeletion();
    // The sequence; fails with IdentityChanged or with authentication errors the caller handles.
    QCoro::Task<void> deleteAccount(QString uid);
    // Signs out after the account changed during the deletion; true when nobody is signed in after.
    QCoro::Task<bool> handleDeletionIdentityChanged();
    // The password dialog's answers.
    Q_INVOKABLE void submitReauthentication(const QString &password);
    Q_INVOKABLE void cancelReauthentication();
    QCoro::Task<ReauthenticationOutcome> reauthenticateWithPassword();
    bool isEmailPasswordUser() const;

    bool deletionProgressVisible() const { return progressVisible_; }
    QString deletionStatus() const { return progressStatus_; }
    double deletionProgress() const { return progressFraction_; }
    bool reauthenticationVisible() const { return reauthVisible_; }
    QString reauthenticationEmail() const { return reauthEmail_; }
    QString reauthenticationError() const { return reauthError_; }
    bool reauthenticating() const { return reauthRunning_; }

    static QString mirrorKeyFor(const QString &uid);

signals:
    void settingsChanged();
    // The last running cloud write of this controller ended.
    void writesIdle();
    void deletionChanged();
    void reauthenticationChanged();
    // The confirmation dialog should open.
    void deleteConfirmationRequested();
    // The password dialog closed with an outcome.
    void reauthenticationEnded(int outcome);
    void emailChangeChanged();
    // The tutorial overlay was asked for.
    void tutorialOverlayRequested();

private:
    firebase::Firestore &database() const;
    QString signedInUid() const;
    bool writesBlocked() const { return deleting_ || serverDeletionStarted_; }
    QCoro::Task<void> trackWrite(QCoro::Task<void> write);
    QCoro::Task<void> writeField(QString field, bool value);
    // The shared shape of a switch: shows `value`, writes it, shows the saved value again on failure.
    QCoro::Task<void> toggle(bool AccountSettingsController::*member, QString field, bool value, QString success,
                             QString errorLog, QString errorText, bool rethrow);
    bool isRecording() const { return services_->isRecording(); }
    void setProgress(double fraction, const QString &status);
    void dismissDeletionProgress();
    void endReauthentication(ReauthenticationOutcome outcome);
    QCoro::Task<void> restoreWritersAfterPreServerAbort(std::optional<bool> cloudSyncWasOn, std::optional<QString> followed);
    QCoro::Task<void> runDeletion(QString uid);
    void showDeletionRetry(const QString &message, const QString &title = {});
    void openPage(const QUrl &url, const QString &failureText);
    void setEmailChange(bool submitting, bool done, const QString &message);

    std::unique_ptr<AccountSettingsServices> services_;
    firebase::Firestore *database_ = nullptr;
    bool autoRecap_ = false;
    bool autoMinutes_ = false;
    bool detailedNotes_ = false;
    bool removeBranding_ = false;
    bool iCloudAudioSync_ = false;
    bool aiCloudProcessing_ = true;
    std::optional<AiProcessingForAccount> aiForAccount_;
    QString name_, email_, recapEmail_, nameError_;
    bool saving_ = false;
    quint64 loadGeneration_ = 0;
    bool closed_ = false;
    bool deleting_ = false;
    bool serverDeletionStarted_ = false;
    int runningWrites_ = 0;
    std::shared_ptr<DeletionSteps> deletionSteps_ = appDeletionSteps({});
    QString deletionUid_;
    QString confirmationUid_;
    bool progressVisible_ = false;
    QString progressStatus_;
    double progressFraction_ = -1;
    bool reauthVisible_ = false;
    bool reauthRunning_ = false;
    QString reauthEmail_, reauthError_;
    bool writersRestored_ = false;
    quint64 aiGeneration_ = 0;
    bool emailChangeSubmitting_ = false;
    bool emailChangeDone_ = false;
    QString emailChangeMessage_;
    quint64 emailDialogGeneration_ = 0;
};
