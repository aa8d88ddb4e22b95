/*
 * Adapts the App's controllers and services to the settings_ports interfaces that the settings
 * screens use. Each adapter is a thin object parented to its service: reads and writes go straight
 * through, and the service's change signals are passed on as the port's own. The functions in
 * settings_wiring get these adapters through standIn(), which looks among the service's children
 * before it makes one, so repeated calls share one adapter. The HTTPS client and the picker
 * dialogs' neighbours have no such service as parent and are handed out as shared pointers
 * instead.
 */
#include "shell/settings_wiring.h"

#include "features/accounts/account_settings_controller.h"
#include "features/accounts/user_repository.h"
#include "features/chat/feedback_controller.h"
#include "features/cloud/cloud_sync_controller.h"
#include "features/cloud/custom_vocabulary_controller.h"
#include "features/live_session/local_session_settings_controller.h"
#include "features/meeting_types/ports.h"
#include "features/periphery/device_info_service.h"
#include "features/periphery/tray_service.h"
#include "features/settings/picker_visibility_service.h"
#include "features/settings/privacy_settings_model.h"
#include "features/speech/cloud/stt_http.h"
#include "features/speech/cloud/stt_provider_manager.h"
#include "shell/dashboard_controller.h"
#include "shell/picker_visibility_wiring.h"

#include "firebase/auth.h"
#include "firebase/firebase_app.h"

