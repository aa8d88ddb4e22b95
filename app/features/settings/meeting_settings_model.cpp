/*
 * Backs the meeting settings screen: it reads values from a Sources object, writes changes back
 * through it and emits changed() so that the view reads again. In the application the sources wrap
 * the services installed with setAppServices(), the settings store and the picker store; another
 * Sources object can be passed to the constructor instead. follow() connects the services' signals
 * once, at construction. Setters that store asynchronously start a task whose failure is logged.
 * Choosing the default session type and turning on auto-pause take several steps, and they check
 * after waiting that the model still exists.
 */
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
#include <stdexcept>

namespace {

// Fetched at each use rather than kept, so a toast takes the texts that are current when it is
// shown.
AppLocalizations texts() { return LocalizationManager::currentOrEnglish(); }

// One set of services for the process, created on first use. It is empty until setAppServices()
// fills it.
MeetingSettingsModel::AppServices &appServices() {
    static MeetingSettingsModel::AppServices services;
    return services;
}

// The pointers are parameters, so they live in the coroutine's frame rather than in the caller's closure.
QCoro::Task<void> storeDefaultOn(QPointer<settings_ports::UserProfile> users, QString uid, QString type, std::optional<QString> customId) {
    // Thrown inside the coroutine, so it surfaces where the task is awaited: updateMeetingType()
    // catches it there and puts the previous type back.
    if (!users) throw std::runtime_error("the user profile is not available");
    firebase::Map fields;
    fields.set(QStringLiteral("preferredMeetingType"), firebase::Value(type));
    // A built-in type has no custom id, so the field is deleted. Otherwise the id of an earlier
    // custom choice would stay beside the new type.
    fields.set(QStringLiteral("preferredCustomSessionTypeId"),
               customId ? firebase::Value(*customId) : firebase::FieldValue::deleteField());
    QCoro::Task<void> writing = users->updateUserDocument(uid, std::move(fields));
    co_await std::move(writing);
}

QCoro::Task<void> enableVadOn(QPointer<settings_ports::VoiceDetection> detection) {
    // Detection may disappear while the user is being asked. That is not an error here, and
    // turnAutoPause() then goes on to store its own setting.
    if (!detection) co_return;
    QCoro::Task<void> storing = detection->enable();
    co_await std::move(storing);
}

}  // namespace

// Must run before a model is built with the application's sources, because appSources() copies the
// services and later changes do not reach that copy.
void MeetingSettingsModel::setAppServices(AppServices services) { appServices() = std::move(services); }

namespace {

// The App's sources over the installed services and the picker store.
class AppMeetingSettingsSources final : public MeetingSettingsModel::Sources {
public:
    explicit AppMeetingSettingsSources(MeetingSettingsModel::AppServices services) : services_(std::move(services)) {}
    // An empty result stands for "nobody signed in" as well as "no Firebase app yet".
    // updateMeetingType() stores nothing in either case.
    QString currentUid() const override {
        firebase::FirebaseApp *app = firebase::FirebaseApp::instance();
        return app ? app->auth().currentUid() : QString();
    }
    settings_ports::DashboardChoice *dashboard() const override { return services_.dashboard; }
    settings_ports::SessionPreferences *sessionSettings() const override { return services_.sessionSettings; }
    settings_ports::SuggestionSettings *feedback() const override { return services_.feedback; }
    void openSuggestionsHelp() override {
        const QString locale = LocalizationManager::current() ? LocalizationManager::current()->localeName() : QString();
        // With no localization manager the locale is empty and the address has no language prefix.
        // The null context means that no toast appears if the browser cannot be opened.
        help_links::openArticle(nullptr, locale, HelpArticle::automaticSuggestions);
    }
    QList<CustomSessionType> customTypes() const override { return meeting_types::listedCustomSessionTypes(); }
    std::optional<QString> savedDefaultCustomId() const override {
        const PickerVisibilityService *store = pickers();
        return store ? store->savedDefaultCustomSessionTypeId() : std::nullopt;
    }
    std::optional<QString> defaultSessionType() const override {
        const PickerVisibilityService *store = pickers();
        return store ? store->defaultSessionType() : std::nullopt;
    }
    QStringList visibleTypeIds(QStringList ids, QString selectedId) const override {
        const PickerVisibilityService *store = pickers();
        // Without a picker store nothing is hidden: the ids come back as they were given.
        return store ? store->filterTypes(ids, selectedId) : ids;
    }
    void setSavedDefault(QString uid, QString type, std::optional<QString> customId) override {
        if (PickerVisibilityService *store = pickers()) store->setSavedDefaultSessionType(uid, type, customId);
    }
    QCoro::Task<void> storeDefault(QString uid, QString type, std::optional<QString> customId) override {
        return storeDefaultOn(services_.users, std::move(uid), std::move(type), std::move(customId));
    }
    bool audioRecordingEnabled() const override { return Settings::instance().audioRecordingEnabled(); }
    bool setAudioRecordingEnabled(bool value) override { return Settings::instance().updateAudioRecordingEnabled(value); }
    // False without a voice detection service, so auto-pause is then turned on without a question.
    bool vadNeeded() const override { return services_.voiceDetection && services_.voiceDetection->offOnSelectedOnDeviceEngine(); }
    QCoro::Task<void> enableVad() override { return enableVadOn(services_.voiceDetection); }
    void successToast(QString t, QString x) override { ToastService::showSuccess(t, ToastService::described(x)); }
    void infoToast(QString t, QString x) override { ToastService::showInfo(t, ToastService::described(x)); }
    void errorToast(QString t, QString x) override { ToastService::showError(t, ToastService::described(x)); }

private:
    // The installed picker store, a load started at each reach (none before start-up installed it).
    PickerVisibilityService *pickers() const {
        PickerVisibilityService *store = services_.pickers.data();
        if (store) store->startLoad();
        return store;
    }

