/*
 * Feeds the privacy screen from the signed-in user's data protection record, the region of the
 * open account database and the cloud sync switch. load() fetches the record and then looks up the
 * storage region, with a short timer retrying while that region is unknown. The getters derive
 * their texts and flags from these values, and one changed signal refreshes them together. Changes
 * leave through Sources, and the coroutines hold a guarded pointer to the model that they test
 * after awaiting, before touching its members. setAppServices() has to run before a model is built
 * on appSources(), which copies the installed services.
 */
#include "features/settings/privacy_settings_model.h"

#include "l10n/app_localizations.h"
#include "l10n/localization_manager.h"
#include "firebase/auth.h"
#include "firebase/firebase_app.h"
#include "runtime/clock.h"
#include "runtime/task_helpers.h"
#include "features/settings/ports.h"
#include "runtime/logger.h"
#include "core/config/settings.h"
#include "ui/theme/toast_service.h"

#include <stdexcept>

namespace {

AppLocalizations texts() { return LocalizationManager::currentOrEnglish(); }

// Rest-of-world accounts use the default (US) database, so their storage shows as us.
DataProtectionRegion displayedStorage(DataProtectionRegion region) {
    return region == DataProtectionRegion::Eu ? DataProtectionRegion::Eu : DataProtectionRegion::Us;
}

// The App's user repository and cloud sync switch, installed once by start-up.
PrivacySettingsModel::AppServices &appServices() {
    // Built on first use and handed out by reference, so setAppServices() can assign over it.
    static PrivacySettingsModel::AppServices services;
    return services;
}

// The pointer is a parameter, so it lives in the coroutine's frame rather than in the caller's closure.
QCoro::Task<UserDataProtection> readDataProtectionOf(QPointer<settings_ports::DataProtectionStore> users, QString uid) {
    // Thrown inside the coroutine, so it reaches the caller at its co_await: load() logs it, while
    // changeRegion() rolls the choice back and shows a toast.
    if (!users) throw std::runtime_error("UserRepository not available");
    QCoro::Task<UserDataProtection> reading = users->dataProtection(uid);
    UserDataProtection protection = co_await std::move(reading);
    co_return protection;
}

QCoro::Task<bool> updateRegionOf(QPointer<settings_ports::DataProtectionStore> users, QString uid, DataProtectionRegion region) {
    if (!users) throw std::runtime_error("UserRepository not available");
    QCoro::Task<bool> updating = users->updateRegion(uid, region);
    const bool stored = co_await std::move(updating);
    co_return stored;
}

}  // namespace

void PrivacySettingsModel::setAppServices(AppServices services) { appServices() = std::move(services); }

namespace {

// The App's sources over the installed services.
class AppPrivacySettingsSources final : public PrivacySettingsModel::Sources {
public:
    // Holds its own copy of the services, so a later setAppServices() does not reach a model that
    // already exists. The two QPointers become null when their objects are destroyed, while the
    // shared pointer keeps the account database alive.
    explicit AppPrivacySettingsSources(PrivacySettingsModel::AppServices services) : services_(std::move(services)) {}
    QString currentUid() const override {
        firebase::FirebaseApp *app = firebase::FirebaseApp::instance();
        // Without a Firebase app the uid is empty, which load() treats as nothing to read and
        // changeRegion() as not authenticated.
        return app ? app->auth().currentUid() : QString();
    }
    QCoro::Task<UserDataProtection> readDataProtection(QString uid) override {
        return readDataProtectionOf(services_.users, std::move(uid));
    }
    QCoro::Task<bool> updateRegion(QString uid, DataProtectionRegion region) override {
        return updateRegionOf(services_.users, std::move(uid), region);
    }
    std::optional<DataProtectionRegion> storageRegion(QString uid) const override {
        try {
            // A database still open for another account counts as unknown, so one user's storage
            // region is not shown to the next.
            if (!services_.accounts || services_.accounts->regionalUid() != uid) return std::nullopt;
            return services_.accounts->regionalRegion();
        } catch (...) {
            // A failed lookup looks the same as a database that is not open yet, so the refresh
            // timer tries again.
            return std::nullopt;
        }
    }
    settings_ports::CloudSyncSwitch *cloudSync() const override { return services_.cloudSync; }
    bool sharedTopicAccess() const override { return false; }  // team topics are not part of this build yet
    bool keepAudioCache() const override { return settings().keepAudioCacheForStt(); }
    void setKeepAudioCache(bool keep) override { settings().updateKeepAudioCacheForStt(keep); }
    void successToast(QString title, QString text) override { ToastService::showSuccess(title, ToastService::described(text)); }
    void errorToast(QString title, QString text) override { ToastService::showError(title, ToastService::described(text)); }
    void openArticle(HelpArticle article) override {
        const QString locale = LocalizationManager::current() ? LocalizationManager::current()->localeName() : QString();
        help_links::openArticle(nullptr, locale, article);
    }

private:
    PrivacySettingsModel::AppServices services_;
};

}  // namespace