namespace {

// Giving the device service to the base as parent is what ties the two lifetimes together, and
// what lets standIn() find this object again. The raw device_ relies on it: the adapter is deleted
// with its parent. The other service adapters below follow the same pattern.
class AppDeviceIdentity final : public settings_ports::DeviceIdentity {
public:
    explicit AppDeviceIdentity(DeviceInfoService *device) : DeviceIdentity(device), device_(device) {}
    // The service's task is returned as it is, without a coroutine of the adapter's own, so
    // nothing of the adapter is needed while the task runs.
    QCoro::Task<QString> deviceId() override { return device_->getDeviceId(); }
    QCoro::Task<bool> confirmAndResetDeviceId() override { return device_->confirmAndResetDeviceId(); }

private:
    DeviceInfoService *device_;
};

class AppTrayControl final : public settings_ports::TrayControl {
public:
    explicit AppTrayControl(TrayService *tray) : TrayControl(tray), tray_(tray) {
        // A signal connected to a signal: the port repeats the service's notice, and a listener
        // asks isAvailable() for the value.
        connect(tray, &TrayService::trayAvailabilityChanged, this, &TrayControl::availabilityChanged);
    }
    // Shown and available are separate answers: the first asks whether the tray was initialized,
    // which show() and hide() change, the second whether the service reports a tray at all.
    bool isShown() const override { return tray_->isTrayInitialized(); }
    bool isAvailable() const override { return tray_->isTrayAvailable(); }
    void show() override { tray_->initializeTray(); }
    void hide() override { tray_->destroyTray(); }
    QCoro::Task<void> quit() override { return tray_->quitApp(); }

private:
    TrayService *tray_;
};

class AppSuggestionSettings final : public settings_ports::SuggestionSettings {
public:
    explicit AppSuggestionSettings(FeedbackController *feedback) : SuggestionSettings(feedback), feedback_(feedback) {
        // Both notices end in the one changed() signal, which does not tell which value moved, so
        // a listener reads frequency() and alerts() again.
        connect(feedback, &FeedbackController::feedbackFrequencyChanged, this, &SuggestionSettings::changed);
        connect(feedback, &FeedbackController::notificationsEnabledChanged, this, &SuggestionSettings::changed);
    }
    int frequency() const override { return feedback_->feedbackFrequency(); }
    // Setting the frequency returns at once with nothing to wait for, while setAlerts() hands back
    // a task that the caller can await.
    void setFrequency(int value) override { feedback_->setFeedbackFrequency(value); }
    bool alerts() const override { return feedback_->notificationsEnabled(); }
    QCoro::Task<void> setAlerts(bool value) override { return feedback_->setNotificationsEnabled(value); }

private:
    FeedbackController *feedback_;
};

class AppDashboardChoice final : public settings_ports::DashboardChoice {
public:
    explicit AppDashboardChoice(DashboardController *dashboard) : DashboardChoice(dashboard), dashboard_(dashboard) {
        // The two notices stay apart here, so a listener can tell a changed list of types from a
        // changed selection.
        connect(dashboard, &DashboardController::meetingTypesChanged, this, &DashboardChoice::meetingTypesChanged);
        connect(dashboard, &DashboardController::currentMeetingTypeChanged, this, &DashboardChoice::currentMeetingTypeChanged);
    }
    // Hands on the dashboard's own reference, not a copy. Code that keeps the list or the current
    // type across a suspension should copy it, since the dashboard may change it meanwhile.
    const QList<MeetingType> &meetingTypes() const override { return dashboard_->meetingTypes(); }
    const MeetingType &currentMeetingType() const override { return dashboard_->currentMeetingType(); }
    // The type is taken by value and moved on, so the caller's object need not outlive the call.
    QCoro::Task<void> setCurrentMeetingType(MeetingType type) override {
        return dashboard_->setCurrentMeetingType(std::move(type));
    }
    QString currentMeetingLanguage() const override { return dashboard_->currentMeetingLanguage(); }
    QCoro::Task<void> updateTranslations(QString code) override { return dashboard_->updateTranslations(std::move(code)); }

private:
    DashboardController *dashboard_;
};

class AppSessionPreferences final : public settings_ports::SessionPreferences {
public:
    explicit AppSessionPreferences(LocalSessionSettingsController *settings)
        : SessionPreferences(settings), settings_(settings) {
        // The braced list needs one common pointer type, so a signal added here must have the same
        // signature as the others; one with different parameters needs its own connect().
        for (auto signal : {&LocalSessionSettingsController::alwaysQuickStartChanged,
                            &LocalSessionSettingsController::autoPauseOnInactivityEnabledChanged,
                            &LocalSessionSettingsController::autoPauseOnInactivityMinutesChanged,
                            &LocalSessionSettingsController::meetingEndPromptsEnabledChanged})
            connect(settings, signal, this, &SessionPreferences::changed);
    }
    bool alwaysQuickStart() const override { return settings_->alwaysQuickStart(); }
    QCoro::Task<void> setAlwaysQuickStart(bool enabled) override { return settings_->setAlwaysQuickStart(enabled); }
    // The switch and the minutes are stored separately: turning auto-pause off through this port
    // sends no new number of minutes.
    bool autoPauseEnabled() const override { return settings_->autoPauseOnInactivityEnabled(); }
    QCoro::Task<void> setAutoPauseEnabled(bool enabled) override {
        return settings_->setAutoPauseOnInactivityEnabled(enabled);
    }
    int autoPauseMinutes() const override { return settings_->autoPauseOnInactivityMinutes(); }
    QCoro::Task<void> setAutoPauseMinutes(int minutes) override {
        return settings_->setAutoPauseOnInactivityMinutes(minutes);
    }
    bool meetingEndPromptsEnabled() const override { return settings_->meetingEndPromptsEnabled(); }
    QCoro::Task<void> setMeetingEndPromptsEnabled(bool enabled) override {
        return settings_->setMeetingEndPromptsEnabled(enabled);
    }

private:
    LocalSessionSettingsController *settings_;
};

// One of two adapters over the same UserRepository. Both are its children, and standIn() tells
// them apart by port type, so each port needs its own class.
class AppUserProfile final : public settings_ports::UserProfile {
public:
    explicit AppUserProfile(UserRepository *users) : UserProfile(users), users_(users) {}
    QString currentLanguage() const override { return users_->currentLanguage(); }
    // The interface language and the meeting language go to different repository calls with the
    // same parameter types, so swapping the two would still compile.
    QCoro::Task<void> storeInterfaceLanguage(QString uid, QString code) override {
        return users_->updateUserLanguage(std::move(uid), std::move(code));
    }
    QCoro::Task<void> storeMeetingLanguage(QString uid, QString code) override {
        return users_->updateUserMeetingLanguage(std::move(uid), std::move(code));
    }
    QCoro::Task<firebase::DocumentSnapshot> userDocument(QString uid) override { return users_->getUserDocument(std::move(uid)); }
    QCoro::Task<void> updateUserDocument(QString uid, firebase::Map fields) override {
        return users_->updateUserDocument(std::move(uid), std::move(fields));
    }

private:
    UserRepository *users_;
};

// The second adapter over UserRepository, kept apart from the profile so that a screen can be
// given the data protection calls alone.
class AppDataProtectionStore final : public settings_ports::DataProtectionStore {
public:
    explicit AppDataProtectionStore(UserRepository *users) : DataProtectionStore(users), users_(users) {}
    QCoro::Task<UserDataProtection> dataProtection(QString uid) override { return users_->getDataProtectionRegion(std::move(uid)); }
    // The bool is the repository's own answer and is passed on unread; the caller has to look at
    // it.
    QCoro::Task<bool> updateRegion(QString uid, DataProtectionRegion region) override {
        return users_->updateDataProtectionRegion(std::move(uid), region);
    }

private:
    UserRepository *users_;
};

// The account's name is shown once its store succeeded, if the account is still there.
QCoro::Task<void> storeFirstNameOn(QPointer<AccountSettingsController> account, QString uid, QString name) {
    // The account must exist at the call: a QCoro task starts running at once, so this line is
    // reached before any suspension. The name is passed as a copy because it is needed again after
    // the wait.
    QCoro::Task<void> writing = account->storeFirstName(uid, name);
    co_await std::move(writing);
    // The QPointer turns null if the controller was deleted during the wait. A store that throws
    // leaves the coroutine above, so the shown name stays as it was.
    if (account) account->setName(name);
}

class AppAccountSettings final : public settings_ports::AccountSettings {
public:
    explicit AppAccountSettings(AccountSettingsController *account) : AccountSettings(account), account_(account) {
        connect(account, &AccountSettingsController::settingsChanged, this, &AccountSettings::changed);
    }
    QString name() const override { return account_->name(); }
    QCoro::Task<void> storeFirstName(QString uid, QString name) override {
        // The work is in a free coroutine with its own weak pointer, uid and name. A member
        // coroutine would reach account_ through `this` after the wait, when the adapter may
        // already be gone with its controller.
        return storeFirstNameOn(account_, std::move(uid), std::move(name));
    }
    QCoro::Task<QString> interfaceLanguage() override { return account_->getUserLanguage(); }
    QCoro::Task<QString> meetingLanguage() override { return account_->getUserMeetingLanguage(); }
    bool autoRecapEnabled() const override { return account_->autoRecapEnabled(); }
    bool autoMinutesEnabled() const override { return account_->autoMinutesEnabled(); }
    bool detailedNotesEmail() const override { return account_->detailedNotesEmail(); }
    bool removeRecapBranding() const override { return account_->removeRecapBranding(); }
    QString recapEmail() const override { return account_->recapEmail(); }
    // Only hands the text to the controller; storing it is the separate saveRecapEmail() step, so
    // the text has to be set first.
    void setRecapEmail(const QString &text) override { account_->setRecapEmail(text); }
    // The toggle calls take the wanted value, so the port passes on the state to reach and not a
    // request to flip the present one.
    QCoro::Task<void> setAutoRecap(bool value) override { return account_->toggleAutoRecap(value); }
    QCoro::Task<void> saveRecapEmail() override { return account_->saveRecapEmail(); }
    QCoro::Task<void> setRemoveRecapBranding(bool value) override { return account_->toggleRemoveRecapBranding(value); }
    QCoro::Task<void> setAutoMinutes(bool value) override { return account_->toggleAutoMinutes(value); }
    QCoro::Task<void> setDetailedNotesEmail(bool value) override { return account_->toggleDetailedNotesEmail(value); }

private:
    AccountSettingsController *account_;
};

// Auto-pause's question: Whisper is the selected provider with its voice-activity detection off.
class AppVoiceDetection final : public settings_ports::VoiceDetection {
public:
    explicit AppVoiceDetection(STTProviderManager *providers) : VoiceDetection(providers), providers_(providers) {}
    bool offOnSelectedOnDeviceEngine() const override {
        // Both conditions are needed: with another provider selected this is false, whatever
        // Whisper's own detection setting says.
        return providers_->selectedProviderId() == QLatin1String("whisper") && !providers_->whisperVadEnabled();
    }
    // Turning the raw pointer into the QPointer parameter here gives the coroutine a weak
    // reference of its own, independent of this adapter.
    QCoro::Task<void> enable() override { return enableOn(providers_); }

private:
    // The manager is a parameter, so it lives in the coroutine's frame.
    static QCoro::Task<void> enableOn(QPointer<STTProviderManager> providers) {
        if (!providers) co_return;
        // The whole configuration is read, changed in one key and written back, so the other
        // settings go along: {"a": 1} is stored as {"a": 1, "vadEnabled": true}.
        ProviderConfig config = providers->getProviderConfig(QStringLiteral("whisper"));
        // Setting a value by key needs an object, so any other kind of value is replaced by an
        // empty object and only vadEnabled is stored.
        if (!config.is_object()) config = ProviderConfig::object();
        config["vadEnabled"] = true;
        QCoro::Task<void> storing = providers->updateProviderConfig(QStringLiteral("whisper"), std::move(config));
        co_await std::move(storing);
    }