    MeetingSettingsModel::AppServices services_;
};

}  // namespace

std::unique_ptr<MeetingSettingsModel::Sources> MeetingSettingsModel::appSources() {
    return std::make_unique<AppMeetingSettingsSources>(appServices());
}

MeetingSettingsModel::MeetingSettingsModel(QObject *parent) : MeetingSettingsModel(appSources(), parent) {}

MeetingSettingsModel::MeetingSettingsModel(std::unique_ptr<Sources> sources, QObject *parent)
    : QObject(parent), sources_(std::move(sources)) {
    // Checked before follow(), which uses the sources straight away.
    if (!sources_) throw std::invalid_argument("MeetingSettingsModel needs its sources");
    follow();
}

// Keeps the services it finds for the getters and setters below. It is called from the
// constructor, so a service that is missing at that moment leaves its fallback values in place for
// this model. The different signals all lead to the single changed().
void MeetingSettingsModel::follow() {
    if (settings_ports::DashboardChoice *board = sources_->dashboard()) {
        followedDashboard_ = board;
        connect(board, &settings_ports::DashboardChoice::meetingTypesChanged, this, &MeetingSettingsModel::changed);
        connect(board, &settings_ports::DashboardChoice::currentMeetingTypeChanged, this, &MeetingSettingsModel::changed);
    }
    if (settings_ports::SessionPreferences *s = sources_->sessionSettings()) {
        followedSettings_ = s;
        connect(s, &settings_ports::SessionPreferences::changed, this, &MeetingSettingsModel::changed);
    }
    if (settings_ports::SuggestionSettings *f = sources_->feedback()) {
        followedFeedback_ = f;
        connect(f, &settings_ports::SuggestionSettings::changed, this, &MeetingSettingsModel::changed);
    }
    connect(&Settings::instance(), &Settings::audioRecordingEnabledChanged, this, &MeetingSettingsModel::changed);
}

// Expects the bare id, without the "custom:" prefix that the screen's ids carry.
std::optional<CustomSessionType> MeetingSettingsModel::findCustom(const QString &id) const {
    for (const CustomSessionType &c : sources_->customTypes())
        if (c.id == id) return c;
    return std::nullopt;
}

// Works out which entry the screen marks as selected. A saved custom default comes first, then the
// dashboard's current type, and the result is checked against the types that exist.
QString MeetingSettingsModel::selectedTypeId() const {
    const std::optional<QString> customId = sources_->savedDefaultCustomId();
    std::optional<QString> selected;
    // The custom id decides whether the picker store's default is used at all. If the store has an
    // id but no default type, the dashboard's type is tried next.
    if (customId && !customId->isEmpty()) selected = sources_->defaultSessionType();
    if (!selected && followedDashboard_) selected = followedDashboard_->currentMeetingType().meetingType;
    QStringList all;
    for (const CustomSessionType &c : sources_->customTypes()) all << QStringLiteral("custom:") + c.id;
    if (followedDashboard_)
        for (const MeetingType &t : followedDashboard_->meetingTypes()) all << t.meetingType;
    // With no types known there is nothing to check against, so the choice is returned as it is,
    // or an empty string if there is none.
    if (all.isEmpty()) return selected.value_or(QString());
    // A choice that is no longer listed, such as a deleted custom type, falls back to the first
    // entry. Custom types are listed before built-in ones, so that is a custom type if one exists.
    if (!selected || !all.contains(*selected)) return all.first();
    return *selected;
}

