#include "features/settings/meeting_settings_model.h"

#include "features/meeting_types/ports.h"
#include "l10n/app_localizations.h"
#include "l10n/localization_manager.h"
#include "runtime/signal_wait.h"
#include "runtime/task_helpers.h"
#include "features/settings/ports.h"
#include "features/settings/picker_visibility_service.h"
#include "runtime/logger.h"
#include "core/config/settings.h"
#include "ui/theme/toast_service.h"

#include "firebase/auth.h"
#include "firebase/firebase_app.h"
#include "firebase/firestore.h"


#include <algorithm>
#include <cmath>

namespace {

AppLocalizations texts() { return LocalizationManager::currentOrEnglish(); }

MeetingSettingsModel::AppServices &appServices() {
    static MeetingSettingsModel::AppServices services;
    return services;
}

// The pointers are parameters, so they live in the coroutine's frame rather than in the caller's closure.
QCoro::Task<void> storeDefaultOn(QPointer<settings_ports::UserProfile> users, QString uid, QString type, std::optional<QString> customId) {
    if (!users) throw std::runtime_error("the user profile is not available");
    firebase::Map fields;
    fields.set(QStringLiteral("preferredMeetingType"), firebase::Value(type));
    fields.set(QStringLiteral("preferredCustomSessionTypeId"),
               customId ? firebase::Value(*customId) : firebase::FieldValue::deleteField());
    QCoro::Task<void> writing = users->updateUserDocument(uid, std::move(fields));
    co_await std::move(writing);
}

QCoro::Task<void> enableVadOn(QPointer<settings_ports::VoiceDetection> detection) {
    if (!detection) co_return;
    QCoro::Task<void> storing = detection->enable();
    co_await std::move(storing);
}

}  // namespace

void MeetingSettingsModel::setAppServices(AppServices services) { appServices() = std::move(services); }

MeetingSettingsModel::Environment MeetingSettingsModel::appEnvironment() {
    Environment e;
    e.currentUid = [] {
        firebase::FirebaseApp *app = firebase::FirebaseApp::instance();
        return app ? app->auth().currentUid() : QString();
    };
    const AppServices installed = appServices();
    e.dashboard = [board = installed.dashboard]() -> settings_ports::DashboardChoice * { return board; };
    e.sessionSettings = [sessionSettings = installed.sessionSettings]() -> settings_ports::SessionPreferences * {
        return sessionSettings;
    };
    e.feedback = [feedback = installed.feedback]() -> settings_ports::SuggestionSettings * { return feedback; };
    e.openSuggestionsHelp = [] {
        const QString locale = LocalizationManager::current() ? LocalizationManager::current()->localeName() : QString();
        help_links::openArticle(nullptr, locale, HelpArticle::automaticSuggestions);
    };
    e.customTypes = [] { return meeting_types::listedCustomSessionTypes(); };
    e.savedDefaultCustomId = [] { return PickerVisibilityService::instance().savedDefaultCustomSessionTypeId(); };
    e.defaultSessionType = [] { return PickerVisibilityService::instance().defaultSessionType(); };
    e.visibleTypeIds = [](QStringList ids, QString selected) {
        return PickerVisibilityService::instance().filterTypes(ids, selected);
    };
    e.setSavedDefault = [](QString uid, QString type, std::optional<QString> customId) {
        PickerVisibilityService::instance().setSavedDefaultSessionType(uid, type, customId);
    };
    e.storeDefault = [users = installed.users](QString uid, QString type, std::optional<QString> customId) {
        return storeDefaultOn(users, std::move(uid), std::move(type), std::move(customId));
    };
    e.audioRecordingEnabled = [] { return Settings::instance().audioRecordingEnabled(); };
    e.setAudioRecordingEnabled = [](bool value) { return Settings::instance().updateAudioRecordingEnabled(value); };
    e.vadNeeded = [detection = installed.voiceDetection] { return detection && detection->offOnSelectedOnDeviceEngine(); };
    e.enableVad = [detection = installed.voiceDetection] { return enableVadOn(detection); };
    e.successToast = [](QString t, QString x) { ToastService::showSuccess(t, ToastService::described(x)); };
    e.infoToast = [](QString t, QString x) { ToastService::showInfo(t, ToastService::described(x)); };
    e.errorToast = [](QString t, QString x) { ToastService::showError(t, ToastService::described(x)); };
    return e;
}

MeetingSettingsModel::MeetingSettingsModel(QObject *parent) : MeetingSettingsModel(appEnvironment(), parent) {}

MeetingSettingsModel::MeetingSettingsModel(Environment environment, QObject *parent)
    : QObject(parent), env_(std::move(environment)) {
    follow();
}