std::unique_ptr<PrivacySettingsModel::Sources> PrivacySettingsModel::appSources() {
    return std::make_unique<AppPrivacySettingsSources>(appServices());
}

PrivacySettingsModel::PrivacySettingsModel(QObject *parent) : PrivacySettingsModel(appSources(), true, parent) {
    // Picks up changes to the audio cache setting made elsewhere. It is connected only here, since
    // sources passed in by a caller need not be backed by the App's settings.
    connect(&settings(), &Settings::keepAudioCacheForSttChanged, this, &PrivacySettingsModel::changed);
}

PrivacySettingsModel::PrivacySettingsModel(std::unique_ptr<Sources> sources, bool autoLoad, QObject *parent)
    : QObject(parent), sources_(std::move(sources)) {
    if (!sources_) throw std::invalid_argument("PrivacySettingsModel needs its sources");
    // The switch is fetched once. If it is destroyed later the QPointer turns null and the cloud
    // sync getters fall back to false.
    cloudSync_ = sources_->cloudSync();
    if (cloudSync_) connect(cloudSync_, &settings_ports::CloudSyncSwitch::changed, this, &PrivacySettingsModel::changed);
    refreshTimer_ = Clock::instance().createTimer(this);
    refreshTimer_->setSingleShot(true);
    // load() arms the timer first, and each unsuccessful timeout arms it again until the limit.
    // With 3 attempts of 100 ms the region is looked up at about 100, 200 and 300 ms; the third
    // timeout finds the counter at 3 and polling ends until another load() resets it.
    connect(refreshTimer_, &ClockTimer::timeout, this, [this] {
        resolveStorageRegion();
        if (storage_) refreshAttempts_ = 0;
        else scheduleStorageRefresh();
    });
    // After the first frame, as the screen shows.
    if (autoLoad)
        QMetaObject::invokeMethod(this, [this] {
            fireAndForget(load(), QStringLiteral("[PrivacySettings] Loading failed"), FailureLogLevel::Warning);
        }, Qt::QueuedConnection);
}

bool PrivacySettingsModel::onboardingChoice() const {
    return protection_ && protection_->source == DataProtectionSource::OnboardingSelected;
}

QString PrivacySettingsModel::description() const {
    return onboardingChoice() ? texts().privacyPreferencesDescriptionDataResidency() : texts().privacyPreferencesDescription();
}

QString PrivacySettingsModel::selectedRegion() const {
    // Reads selected_ rather than protection_, so a new choice shows at once while it is still
    // being stored.
    return dataProtectionRegionName(selected_.value_or(DataProtectionRegion::Eu));
}

QString PrivacySettingsModel::regionLabel(DataProtectionRegion region) {
    switch (region) {
    case DataProtectionRegion::Eu: return texts().dataProtectionRegionOptionEU();
    case DataProtectionRegion::Us: return texts().dataProtectionRegionOptionUS();
    case DataProtectionRegion::Row: return texts().dataProtectionRegionOptionROW();
    }
    return {};
}

QVariantList PrivacySettingsModel::regions() const {
    QVariantList out;
    // The ids come from the same names that chooseRegion() is given back to parse, so they must
    // stay untranslated; only the label is localized.
    for (const auto &[region, name] : kDataProtectionRegionText)
        out.append(QVariantMap{{QStringLiteral("id"), QString::fromLatin1(name)}, {QStringLiteral("label"), regionLabel(region)}});
    return out;
}