// Collects custom types and then built-in ones, and keeps those the picker store calls visible.
// The selected id is passed along so that the filter can take it into account.
QVariantList MeetingSettingsModel::sessionTypes() const {
    QVariantList entries;
    for (const CustomSessionType &c : sources_->customTypes())
        entries << QVariantMap{{QStringLiteral("id"), QStringLiteral("custom:") + c.id},
                               {QStringLiteral("name"), c.name},
                               {QStringLiteral("description"), QString()}};
    if (followedDashboard_)
        for (const MeetingType &t : followedDashboard_->meetingTypes()) entries << t.toVariant();
    QStringList ids;
    // The ids are read back from the maps, so MeetingType::toVariant() has to provide an "id" key
    // just as the custom entries do.
    for (const QVariant &v : entries) ids << v.toMap().value(QStringLiteral("id")).toString();
    const QStringList visible = sources_->visibleTypeIds(ids, selectedTypeId());
    QVariantList out;
    // Walking the entries rather than the visible ids keeps the order built above, whatever order
    // the filter returns.
    for (const QVariant &v : entries)
        if (visible.contains(v.toMap().value(QStringLiteral("id")).toString())) out << v;
    return out;
}

QString MeetingSettingsModel::typeDescription() const {
    if (!followedDashboard_) return {};
    const MeetingType &current = followedDashboard_->currentMeetingType();
    // The listed type's description is preferred, and the current type's own copy serves when the
    // list does not contain it.
    for (const MeetingType &t : followedDashboard_->meetingTypes())
        if (t.meetingType == current.meetingType) return t.meetingTypeDescription;
    return current.meetingTypeDescription;
}

bool MeetingSettingsModel::alwaysQuickStart() const { return followedSettings_ && followedSettings_->alwaysQuickStart(); }
bool MeetingSettingsModel::audioRecording() const { return sources_->audioRecordingEnabled(); }
bool MeetingSettingsModel::autoPause() const {
    return followedSettings_ && followedSettings_->autoPauseEnabled();
}
int MeetingSettingsModel::autoPauseMinutes() const {
    // Shown while there is no preferences service; it lies within the 1 to 15 that
    // setAutoPauseMinutes() stores.
    return followedSettings_ ? followedSettings_->autoPauseMinutes() : 10;
}
bool MeetingSettingsModel::meetingEndPrompts() const {
    // Unlike the other switches, this one reads as on when there is no preferences service.
    return !followedSettings_ || followedSettings_->meetingEndPromptsEnabled();
}

// Starts the change and returns at once. The guarded pointer covers a model destroyed before the
// task runs, and updateMeetingType() takes the id by value, so its own frame keeps it while it
// waits.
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

