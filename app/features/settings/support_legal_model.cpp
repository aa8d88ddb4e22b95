#include "features/settings/support_legal_model.h"

#include "core/config/legal_pages.h"
#include "l10n/localization_manager.h"
#include "core/config/package_info.h"
#include "core/config/startup_texts.h"
#include "runtime/clock.h"
#include "runtime/task_helpers.h"
#include "features/settings/help_links.h"
#include "features/settings/ports.h"
#include "runtime/logger.h"
#include "ui/theme/toast_service.h"

#include <QDesktopServices>
#include <QPointer>

namespace {

// The App's installation identifier, installed once by start-up.
QPointer<settings_ports::DeviceIdentity> &appDevice() {
    static QPointer<settings_ports::DeviceIdentity> device;
    return device;
}

// The pointer is a parameter, so it lives in the coroutine's frame rather than in the caller's closure.
QCoro::Task<QString> readDeviceId(QPointer<settings_ports::DeviceIdentity> device) {
    if (!device) co_return QString();
    QCoro::Task<QString> reading = device->deviceId();
    co_return co_await std::move(reading);
}

QCoro::Task<bool> resetDeviceIdOn(QPointer<settings_ports::DeviceIdentity> device) {
    if (!device) co_return false;
    QCoro::Task<bool> resetting = device->confirmAndResetDeviceId();
    co_return co_await std::move(resetting);
}

}  // namespace

void SupportLegalModel::setAppServices(settings_ports::DeviceIdentity *device) { appDevice() = device; }

SupportLegalModel::Environment SupportLegalModel::appEnvironment() {
    Environment e;
    e.open = [](QUrl url) { return QDesktopServices::openUrl(url); };
    const QPointer<settings_ports::DeviceIdentity> installed = appDevice();
    e.getDeviceId = [installed] { return readDeviceId(installed); };
    e.confirmAndResetDeviceId = [installed] { return resetDeviceIdOn(installed); };
    e.successToast = [](QString t, QString x) {
        ToastService::Options options;
        options.description = x;
        ToastService::showSuccess(t, std::move(options));
    };
    e.errorToast = [](QString t, QString x) {
        ToastService::Options options;
        options.description = x;
        ToastService::showError(t, std::move(options));
    };
    return e;
}

// The account settings' pages: the deployment's trust centre and product web site.
QUrl SupportLegalModel::trustCenterUrl() { return legal_pages::trustCenter(); }
QUrl SupportLegalModel::termsUrl() { return legal_pages::termsOfUse(); }
QUrl SupportLegalModel::privacyPolicyUrl() { return legal_pages::privacyPolicy(); }

SupportLegalModel::SupportLegalModel(QObject *parent) : SupportLegalModel(appEnvironment(), parent) {}

SupportLegalModel::SupportLegalModel(Environment environment, QObject *parent)
    : QObject(parent), env_(std::move(environment)) {
    QPointer self(this);
    fireAndForget(
        [self]() -> QCoro::Task<void> {
            QCoro::Task<PackageInfo> reading = readPackageInfo();
            const PackageInfo info = co_await std::move(reading);
            if (!self) co_return;
            self->versionText_ = startup_texts::catalogue().appVersion() + u' ' + info.version + QStringLiteral(" (") +
                                 info.buildNumber + u')';
            emit self->versionTextChanged();
        },
        QStringLiteral("[Settings] The package information could not be read"), FailureLogLevel::Warning);
    reloadDeviceId();
}

QString SupportLegalModel::ownershipNotice() const {
    return QStringLiteral("\u00A9 %1 Rozi").arg(Clock::instance().now().toLocalTime().date().year());
}

void SupportLegalModel::openHelpCenter() {
    const LocalizationManager *manager = LocalizationManager::current();
    HelpLinks::openHelpCenter(this, manager ? manager->localeName() : QStringLiteral("en"));
}

void SupportLegalModel::openLegal(const QUrl &url, const QString &failureText) {
    bool opened = false;
    try {
        opened = env_.open && env_.open(url);
    } catch (...) {
        opened = false;
    }
    if (!opened && env_.errorToast) env_.errorToast(QStringLiteral("Error"), failureText);
}

void SupportLegalModel::openTrustCenter() { openLegal(trustCenterUrl(), QStringLiteral("Could not open Trust Center")); }
void SupportLegalModel::openTOS() { openLegal(termsUrl(), QStringLiteral("Could not open TOS")); }
void SupportLegalModel::openPrivacyPolicy() { openLegal(privacyPolicyUrl(), QStringLiteral("Could not open Privacy Policy")); }

void SupportLegalModel::setDeviceId(const QString &state, const QString &id) {
    deviceIdState_ = state;
    deviceId_ = id;
    emit deviceIdChanged();
}

void SupportLegalModel::reloadDeviceId() {
    QPointer self(this);
    fireAndForget(
        [self]() -> QCoro::Task<void> {
            if (!self) co_return;
            QCoro::Task<void> loading = self->loadDeviceId();
            co_await std::move(loading);
        },
        QStringLiteral("[Settings] The device id could not be read"), FailureLogLevel::Warning);
}

QCoro::Task<void> SupportLegalModel::loadDeviceId() {
    QPointer self(this);
    const int generation = ++deviceIdGeneration_;
    setDeviceId(QStringLiteral("loading"), QString());
    QString id;
    bool failed = false;
    try {
        if (env_.getDeviceId) {
            QCoro::Task<QString> reading = env_.getDeviceId();
            id = co_await std::move(reading);
        }
    } catch (...) {
        failed = true;
    }
    if (!self || generation != deviceIdGeneration_) co_return;
    if (failed) setDeviceId(QStringLiteral("error"), QString());
    else setDeviceId(id.isEmpty() ? QStringLiteral("empty") : QStringLiteral("ready"), id);
}

void SupportLegalModel::resetDeviceId() {
    QPointer self(this);
    fireAndForget(
        [self]() -> QCoro::Task<void> {
            if (!self) co_return;
            QCoro::Task<void> resetting = self->runDeviceIdReset();
            co_await std::move(resetting);
        },
        QStringLiteral("[Settings] The device id reset failed"), FailureLogLevel::Warning);
}

QCoro::Task<void> SupportLegalModel::runDeviceIdReset() {
    if (deviceIdState_ != QLatin1String("ready") || !env_.confirmAndResetDeviceId) co_return;
    QPointer self(this);
    bool reset = false;
    try {
        QCoro::Task<bool> resetting = env_.confirmAndResetDeviceId();
        reset = co_await std::move(resetting);
    } catch (const std::exception &e) {
        logger().e(QStringLiteral("Error resetting device ID: ") + QString::fromUtf8(e.what()));
        if (self && env_.errorToast) env_.errorToast(QStringLiteral("Error"), QStringLiteral("Failed to reset Device ID"));
        co_return;
    }
    if (!self || !reset) co_return;
    QCoro::Task<void> loading = loadDeviceId();
    co_await std::move(loading);
    if (self && env_.successToast)
        env_.successToast(QStringLiteral("Device ID Reset"), QStringLiteral("Device ID has been reset successfully"));
}
