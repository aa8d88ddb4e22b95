#pragma once

#include "runtime/registered_service.h"
#include "runtime/shared_task.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

class AppUpdateService;
class ClockTimer;
class PreferencesStore;

// Whether the update feed names a newer version than the running one: checked right after
// registration and every hour, remembered across launches in `app_update_cache`, and shown as the
// dashboard's update banner. A failed check leaves what an earlier one found.
class AppUpdateController : public QObject, public RegisteredService {
    Q_OBJECT
    Q_PROPERTY(bool isUpdateAvailable READ isUpdateAvailable NOTIFY changed)
    Q_PROPERTY(QString latestVersion READ latestVersionText NOTIFY changed)
public:
    // The running application and its host's updater (the App's: shell/app_update_wiring.cpp).
    class Host {
    public:
        virtual ~Host() = default;
        // The application's version.
        virtual QCoro::Task<QString> currentVersion() = 0;
        // The platform has an update feed and an updater.
        virtual bool isSupportedPlatform() = 0;
        // The host updater's interactive check.
        virtual QCoro::Task<void> openHostUpdater() = 0;
    };
    struct Dependencies {
        std::shared_ptr<AppUpdateService> updateService;  // a new one when null
        std::shared_ptr<Host> host;
    };
    static constexpr std::chrono::seconds kCheckInterval{3600};

    // `store` keeps `app_update_cache`. Throws std::invalid_argument without the host.
    AppUpdateController(PreferencesStore &store, Dependencies dependencies, QObject *parent = nullptr);
    ~AppUpdateController() override;

    void onInit() override;
    void onClose() override;

    bool isUpdateAvailable() const { return isUpdateAvailable_; }
    std::optional<QString> latestVersion() const { return latestVersion_; }
    QString latestVersionText() const { return latestVersion_.value_or(QString()); }

    // One check at a time: a call while one runs shares it.
    QCoro::Task<void> checkForUpdates();
    Q_INVOKABLE void openUpdate();
    // Reads `app_update_cache` into the two values.
    void loadCache();

    // The most recent controller registered (for the banner); null when none.
    static AppUpdateController *current();

signals:
    void changed();

private:
    QCoro::Task<void> runCheck();
    void saveCache();

    PreferencesStore &store_;
    Dependencies deps_;
    bool isUpdateAvailable_ = false;
    std::optional<QString> latestVersion_;
    ClockTimer *periodicTimer_ = nullptr;
    std::optional<SharedTask<void>> inFlightCheck_;
};