    STTProviderManager *providers_;
};

class AppCloudSyncSwitch final : public settings_ports::CloudSyncSwitch {
public:
    explicit AppCloudSyncSwitch(CloudSyncController *cloudSync) : CloudSyncSwitch(cloudSync), cloudSync_(cloudSync) {
        // The value, its saving state and the team lock all lead to changed(), since each of them
        // can alter how the switch is drawn. The signals must share one signature to stand in this
        // list.
        for (auto signal : {&CloudSyncController::isCloudSyncEnabledChanged,
                            &CloudSyncController::isSavingCloudSyncPreferenceChanged,
                            &CloudSyncController::orgCloudSyncLockChanged})
            connect(cloudSync, signal, this, &CloudSyncSwitch::changed);
    }
    bool enabled() const override { return cloudSync_->isCloudSyncEnabled(); }
    bool saving() const override { return cloudSync_->isSavingCloudSyncPreference(); }
    bool lockedByTeam() const override { return cloudSync_->isOrgCloudSyncLocked(); }
    // Gives a key for the text, as its name and the controller's call say, so the caller still has
    // to turn it into words.
    QString lockTextKey() const override { return cloudSync_->orgCloudSyncLockCopyKeyText(); }
    QCoro::Task<void> setEnabled(bool enabled) override { return cloudSync_->setCloudSyncEnabled(enabled); }

private:
    CloudSyncController *cloudSync_;
};

class AppVocabulary final : public settings_ports::Vocabulary {
public:
    explicit AppVocabulary(CustomVocabularyController *vocabulary) : Vocabulary(vocabulary), vocabulary_(vocabulary) {
        // Terms, loading, the switch and the error share one changed() signal, so a listener reads
        // again whatever it shows.
        for (auto signal : {&CustomVocabularyController::termsChanged, &CustomVocabularyController::isLoadingChanged,
                            &CustomVocabularyController::isVocabularyEnabledChanged,
                            &CustomVocabularyController::errorMessageChanged})
            connect(vocabulary, signal, this, &Vocabulary::changed);
    }
    bool isLoading() const override { return vocabulary_->isLoading(); }
    bool isEnabled() const override { return vocabulary_->isVocabularyEnabled(); }
    QString errorMessage() const override { return vocabulary_->errorMessage(); }
    QStringList sortedTerms() const override { return vocabulary_->sortedVocabularyTerms(); }
    // Taken from the statistics map at each call. A missing key gives an invalid QVariant, whose
    // toInt() is 0, so no terms and no entry look alike here.
    int totalTerms() const override { return vocabulary_->getStatistics().value(QStringLiteral("totalTerms")).toInt(); }
    // The same fallback applies to the limit: 0 can mean that the map has no such entry, so a
    // caller dividing by it has to check first.
    int maxTerms() const override { return vocabulary_->getStatistics().value(QStringLiteral("maxTerms")).toInt(); }
    // The bool results of this and the calls below come from the controller unchanged; the reason
    // for a refusal is not part of them, and errorMessage() is the port's only text for it.
    QCoro::Task<bool> setEnabled(bool enabled) override { return vocabulary_->setVocabularyEnabled(enabled); }
    QCoro::Task<bool> addTerm(QString term) override { return vocabulary_->addTerm(std::move(term)); }
    QCoro::Task<bool> removeTerm(QString term) override { return vocabulary_->removeTerm(std::move(term)); }
    QCoro::Task<bool> clearAll() override { return vocabulary_->clearAllTerms(); }
    QCoro::Task<QVariantMap> importText(QString text) override { return vocabulary_->importFromString(std::move(text)); }
    // The export is the same text the controller gives for post-processing, so a change to that
    // format changes the exported text too.
    QString exportText() const override { return vocabulary_->getVocabularyForPostProcessing(); }

private:
    CustomVocabularyController *vocabulary_;
};

// The public API over the speech clients' HTTPS: no redirects, TLS verification on, bounded answers.
class AppApiHttps final : public settings_ports::ApiHttps {
public:
    // The parameters are taken by value and so live in the coroutine's frame until the answer is
    // in. This client has no service behind it and keeps no state between calls.
    QCoro::Task<settings_ports::ApiAnswer> postJson(QUrl url, QByteArray bearer, QByteArray body,
                                                    std::chrono::milliseconds limit) override {
        QNetworkRequest request = stt_http::request(url);
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        // The caller passes the bare token; the scheme word is added here and must not be part of
        // it.
        request.setRawHeader("Authorization", "Bearer " + bearer);
        stt_http::Limits limits;
        // The one limit is given in full to both phases and not divided: with 10 seconds, start
        // and body are each set to 10 seconds.
        limits.start = limit;
        limits.body = limit;
        QCoro::Task<stt_http::Response> posting = stt_http::post(std::move(request), std::move(body), limits);
        const stt_http::Response response = co_await std::move(posting);
        // The status is passed on without being judged, so an error status arrives as an ordinary
        // answer. The caller has to look at timedOut and status before using the body.
        co_return settings_ports::ApiAnswer{.status = response.status, .body = response.body, .timedOut = response.timedOut};
    }
};

// The stand-in `Made` of `service` behind `Port`: the one made before, or a new one.
template <class Port, class Made, class Service>
Port *standIn(Service *service) {
    // No service gives no adapter, so the functions below can be called with null and their
    // callers must expect null back.
    if (!service) return nullptr;
    // The search goes by Port, not by Made, and only among direct children, so an adapter of the
    // same port deeper in the tree is not taken. The word `template` is needed because Service is
    // a template parameter.
    if (Port *made = service->template findChild<Port *>(QString(), Qt::FindDirectChildrenOnly)) return made;
    // No owner is returned to the caller: the constructor makes the service the parent, which
    // deletes the adapter. Callers must not delete it.
    return new Made(service);
}

}  // namespace