QString PrivacySettingsModel::storageRegion() const {
    return storage_ ? dataProtectionRegionName(displayedStorage(*storage_)) : QString();
}

QString PrivacySettingsModel::storageRegionLabel() const {
    return storage_ ? regionLabel(displayedStorage(*storage_)) : QString();
}

bool PrivacySettingsModel::mismatch() const {
    if (!storage_ || !protection_) return false;
    // Only EU against non-EU counts. Protection Row with storage Us compares false with false and
    // is no mismatch, while protection Eu with storage Us is one. The stored record is compared,
    // not the pending selection, so the notice does not move before a change has been saved.
    return (protection_->region == DataProtectionRegion::Eu) != (*storage_ == DataProtectionRegion::Eu);
}

QString PrivacySettingsModel::mismatchNotice() const {
    if (!mismatch()) return {};
    // The storage region goes first and the protection region second. Dereferencing protection_ is
    // fine here because mismatch() is true only when both values are known.
    return texts().storageRegionMismatchNotice(storageRegionLabel(), regionLabel(protection_->region));
}

bool PrivacySettingsModel::showMigrationGuide() const {
    // The opposite case, EU storage with a non-EU protection region, still gets the notice but no
    // guide.
    return mismatch() && protection_->region == DataProtectionRegion::Eu;
}

bool PrivacySettingsModel::cloudSyncOn() const { return cloudSync_ && cloudSync_->enabled(); }
bool PrivacySettingsModel::cloudSyncBusy() const { return cloudSync_ && cloudSync_->saving(); }
bool PrivacySettingsModel::cloudSyncLocked() const { return cloudSync_ && cloudSync_->lockedByTeam(); }

QString PrivacySettingsModel::cloudSyncSubtitle() const {
    // The switch supplies a text key, not a text, so each key needs its own branch here; an
    // unknown or empty key gets the general subtitle.
    const QString key = cloudSync_ ? cloudSync_->lockTextKey() : QString();
    if (key == QLatin1String("orgCloudSyncEnforcedOn")) return texts().orgCloudSyncEnforcedOn();
    if (key == QLatin1String("orgCloudSyncEnforcedOff")) return texts().orgCloudSyncEnforcedOff();
    return texts().cloudSyncSettingsSubtitle();
}

bool PrivacySettingsModel::showSharedTopicDisclosure() const { return sources_->sharedTopicAccess(); }
bool PrivacySettingsModel::keepAudioCache() const { return sources_->keepAudioCache(); }

void PrivacySettingsModel::resolveStorageRegion() {
    const QString uid = sources_->currentUid();
    const std::optional<DataProtectionRegion> region =
        uid.isEmpty() ? std::nullopt : sources_->storageRegion(uid);
    // The timer and load() both call this repeatedly, so the signal is sent only when the value
    // really changes. An empty uid clears a region found earlier.
    if (region == storage_) return;
    storage_ = region;
    emit changed();
}

void PrivacySettingsModel::scheduleStorageRefresh() {
    // Does nothing once the region is known, while a retry is already pending, or when the
    // attempts are used up.
    if (storage_ || refreshTimer_->isActive() || refreshAttempts_ >= kStorageRefreshAttempts) return;
    ++refreshAttempts_;
    refreshTimer_->start(std::chrono::milliseconds(kStorageRefreshMs));
}

QCoro::Task<void> PrivacySettingsModel::load() {
    const QString uid = sources_->currentUid();
    // Leaves before loading_ is set, so a signed-out user sees no loading state and no retry is
    // started.
    if (uid.isEmpty()) co_return;
    QPointer<PrivacySettingsModel> self(this);
    loading_ = true;
    refreshAttempts_ = 0;
    emit changed();
    std::optional<UserDataProtection> read;
    try {
        QCoro::Task<UserDataProtection> reading = sources_->readDataProtection(uid);
        read = co_await std::move(reading);
    } catch (const std::exception &e) {
        if (!self) co_return;
        // A failed read does not end the load: the earlier record and selection stay, and the
        // storage region is still resolved below, as it does not depend on the record.
        logger().e("Error loading data protection region", e);
    }
    if (!self) co_return;
    if (read) {
        protection_ = read;
        selected_ = read->region;
    }
    resolveStorageRegion();
    loading_ = false;
    emit changed();
    // Comes after resolveStorageRegion(), so the timer starts only if that first lookup found
    // nothing.
    scheduleStorageRefresh();
}