void MeetingSettingsModel::follow() {
    if (settings_ports::DashboardChoice *board = env_.dashboard ? env_.dashboard() : nullptr) {
        followedDashboard_ = board;
        connect(board, &settings_ports::DashboardChoice::meetingTypesChanged, this, &MeetingSettingsModel::changed);
        connect(board, &settings_ports::DashboardChoice::currentMeetingTypeChanged, this, &MeetingSettingsModel::changed);
    }
    if (settings_ports::SessionPreferences *s = env_.sessionSettings ? env_.sessionSettings() : nullptr) {
        followedSettings_ = s;
        connect(s, &settings_ports::SessionPreferences::changed, this, &MeetingSettingsModel::changed);
    }
    if (settings_ports::SuggestionSettings *f = env_.feedback ? env_.feedback() : nullptr) {
        followedFeedback_ = f;
        connect(f, &settings_ports::SuggestionSettings::changed, this, &MeetingSettingsModel::changed);
    }
    connect(&Settings::instance(), &Settings::audioRecordingEnabledChanged, this, &MeetingSettingsModel::changed);
}

std::optional<CustomSessionType> MeetingSettingsModel::findCustom(const QString &id) const {
    if (!env_.customTypes) return std::nullopt;
    for (const CustomSessionType &c : env_.customTypes())
        if (c.id == id) return c;
    return std::nullopt;
}

QString MeetingSettingsModel::selectedTypeId() const {
    const std::optional<QString> customId = env_.savedDefaultCustomId ? env_.savedDefaultCustomId() : std::nullopt;
    std::optional<QString> selected;
    if (customId && !customId->isEmpty() && env_.defaultSessionType) selected = env_.defaultSessionType();
    if (!selected && followedDashboard_) selected = followedDashboard_->currentMeetingType().meetingType;
    QStringList all;
    if (env_.customTypes)
        for (const CustomSessionType &c : env_.customTypes()) all << QStringLiteral("custom:") + c.id;
    if (followedDashboard_)
        for (const MeetingType &t : followedDashboard_->meetingTypes()) all << t.meetingType;
    if (all.isEmpty()) return selected.value_or(QString());
    if (!selected || !all.contains(*selected)) return all.first();
    return *selected;
}

QVariantList MeetingSettingsModel::sessionTypes() const {
    QVariantList entries;
    if (env_.customTypes)
        for (const CustomSessionType &c : env_.customTypes())
            entries << QVariantMap{{QStringLiteral("id"), QStringLiteral("custom:") + c.id},
                                   {QStringLiteral("name"), c.name},
                                   {QStringLiteral("description"), QString()}};
    if (followedDashboard_)
        for (const MeetingType &t : followedDashboard_->meetingTypes()) entries << t.toVariant();
    if (!env_.visibleTypeIds) return entries;
    QStringList ids;
    for (const QVariant &v : entries) ids << v.toMap().value(QStringLiteral("id")).toString();
    const QStringList visible = env_.visibleTypeIds(ids, selectedTypeId());
    QVariantList out;
    for (const QVariant &v : entries)
        if (visible.contains(v.toMap().value(QStringLiteral("id")).toString())) out << v;
    return out;
}

QString MeetingSettingsModel::typeDescription() const {
    if (!followedDashboard_) return {};
    const MeetingType &current = followedDashboard_->currentMeetingType();
    for (const MeetingType &t : followedDashboard_->meetingTypes())
        if (t.meetingType == current.meetingType) return t.meetingTypeDescription;
    return current.meetingTypeDescription;
}

bool MeetingSettingsModel::alwaysQuickStart() const { return followedSettings_ && followedSettings_->alwaysQuickStart(); }
bool MeetingSettingsModel::audioRecording() const { return env_.audioRecordingEnabled && env_.audioRecordingEnabled(); }
bool MeetingSettingsModel::autoPause() const {
    return followedSettings_ && followedSettings_->autoPauseEnabled();
}
int MeetingSettingsModel::autoPauseMinutes() const {
    return followedSettings_ ? followedSettings_->autoPauseMinutes() : 10;
}
bool MeetingSettingsModel::meetingEndPrompts() const {
    return !followedSettings_ || followedSettings_->meetingEndPromptsEnabled();
}

void MeetingSettingsModel::chooseSessionType(const QString &id) {
    QPointer<MeetingSettingsModel> self(this);
    fireAndForget(
        [self, id]() -> QCoro::Task<void> {
            if (!self) co_return;
            QCoro::Task<void> updating = self->updateMeetingType(id);
            co_await std::move(updating);
        },
        QStringLiteral("[MeetingSettings] Could not change the default session type"), FailureLogLevel::Warning);
}

