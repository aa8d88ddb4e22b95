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

namespace {

AppLocalizations texts() { return LocalizationManager::currentOrEnglish(); }

// Rest-of-world accounts use the default (US) database, so their storage shows as us.
DataProtectionRegion displayedStorage(DataProtectionRegion region) {
    return region == DataProtectionRegion::Eu ? DataProtectionRegion::Eu : DataProtectionRegion::Us;
}

// The App's user repository and cloud sync switch, installed once by start-up.
PrivacySettingsModel::AppServices &appServices() {
    static PrivacySettingsModel::AppServices services;
    return services;
}

// The pointer is a parameter, so it lives in the coroutine's frame rather than in the caller's closure.
QCoro::Task<UserDataProtection> readDataProtectionOf(QPointer<settings_ports::DataProtectionStore> users, QString uid) {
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

PrivacySettingsModel::Environment PrivacySettingsModel::appEnvironment() {
    Environment e;
    const AppServices installed = appServices();
    e.currentUid = [] {
        firebase::FirebaseApp *app = firebase::FirebaseApp::instance();
        return app ? app->auth().currentUid() : QString();
    };
    e.readDataProtection = [users = installed.users](QString uid) { return readDataProtectionOf(users, std::move(uid)); };
    e.updateRegion = [users = installed.users](QString uid, DataProtectionRegion region) {
        return updateRegionOf(users, std::move(uid), region);
    };
    e.storageRegion = [accounts = installed.accounts](QString uid) -> std::optional<DataProtectionRegion> {
        try {
            if (!accounts || accounts->regionalUid() != uid) return std::nullopt;
            return accounts->regionalRegion();
        } catch (...) {
            return std::nullopt;
        }
    };
    e.cloudSync = [cloudSync = installed.cloudSync]() -> settings_ports::CloudSyncSwitch * { return cloudSync; };
    e.sharedTopicAccess = [] { return false; };  // team topics are not part of this build yet
    e.keepAudioCache = [] { return settings().keepAudioCacheForStt(); };
    e.setKeepAudioCache = [](bool keep) { settings().updateKeepAudioCacheForStt(keep); };
    e.successToast = [](QString title, QString text) { ToastService::showSuccess(title, ToastService::described(text)); };
    e.errorToast = [](QString title, QString text) { ToastService::showError(title, ToastService::described(text)); };
    e.openArticle = [](HelpArticle article) {
        const QString locale = LocalizationManager::current() ? LocalizationManager::current()->localeName() : QString();
        help_links::openArticle(nullptr, locale, article);
    };
    return e;
}

PrivacySettingsModel::PrivacySettingsModel(QObject *parent) : PrivacySettingsModel(appEnvironment(), true, parent) {
    connect(&settings(), &Settings::keepAudioCacheForSttChanged, this, &PrivacySettingsModel::changed);
}

PrivacySettingsModel::PrivacySettingsModel(Environment environment, bool autoLoad, QObject *parent)
    : QObject(parent), env_(std::move(environment)) {
    cloudSync_ = env_.cloudSync ? env_.cloudSync() : nullptr;
    if (cloudSync_) connect(cloudSync_, &settings_ports::CloudSyncSwitch::changed, this, &PrivacySettingsModel::changed);
    refreshTimer_ = Clock::instance().createTimer(this);
    refreshTimer_->setSingleShot(true);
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
    return (protection_->region == DataProtectionRegion::Eu) != (*storage_ == DataProtectionRegion::Eu);
}

QString PrivacySettingsModel::mismatchNotice() const {
    if (!mismatch()) return {};
    return texts().storageRegionMismatchNotice(storageRegionLabel(), regionLabel(protection_->region));
}

bool PrivacySettingsModel::showMigrationGuide() const {
    return mismatch() && protection_->region == DataProtectionRegion::Eu;
}

bool PrivacySettingsModel::cloudSyncOn() const { return cloudSync_ && cloudSync_->enabled(); }
bool PrivacySettingsModel::cloudSyncBusy() const { return cloudSync_ && cloudSync_->saving(); }
bool PrivacySettingsModel::cloudSyncLocked() const { return cloudSync_ && cloudSync_->lockedByTeam(); }

QString PrivacySettingsModel::cloudSyncSubtitle() const {
    const QString key = cloudSync_ ? cloudSync_->lockTextKey() : QString();
    if (key == QLatin1String("orgCloudSyncEnforcedOn")) return texts().orgCloudSyncEnforcedOn();
    if (key == QLatin1String("orgCloudSyncEnforcedOff")) return texts().orgCloudSyncEnforcedOff();
    return texts().cloudSyncSettingsSubtitle();
}

bool PrivacySettingsModel::showSharedTopicDisclosure() const { return env_.sharedTopicAccess && env_.sharedTopicAccess(); }
bool PrivacySettingsModel::keepAudioCache() const { return env_.keepAudioCache && env_.keepAudioCache(); }

void PrivacySettingsModel::resolveStorageRegion() {
    const QString uid = env_.currentUid ? env_.currentUid() : QString();
    const std::optional<DataProtectionRegion> region =
        uid.isEmpty() || !env_.storageRegion ? std::nullopt : env_.storageRegion(uid);
    if (region == storage_) return;
    storage_ = region;
    emit changed();
}

void PrivacySettingsModel::scheduleStorageRefresh() {
    if (storage_ || refreshTimer_->isActive() || refreshAttempts_ >= kStorageRefreshAttempts) return;
    ++refreshAttempts_;
    refreshTimer_->start(std::chrono::milliseconds(kStorageRefreshMs));
}

QCoro::Task<void> PrivacySettingsModel::load() {
    const QString uid = env_.currentUid ? env_.currentUid() : QString();
    if (uid.isEmpty() || !env_.readDataProtection) co_return;
    QPointer<PrivacySettingsModel> self(this);
    loading_ = true;
    refreshAttempts_ = 0;
    emit changed();
    std::optional<UserDataProtection> read;
    try {
        QCoro::Task<UserDataProtection> reading = env_.readDataProtection(uid);
        read = co_await std::move(reading);
    } catch (const std::exception &e) {
        if (!self) co_return;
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
    scheduleStorageRefresh();
}

void PrivacySettingsModel::chooseRegion(const QString &id) {
    const std::optional<DataProtectionRegion> region = dataProtectionRegionFromName(id);
    if (!region) return;
    fireAndForget(changeRegion(*region), QStringLiteral("[PrivacySettings] Region change failed"), FailureLogLevel::Warning);
}

QCoro::Task<void> PrivacySettingsModel::changeRegion(DataProtectionRegion region) {
    if (updating_) co_return;
    const bool same = selected_ == region;
    // Choosing the shown region again only counts as confirming one the user never chose.
    if (same && !(protection_ && protection_->source != DataProtectionSource::UserSelected &&
                  protection_->source != DataProtectionSource::OnboardingSelected))
        co_return;
    QPointer<PrivacySettingsModel> self(this);
    const std::optional<DataProtectionRegion> previous = selected_;
    selected_ = region;
    updating_ = true;
    emit changed();
    try {
        const QString uid = env_.currentUid ? env_.currentUid() : QString();
        if (uid.isEmpty()) throw std::runtime_error("User not authenticated");
        QCoro::Task<bool> updating = env_.updateRegion(uid, region);
        const bool stored = co_await std::move(updating);
        if (!self) co_return;
        if (stored) {
            protection_ = (protection_ ? *protection_ : UserDataProtection::defaultInstance()).copyWithRegion(region);
            if (env_.successToast) env_.successToast(texts().success(), texts().dataProtectionRegionUpdated());
        }
    } catch (const std::exception &e) {
        if (!self) co_return;
        logger().e("Error updating data protection region", e);
        selected_ = previous;
        if (env_.errorToast) env_.errorToast(texts().error(), texts().dataProtectionRegionUpdateError());
    }
    updating_ = false;
    emit changed();
}

void PrivacySettingsModel::setCloudSyncEnabled(bool enabled) {
    fireAndForget(changeCloudSync(enabled), QStringLiteral("[PrivacySettings] Cloud sync change failed"),
                  FailureLogLevel::Warning);
}

QCoro::Task<void> PrivacySettingsModel::changeCloudSync(bool enabled) {
    QPointer<settings_ports::CloudSyncSwitch> controller = cloudSync_;
    if (!controller || controller->lockedByTeam() || controller->saving()) co_return;
    QPointer<PrivacySettingsModel> self(this);
    try {
        QCoro::Task<void> setting = controller->setEnabled(enabled);
        co_await std::move(setting);
    } catch (const std::exception &e) {
        logger().e("[PrivacySettings] Cloud sync change failed", e);
        if (self && env_.errorToast) env_.errorToast(texts().error(), texts().cloudSyncSavePreferenceError());
    }
}

void PrivacySettingsModel::setKeepAudioCache(bool keep) {
    if (env_.setKeepAudioCache) env_.setKeepAudioCache(keep);
    emit changed();
}

void PrivacySettingsModel::openPrivacyHelp() {
    if (env_.openArticle) env_.openArticle(HelpArticle::understandingCloudVsLocalStorage);
}

void PrivacySettingsModel::openMigrationGuide() {
    if (env_.openArticle) env_.openArticle(HelpArticle::migratingToEuStorage);
}
