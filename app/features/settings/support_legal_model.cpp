/*
 * Backs the help and legal settings: it opens the web pages, builds the version text and tracks
 * the installation identifier through its loading states. Construction starts two independent
 * reads, one for the package information and one for the identifier. Outside effects go through
 * env_, which appNeighbours() builds around the identifier installed at that moment, so
 * setAppServices() has to come first. Reloads and resets both end in loadDeviceId(), where a
 * generation counter lets only the latest read publish its result.
 */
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

#include <stdexcept>

namespace {

// The App's installation identifier, installed once by start-up.
QPointer<settings_ports::DeviceIdentity> &appDevice() {
    // A QPointer, so it reads as null once the installed object is destroyed instead of dangling.
    static QPointer<settings_ports::DeviceIdentity> device;
    return device;
}

// The browser, the App's toasts and the identifier start-up installed (none: empty, never reset).
class AppNeighbours final : public SupportLegalModel::Neighbours {
public:
    explicit AppNeighbours(QPointer<settings_ports::DeviceIdentity> device) : device_(std::move(device)) {}
    bool open(const QUrl &url) override { return QDesktopServices::openUrl(url); }
    // The pointer is copied into the coroutine's frame, so the read survives this object.
    QCoro::Task<QString> deviceId() override { return readDeviceId(device_); }
    QCoro::Task<bool> confirmAndResetDeviceId() override { return resetDeviceIdOn(device_); }
    void successToast(const QString &title, const QString &text) override {
        ToastService::Options options;
        options.description = text;
        ToastService::showSuccess(title, std::move(options));
    }
    void errorToast(const QString &title, const QString &text) override {
        ToastService::Options options;
        options.description = text;
        ToastService::showError(title, std::move(options));
    }

private:
    static QCoro::Task<QString> readDeviceId(QPointer<settings_ports::DeviceIdentity> device) {
        // An empty string rather than an exception, so the model ends in the "empty" state and not
        // in "error".
        if (!device) co_return QString();
        QCoro::Task<QString> reading = device->deviceId();
        co_return co_await std::move(reading);
    }
    static QCoro::Task<bool> resetDeviceIdOn(QPointer<settings_ports::DeviceIdentity> device) {
        // False counts as not replaced, so runDeviceIdReset() stops without any toast.
        if (!device) co_return false;
        QCoro::Task<bool> resetting = device->confirmAndResetDeviceId();
        co_return co_await std::move(resetting);
    }

    QPointer<settings_ports::DeviceIdentity> device_;
};

}  // namespace

void SupportLegalModel::setAppServices(settings_ports::DeviceIdentity *device) { appDevice() = device; }

std::shared_ptr<SupportLegalModel::Neighbours> SupportLegalModel::appNeighbours() {
    return std::make_shared<AppNeighbours>(appDevice());
}

// The account settings' pages: the deployment's trust centre and product web site.
QUrl SupportLegalModel::trustCenterUrl() { return legal_pages::trustCenter(); }
QUrl SupportLegalModel::termsUrl() { return legal_pages::termsOfUse(); }
QUrl SupportLegalModel::privacyPolicyUrl() { return legal_pages::privacyPolicy(); }

SupportLegalModel::SupportLegalModel(QObject *parent) : SupportLegalModel(appNeighbours(), parent) {}

SupportLegalModel::SupportLegalModel(std::shared_ptr<Neighbours> neighbours, QObject *parent)
    : QObject(parent), env_(std::move(neighbours)) {
    // Checked before the first read starts, because loadDeviceId() uses env_ without testing it.
    if (!env_) throw std::invalid_argument("SupportLegalModel needs its neighbours");
    QPointer self(this);
    fireAndForget(
        [self]() -> QCoro::Task<void> {
            QCoro::Task<PackageInfo> reading = readPackageInfo();
            const PackageInfo info = co_await std::move(reading);
            // The screen may have closed while the package information was being read.
            if (!self) co_return;
            // Built once and stored, so the label keeps the language it had when the read
            // finished. If the read fails, the text stays empty and only a warning is logged.
            self->versionText_ = startup_texts::catalogue().appVersion() + u' ' + info.version + QStringLiteral(" (") +
                                 info.buildNumber + u')';
            emit self->versionTextChanged();
        },
        QStringLiteral("[Settings] The package information could not be read"), FailureLogLevel::Warning);
    reloadDeviceId();
}