void PrivacySettingsModel::chooseRegion(const QString &id) {
    const std::optional<DataProtectionRegion> region = dataProtectionRegionFromName(id);
    if (!region) return;
    fireAndForget(changeRegion(*region), QStringLiteral("[PrivacySettings] Region change failed"), FailureLogLevel::Warning);
}

QCoro::Task<void> PrivacySettingsModel::changeRegion(DataProtectionRegion region) {
    // One change at a time; a choice made while another is being stored is ignored.
    if (updating_) co_return;
    // While nothing is loaded selected_ is empty and equals no region, so picking the EU shown by
    // default is still sent to the store.
    const bool same = selected_ == region;
    // Choosing the shown region again only counts as confirming one the user never chose.
    if (same && !(protection_ && protection_->source != DataProtectionSource::UserSelected &&
                  protection_->source != DataProtectionSource::OnboardingSelected))
        co_return;
    QPointer<PrivacySettingsModel> self(this);
    // Kept for the rollback, since the new region is shown before the store has answered.
    const std::optional<DataProtectionRegion> previous = selected_;
    selected_ = region;
    updating_ = true;
    emit changed();
    try {
        const QString uid = sources_->currentUid();
        // Thrown inside the try so that a missing user takes the same rollback and toast as a
        // failed store.
        if (uid.isEmpty()) throw std::runtime_error("User not authenticated");
        QCoro::Task<bool> updating = sources_->updateRegion(uid, region);
        const bool stored = co_await std::move(updating);
        if (!self) co_return;
        if (stored) {
            // The record changes only after the store confirms, which is when the mismatch notice
            // follows the new region. Without a loaded record the default one is the base.
            protection_ = (protection_ ? *protection_ : UserDataProtection::defaultInstance()).copyWithRegion(region);
            sources_->successToast(texts().success(), texts().dataProtectionRegionUpdated());
        }
    } catch (const std::exception &e) {
        if (!self) co_return;
        logger().e("Error updating data protection region", e);
        selected_ = previous;
        sources_->errorToast(texts().error(), texts().dataProtectionRegionUpdateError());
    }
    updating_ = false;
    emit changed();
}

void PrivacySettingsModel::setCloudSyncEnabled(bool enabled) {
    fireAndForget(changeCloudSync(enabled), QStringLiteral("[PrivacySettings] Cloud sync change failed"),
                  FailureLogLevel::Warning);
}

QCoro::Task<void> PrivacySettingsModel::changeCloudSync(bool enabled) {
    // A guarded copy in the coroutine's frame, independent of the model's own member.
    QPointer<settings_ports::CloudSyncSwitch> controller = cloudSync_;
    // A team lock or a save in progress makes the request a silent no-op. No changed signal is
    // sent from here, because the switch's own signal was connected in the constructor.
    if (!controller || controller->lockedByTeam() || controller->saving()) co_return;
    QPointer<PrivacySettingsModel> self(this);
    try {
        QCoro::Task<void> setting = controller->setEnabled(enabled);
        co_await std::move(setting);
    } catch (const std::exception &e) {
        logger().e("[PrivacySettings] Cloud sync change failed", e);
        // The failure is logged even if the model is gone, but the toast needs sources_, which the
        // model owns.
        if (self) sources_->errorToast(texts().error(), texts().cloudSyncSavePreferenceError());
    }
}

void PrivacySettingsModel::setKeepAudioCache(bool keep) {
    sources_->setKeepAudioCache(keep);
    // Emitted directly because models built on other sources have no connection to the settings'
    // signal.
    emit changed();
}

void PrivacySettingsModel::openPrivacyHelp() {
    sources_->openArticle(HelpArticle::understandingCloudVsLocalStorage);
}

void PrivacySettingsModel::openMigrationGuide() {
    sources_->openArticle(HelpArticle::migratingToEuStorage);
}
