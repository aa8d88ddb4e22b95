#include "features/periphery/device_info_service.h"

#include "l10n/localization_manager.h"
#include "runtime/clock.h"
#include "runtime/preferences_store.h"
#include "runtime/task_helpers.h"
#include "runtime/logger.h"
#include "features/periphery/modal_prompt_host.h"
#include "ui/theme/toast_service.h"

#include "runtime/dbus_call.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QSysInfo>

#include <chrono>
#include <stdexcept>

namespace {

const QString kDeviceIdKey = QStringLiteral("device_installation_id");

AppLocalizations texts() {
    if (auto *manager = LocalizationManager::current()) return manager->localizations();
    return lookupAppLocalizations(LocaleId{QStringLiteral("en"), {}});
}

}  // namespace

QCoro::Task<bool> DeviceInfoService::confirmThroughPromptHost(DeviceIdResetTexts texts) {
    QVariantMap arguments{{QStringLiteral("title"), texts.title},
                          {QStringLiteral("message"), texts.message},
                          {QStringLiteral("cancel"), texts.cancel},
                          {QStringLiteral("reset"), texts.reset}};
    const QString answer = co_await ModalPromptHost::instance().show(QStringLiteral("deviceIdReset"), arguments);
    co_return answer == QLatin1String("yes");
}

int DeviceInfoService::microsecondsNow() {
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    return int(us % 1000);
}

DeviceInfoService::DeviceInfoService(PreferencesStore &store, std::shared_ptr<Surroundings> surroundings, QObject *parent)
    : QObject(parent), store_(store), surroundings_(std::move(surroundings)) {
    if (!surroundings_) throw std::invalid_argument("DeviceInfoService needs its surroundings");
    lookupWanted_ = !surroundings_->hasComputerName();
}

QString DeviceInfoService::composeDeviceId(qint64 epochMs, int microsecondComponent) {
    const int n = (10000 + microsecondComponent) % 89999;
    return QString::number(epochMs) + u'_' + QString::number(n);
}

QCoro::Task<QString> DeviceInfoService::lookUpSystemComputerName(int limitMs) {
    QDBusMessage get = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.hostname1"), QStringLiteral("/org/freedesktop/hostname1"),
                                                      QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << QStringLiteral("org.freedesktop.hostname1") << QStringLiteral("PrettyHostname");
    const QDBusMessage reply = co_await callDBus(QDBusConnection::systemBus(), get, limitMs);
    if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
        const QString pretty = reply.arguments().constFirst().value<QDBusVariant>().variant().toString().trimmed();
        if (!pretty.isEmpty()) co_return pretty;
    }
    co_return QSysInfo::machineHostName();
}

QCoro::Task<void> DeviceInfoService::lookUpLabel() {
    QPointer<DeviceInfoService> self(this);
    try {
        auto lookup = surroundings_->lookUpComputerName();
        const QString name = co_await std::move(lookup);
        if (self) lookedUpName_ = name;
    } catch (const std::exception &e) {
        logger().w("Could not look up the computer name; the host name stands in", exceptionText(e));
        if (self) lookedUpName_ = QSysInfo::machineHostName();
    }
}

QCoro::Task<void> DeviceInfoService::init() {
    if (lookupWanted_ && !lookupStarted_) {
        lookupStarted_ = true;
        fireAndForget(lookUpLabel(), QStringLiteral("Device label lookup failed"));
    }
    try {
        co_await getDeviceId();
    } catch (const std::exception &e) {
        logger().e("Failed to eagerly initialize device ID", exceptionText(e));
    }
}

std::optional<QString> DeviceInfoService::createDeviceId() {
    try {
        const QString id = composeDeviceId(Clock::instance().now().toMSecsSinceEpoch(), surroundings_->microsecondComponent());
        const std::optional<PreferencesStore::Value> previous = store().get(kDeviceIdKey);
        if (!store().setString(kDeviceIdKey, id)) {
            // The store keeps what it could not write; put the old value back so that an identifier
            // that will not survive a restart is never handed out.
            if (previous)
                store().set(kDeviceIdKey, *previous);
            else
                store().remove(kDeviceIdKey);
            throw std::runtime_error("the preferences could not be written");
        }
        deviceId_ = id;
        logger().i("New device ID generated and cached: " + id);
        return id;
    } catch (const std::exception &e) {
        logger().e("Error generating/caching new device ID", exceptionText(e));
        return std::nullopt;
    }
}

QCoro::Task<QString> DeviceInfoService::getDeviceId() {
    if (deviceId_) {
        // A copy: co_return of the cached value itself would move it out of the cache.
        const QString cached = *deviceId_;
        co_return cached;
    }
    try {
        QString id;
        // A stored value of another type, or an empty one, cannot identify anything: a new one replaces it.
        const std::optional<QString> stored = store().getString(kDeviceIdKey);
        if (stored && !stored->trimmed().isEmpty()) {
            id = *stored;
            deviceId_ = id;
        } else {
            if (store().contains(kDeviceIdKey)) logger().w("Stored device ID is unreadable; generating a new one");
            const std::optional<QString> created = createDeviceId();
            if (!created) throw std::runtime_error("Failed to get or generate device ID");
            id = *created;
        }
        logger().i("Using device ID: " + id);
        co_return id;
    } catch (const std::exception &e) {
        logger().e("Error getting installation ID", exceptionText(e));
        throw std::runtime_error("Failed to get device ID");
    }
}

QString DeviceInfoService::getDeviceType() const {
    try {
        const QString name =
            (lookupWanted_ ? lookedUpName_.value_or(QSysInfo::machineHostName()) : surroundings_->computerName()).trimmed();
        return name.isEmpty() ? QStringLiteral("Mac") : name;
    } catch (const std::exception &e) {
        logger().e("Error getting device type", exceptionText(e));
        return QStringLiteral("Unknown Device");
    }
}

QCoro::Task<bool> DeviceInfoService::confirmAndResetDeviceId() {
    QPointer<DeviceInfoService> self(this);
    const AppLocalizations l10n = texts();
    try {
        DeviceIdResetTexts dialog{l10n.deviceIdResetTitle(), l10n.resetDeviceIdConfirmationMessage(), l10n.cancel(),
                                  l10n.resetButton()};
        auto confirm = surroundings_->confirmReset(std::move(dialog));
        const bool confirmed = co_await std::move(confirm);
        if (!confirmed || !self) co_return false;
        const std::optional<QString> id = createDeviceId();
        if (!id) {
            ToastOptions options;
            options.description = l10n.deviceIdResetFailedMessage();
            ToastService::showError(l10n.error(), options);
            co_return false;
        }
        ToastOptions options;
        options.description = l10n.deviceIdResetSuccessMessage(*id);
        ToastService::showSuccess(l10n.success(), options);
        co_return true;
    } catch (const std::exception &e) {
        logger().e("Error in confirmAndResetDeviceId", exceptionText(e));
        ToastOptions options;
        options.description = l10n.unexpectedError();
        ToastService::showError(l10n.error(), options);
        co_return false;
    }
}