// Changes the default in three steps: the dashboard first, then the user's profile, then the
// picker store. The account is noted at the start and compared after each wait, so a sign-out or
// account switch stops the remaining steps. If the profile write fails, the dashboard gets its
// previous type back.
QCoro::Task<void> MeetingSettingsModel::updateMeetingType(QString id) {
    if (id.isEmpty()) co_return;
    QPointer<MeetingSettingsModel> self(this);
    QPointer<settings_ports::DashboardChoice> board(followedDashboard_);
    const QString user = sources_->currentUid();
    std::optional<CustomSessionType> custom;
    if (id.startsWith(QLatin1String("custom:"))) {
        // Drops the seven characters of "custom:", so "custom:abc" is looked up as "abc". An
        // unknown id ends the call with nothing changed.
        custom = findCustom(id.mid(7));
        if (!custom) co_return;
    }
    // A custom type is represented on the dashboard by the built-in type it is based on. Without a
    // base the full id is searched for, and the call ends below unless a prompt carries it.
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
    // The model may be gone after the wait, so self is tested before sources_ is touched. For a
    // signed-out user the choice stays on the dashboard and is not stored.
    if (!self || sources_->currentUid() != user || user.isEmpty()) co_return;
    const std::optional<QString> customId = custom ? std::optional<QString>(custom->id) : std::nullopt;
    // C++ does not allow co_await inside a catch block, so the exception is kept and handled after
    // it, where the rollback can wait for the dashboard.
    std::exception_ptr failure;
    try {
        QCoro::Task<void> storing = sources_->storeDefault(user, builtIn->meetingType, customId);
        co_await std::move(storing);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    if (failure) {
        logger().w(QStringLiteral("[MeetingSettings] Failed to store the default session type"), exceptionText(failure));
        // The rollback applies to the same account only; after a switch it would put one user's
        // old type on another user's dashboard.
        if (board && sources_->currentUid() == user) {
            QCoro::Task<void> restoring = board->setCurrentMeetingType(previous);
            co_await std::move(restoring);
            if (!self) co_return;
        }
        sources_->errorToast(texts().error(), texts().cloudSyncSavePreferenceError());
        // Nothing new was saved, but the view has to read again to drop the choice the user just
        // made.
        emit changed();
        co_return;
    }
    // The profile write went to the noted account. If another one is signed in by now, the local
    // store and the toast are left alone.
    if (sources_->currentUid() != user) co_return;
    sources_->setSavedDefault(user, builtIn->meetingType, customId);
    // Comes after the picker store is updated, because selectedTypeId() reads its answer from
    // there.
    emit changed();
    sources_->successToast(texts().settingSaved(), texts().preferredSessionTypeUpdated());
}

void MeetingSettingsModel::setAlwaysQuickStart(bool value) {
    if (!followedSettings_) return;
    fireAndForget(followedSettings_->setAlwaysQuickStart(value),
                  QStringLiteral("[MeetingSettings] Could not store always quick start"), FailureLogLevel::Warning);
}

void MeetingSettingsModel::setAudioRecording(bool value) {
    // When the source answers false, the switch gets neither a change signal nor a toast.
    if (!sources_->setAudioRecordingEnabled(value)) return;
    emit changed();
    sources_->infoToast(QStringLiteral("Audio Recording"),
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

// Turning auto-pause on may first need voice detection. In that case the coroutine asks the view
// through vadConfirmationRequested() and waits until answerVad() delivers the reply. Turning it
// off skips the question.
QCoro::Task<void> MeetingSettingsModel::turnAutoPause(bool value) {
    QPointer<MeetingSettingsModel> self(this);
    QPointer<settings_ports::SessionPreferences> settings(followedSettings_);
    if (value && sources_->vadNeeded()) {
        emit vadConfirmationRequested();
        // If the model is destroyed while waiting there is no answer, which counts as a refusal.
        const bool enable = (co_await signalOrDestroyed(this, &MeetingSettingsModel::vadAnswered)).value_or(false);
        if (!self || !enable) {
            if (self) emit changed();  // the switch shows the unchanged value again
            co_return;
        }
        // Voice detection is enabled before auto-pause is stored, so if enabling fails the
        // exception leaves here and auto-pause keeps its old value.
        QCoro::Task<void> enabling = sources_->enableVad();
        co_await std::move(enabling);
        if (!self) co_return;
    }
    // The preferences service may have gone during the waits above, so it is tested just before
    // use.
    if (!settings) co_return;
    QCoro::Task<void> storing = settings->setAutoPauseEnabled(value);
    co_await std::move(storing);
}

// The view's reply to vadConfirmationRequested(); the signal resumes the waiting turnAutoPause().
void MeetingSettingsModel::answerVad(bool enable) { emit vadAnswered(enable); }

void MeetingSettingsModel::setAutoPauseMinutes(double value) {
    if (!followedSettings_) return;
    // The control sends a fractional value. It is rounded first and then limited: 7.5 becomes 8,
    // 0.2 becomes 0 and then 1, and 20 becomes 15.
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
    // -1 tells the view that there is no suggestion service to read a frequency from.
    return followedFeedback_ ? followedFeedback_->frequency() : -1;
}

bool MeetingSettingsModel::suggestionAlerts() const {
    return followedFeedback_ && followedFeedback_->alerts();
}

void MeetingSettingsModel::setFeedbackFrequency(int value) {
    // Called directly, without a task, so no failure is logged here as it is for the alerts below.
    if (followedFeedback_) followedFeedback_->setFrequency(value);
}

void MeetingSettingsModel::setSuggestionAlerts(bool value) {
    if (!followedFeedback_) return;
    fireAndForget(followedFeedback_->setAlerts(value),
                  QStringLiteral("[MeetingSettings] Could not store suggestion alerts"), FailureLogLevel::Warning);
}

// Goes through the sources, so a replaced Sources object decides what opening the help means.
void MeetingSettingsModel::openSuggestionsHelp() {
    sources_->openSuggestionsHelp();
}