QString SupportLegalModel::ownershipNotice() const {
    // The year is taken in local time: at 23:30 UTC on 31 December, a device one hour ahead of UTC
    // already shows the new year.
    return QStringLiteral("\u00A9 %1 Rozi").arg(Clock::instance().now().toLocalTime().date().year());
}

void SupportLegalModel::openHelpCenter() {
    const LocalizationManager *manager = LocalizationManager::current();
    // Falls back to English while no localization manager exists.
    HelpLinks::openHelpCenter(this, manager ? manager->localeName() : QStringLiteral("en"));
}

// Shared by the three legal pages. An exception from open() and a plain false are treated alike,
// so the user gets the error toast either way.
void SupportLegalModel::openLegal(const QUrl &url, const QString &failureText) {
    bool opened = false;
    try {
        opened = env_->open(url);
    } catch (...) {
        opened = false;
    }
    if (!opened) env_->errorToast(QStringLiteral("Error"), failureText);
}

void SupportLegalModel::openTrustCenter() { openLegal(trustCenterUrl(), QStringLiteral("Could not open Trust Center")); }
void SupportLegalModel::openTOS() { openLegal(termsUrl(), QStringLiteral("Could not open TOS")); }
void SupportLegalModel::openPrivacyPolicy() { openLegal(privacyPolicyUrl(), QStringLiteral("Could not open Privacy Policy")); }

// State and identifier change together before the single signal, so a listener never sees "ready"
// paired with an outdated identifier.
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
    // Marks this read as the newest. If a first read holds 1 and a reload raises the counter to 2,
    // the first one finds 1 against 2 when it finishes and drops its result, whichever read ends
    // first.
    const int generation = ++deviceIdGeneration_;
    // Clears the old identifier as well, so it is not shown while a new one is being read.
    setDeviceId(QStringLiteral("loading"), QString());
    QString id;
    bool failed = false;
    try {
        QCoro::Task<QString> reading = env_->deviceId();
        id = co_await std::move(reading);
    } catch (...) {
        // Only noted here, so that a failure passes the same staleness check as a result and an
        // outdated error cannot overwrite a newer identifier.
        failed = true;
    }
    // self has to be tested first, since deviceIdGeneration_ is a member of the model that may be
    // gone.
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
    // Only an identifier that has been read can be reset; a request in the "loading", "error" or
    // "empty" state is ignored.
    if (deviceIdState_ != QLatin1String("ready")) co_return;
    QPointer self(this);
    bool reset = false;
    try {
        QCoro::Task<bool> resetting = env_->confirmAndResetDeviceId();
        reset = co_await std::move(resetting);
    } catch (const std::exception &e) {
        // Logging does not need the model, so it happens even after the screen has closed; the
        // toast does need it.
        logger().e(QStringLiteral("Error resetting device ID: ") + QString::fromUtf8(e.what()));
        if (self) env_->errorToast(QStringLiteral("Error"), QStringLiteral("Failed to reset Device ID"));
        co_return;
    }
    // False means that nothing was replaced, so the shown identifier stays as it is and no message
    // appears.
    if (!self || !reset) co_return;
    // The new identifier is read before success is announced, so the toast does not appear beside
    // the old one. loadDeviceId() turns a failed read into the "error" state instead of throwing,
    // so the toast still follows, as the reset itself went through.
    QCoro::Task<void> loading = loadDeviceId();
    co_await std::move(loading);
    if (self)
        env_->successToast(QStringLiteral("Device ID Reset"), QStringLiteral("Device ID has been reset successfully"));
}