namespace settings_wiring {

// Port and adapter are named, the service type is deduced. Asking twice for one service gives the
// same pointer, so connections made through either call meet on one object.
settings_ports::DeviceIdentity *deviceIdentity(DeviceInfoService *device) {
    return standIn<settings_ports::DeviceIdentity, AppDeviceIdentity>(device);
}
settings_ports::TrayControl *trayControl(TrayService *tray) { return standIn<settings_ports::TrayControl, AppTrayControl>(tray); }
settings_ports::SuggestionSettings *suggestionSettings(FeedbackController *feedback) {
    return standIn<settings_ports::SuggestionSettings, AppSuggestionSettings>(feedback);
}
settings_ports::DashboardChoice *dashboardChoice(DashboardController *dashboard) {
    return standIn<settings_ports::DashboardChoice, AppDashboardChoice>(dashboard);
}
settings_ports::SessionPreferences *sessionPreferences(LocalSessionSettingsController *settings) {
    return standIn<settings_ports::SessionPreferences, AppSessionPreferences>(settings);
}
settings_ports::UserProfile *userProfile(UserRepository *users) {
    return standIn<settings_ports::UserProfile, AppUserProfile>(users);
}
settings_ports::DataProtectionStore *dataProtectionStore(UserRepository *users) {
    return standIn<settings_ports::DataProtectionStore, AppDataProtectionStore>(users);
}
settings_ports::AccountSettings *accountSettings(AccountSettingsController *account) {
    return standIn<settings_ports::AccountSettings, AppAccountSettings>(account);
}
settings_ports::VoiceDetection *voiceDetection(STTProviderManager *providers) {
    return standIn<settings_ports::VoiceDetection, AppVoiceDetection>(providers);
}
settings_ports::CloudSyncSwitch *cloudSyncSwitch(CloudSyncController *cloudSync) {
    return standIn<settings_ports::CloudSyncSwitch, AppCloudSyncSwitch>(cloudSync);
}
settings_ports::Vocabulary *vocabulary(CustomVocabularyController *vocabulary) {
    return standIn<settings_ports::Vocabulary, AppVocabulary>(vocabulary);
}
// Makes a new client at each call, owned by whoever holds the pointer, unlike the adapters above.
std::shared_ptr<settings_ports::ApiHttps> apiHttps() { return std::make_shared<AppApiHttps>(); }

namespace {

// The signed-in user, the picker store, and the dashboard the shell follows.
class AppPickerDialogNeighbours final : public PickerVisibilityDialogs::Neighbours {
public:
    // Keeps the address of the shell's QPointer and not a copy of it. When the shell moves on to
    // another dashboard, the dialogs see the new one at their next question.
    explicit AppPickerDialogNeighbours(const QPointer<DashboardController> &followed) : dashboard_(&followed) {}
    QString currentUid() override {
        firebase::FirebaseApp *app = firebase::FirebaseApp::instance();
        // Without a Firebase app there is no user, and the uid reads as an empty string.
        return app ? app->auth().currentUid() : QString();
    }
    PickerVisibilityService *store() override { return picker_visibility_wiring::pickerVisibility(); }
    // The current dashboard's adapter, or null while there is no dashboard. It goes away with that
    // dashboard, so it should be asked for again and not kept.
    settings_ports::DashboardChoice *dashboard() override { return dashboardChoice(dashboard_->data()); }
    std::optional<QString> meetingLanguage() override {
        const DashboardController *board = dashboard_->data();
        // No dashboard and an empty language give the same answer, so a caller receiving a value
        // can rely on it being non-empty.
        if (!board || board->currentMeetingLanguage().isEmpty()) return std::nullopt;
        return board->currentMeetingLanguage();
    }
    QList<CustomSessionType> customTypes() override { return meeting_types::listedCustomSessionTypes(); }

private:
    const QPointer<DashboardController> *dashboard_;
};

}  // namespace

// The reference must be to a lasting variable: a temporary QPointer would also bind to it, and the
// stored address would dangle after the call.
std::shared_ptr<PickerVisibilityDialogs::Neighbours> pickerDialogNeighbours(const QPointer<DashboardController> &followed) {
    return std::make_shared<AppPickerDialogNeighbours>(followed);
}

}  // namespace settings_wiring