QCoro::Task<void> MeetingSettingsModel::updateMeetingType(QString id) {
    if (id.isEmpty()) co_return;
    QPointer<MeetingSettingsModel> self(this);
    QPointer<settings_ports::DashboardChoice> board(followedDashboard_);
    const QString user = env_.currentUid ? env_.currentUid() : QString();
    std::optional<CustomSessionType> custom;
    if (id.startsWith(QLatin1String("custom:"))) {
        custom = findCustom(id.mid(7));
        if (!custom) co_return;
    }
    const QString builtInId = custom && !custom->baseSessionType.isEmpty() ? custom->baseSessionType : id;
    std::optional<MeetingType> builtIn;
    for (const MeetingType &t : importedPrompts())
        if (t.meetingType == builtInId) {
            builtIn = t;
            break;
        }
    if (!builtIn || !board) co_return;
    // What to put back when the profile write fails (the picker store is only told after it).
    const MeetingType previous = board->currentMeetingType();
    QCoro::Task<void> setting = board->setCurrentMeetingType(*builtIn);
    co_await std::move(setting);
    if (!self || (env_.currentUid ? env_.currentUid() : QString()) != user || user.isEmpty()) co_return;
    const std::optional<QString> customId = custom ? std::optional<QString>(custom->id) : std::nullopt;
    std::exception_ptr failure;
    try {
        if (!env_.storeDefault) throw std::runtime_error("the user profile is not available");
        QCoro::Task<void> storing = env_.storeDefault(user, builtIn->meetingType, customId);
        co_await std::move(storing);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    if (failure) {
        logger().w(QStringLiteral("[MeetingSettings] Failed to store the default session type"), exceptionText(failure));
        if (board && (env_.currentUid ? env_.currentUid() : QString()) == user) {
            QCoro::Task<void> restoring = board->setCurrentMeetingType(previous);
            co_await std::move(restoring);
            if (!self) co_return;
        }
        if (env_.errorToast) env_.errorToast(texts().error(), texts().cloudSyncSavePreferenceError());
        emit changed();
        co_return;
    }
    if ((env_.currentUid ? env_.currentUid() : QString()) != user) co_return;
    if (env_.setSavedDefault) env_.setSavedDefault(user, builtIn->meetingType, customId);
    emit changed();
    if (env_.successToast) env_.successToast(texts().settingSaved(), texts().preferredSessionTypeUpdated());
}

void MeetingSettingsModel::setAlwaysQuickStart(bool value) {
    if (!followedSettings_) return;
    fireAndForget(followedSettings_->setAlwaysQuickStart(value),
                  QStringLiteral("[MeetingSettings] Could not store always quick start"), FailureLogLevel::Warning);
}

void MeetingSettingsModel::setAudioRecording(bool value) {
    if (!env_.setAudioRecordingEnabled || !env_.setAudioRecordingEnabled(value)) return;
    emit changed();
    if (env_.infoToast)
        env_.infoToast(QStringLiteral("Audio Recording"),
                       value ? QStringLiteral("Audio recording enabled") : QStringLiteral("Audio recording disabled"));
}

void MeetingSettingsModel::setAutoPause(bool value) {
    QPointer<MeetingSettingsModel> self(this);
    fireAndForget(
        [self, value]() -> QCoro::Task<void> {
            if (!self) co_return;
            QCoro::Task<void> turning = self->turnAutoPause(value);
            co_await std::move(turning);
        },
        QStringLiteral("[MeetingSettings] Could not change auto-pause"), FailureLogLevel::Warning);
}

QCoro::Task<void> MeetingSettingsModel::turnAutoPause(bool value) {
    QPointer<MeetingSettingsModel> self(this);
    QPointer<settings_ports::SessionPreferences> settings(followedSettings_);
    if (value && env_.vadNeeded && env_.vadNeeded()) {
        emit vadConfirmationRequested();
        const bool enable = (co_await signalOrDestroyed(this, &MeetingSettingsModel::vadAnswered)).value_or(false);
        if (!self || !enable) {
            if (self) emit changed();  // the switch shows the unchanged value again
            co_return;
        }
        if (env_.enableVad) {
            QCoro::Task<void> enabling = env_.enableVad();
            co_await std::move(enabling);
            if (!self) co_return;
        }
    }
    if (!settings) co_return;
    QCoro::Task<void> storing = settings->setAutoPauseEnabled(value);
    co_await std::move(storing);
}

void MeetingSettingsModel::answerVad(bool enable) { emit vadAnswered(enable); }

void MeetingSettingsModel::setAutoPauseMinutes(double value) {
    if (!followedSettings_) return;
    const int minutes = std::clamp(int(std::lround(value)), 1, 15);
    fireAndForget(followedSettings_->setAutoPauseMinutes(minutes),
                  QStringLiteral("[MeetingSettings] Could not store the auto-pause minutes"), FailureLogLevel::Warning);
}

void MeetingSettingsModel::setMeetingEndPrompts(bool value) {
    if (!followedSettings_) return;
    fireAndForget(followedSettings_->setMeetingEndPromptsEnabled(value),
                  QStringLiteral("[MeetingSettings] Could not store meeting-end reminders"), FailureLogLevel::Warning);
}

int MeetingSettingsModel::feedbackFrequency() const {
    return followedFeedback_ ? followedFeedback_->frequency() : -1;
}

bool MeetingSettingsModel::suggestionAlerts() const {
    return followedFeedback_ && followedFeedback_->alerts();
}

void MeetingSettingsModel::setFeedbackFrequency(int value) {
    if (followedFeedback_) followedFeedback_->setFrequency(value);
}

void MeetingSettingsModel::setSuggestionAlerts(bool value) {
    if (!followedFeedback_) return;
    fireAndForget(followedFeedback_->setAlerts(value),
                  QStringLiteral("[MeetingSettings] Could not store suggestion alerts"), FailureLogLevel::Warning);
}

void MeetingSettingsModel::openSuggestionsHelp() {
    if (env_.openSuggestionsHelp) env_.openSuggestionsHelp();
}
