#pragma once

// The privacy part of the privacy and system settings: the cloud-sync switch (its team lock and
// the local-only warning), the storage region of the account's database (fixed at creation), the
// data-protection region that governs AI processing (with the notice when the two differ), and the
// temporary audio cache. It owns no setting; each change goes to the service that keeps it.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "features/cloud/ports.h"
#include "features/settings/help_ports.h"

class ClockTimer;

namespace settings_ports {

class CloudSyncSwitch;

// The account's data protection record as the privacy category reads and changes it. The shell
// implements it over the user's profile; it goes with the profile.
class DataProtectionStore : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual QCoro::Task<UserDataProtection> dataProtection(QString uid) = 0;
    // True when the region was stored.
    virtual QCoro::Task<bool> updateRegion(QString uid, DataProtectionRegion region) = 0;
};

}  // namespace settings_ports

class PrivacySettingsModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(bool updating READ updating NOTIFY changed)
    // The region was chosen during onboarding: no dropdown, the short description.
    Q_PROPERTY(bool onboardingChoice READ onboardingChoice NOTIFY changed)
    Q_PROPERTY(QString description READ description NOTIFY changed)
    // "eu", "us" or "row"; "eu" while nothing is known.
    Q_PROPERTY(QString selectedRegion READ selectedRegion NOTIFY changed)
    // {id, label} for eu, us and row.
    Q_PROPERTY(QVariantList regions READ regions CONSTANT)
    // "eu" or "us" (a rest-of-world account uses the default database), "" while unknown.
    Q_PROPERTY(QString storageRegion READ storageRegion NOTIFY changed)
    Q_PROPERTY(QString storageRegionLabel READ storageRegionLabel NOTIFY changed)
    // "" without a mismatch; else the notice naming both regions.
    Q_PROPERTY(QString mismatchNotice READ mismatchNotice NOTIFY changed)
    Q_PROPERTY(bool showMigrationGuide READ showMigrationGuide NOTIFY changed)
    Q_PROPERTY(bool cloudSyncOn READ cloudSyncOn NOTIFY changed)
    Q_PROPERTY(bool cloudSyncBusy READ cloudSyncBusy NOTIFY changed)
    Q_PROPERTY(bool cloudSyncLocked READ cloudSyncLocked NOTIFY changed)
    Q_PROPERTY(QString cloudSyncSubtitle READ cloudSyncSubtitle NOTIFY changed)
    Q_PROPERTY(bool showSharedTopicDisclosure READ showSharedTopicDisclosure NOTIFY changed)
    Q_PROPERTY(bool keepAudioCache READ keepAudioCache NOTIFY changed)
public:
    static constexpr int kStorageRefreshAttempts = 3;
    static constexpr int kStorageRefreshMs = 100;

    // What the privacy category reads and changes of the App. The App's is made over the installed
    // services (none installed: nothing read, a change fails); tests script their own.
    class Sources {
    public:
        virtual ~Sources() = default;
        virtual QString currentUid() const = 0;
        virtual QCoro::Task<UserDataProtection> readDataProtection(QString uid) = 0;
        // True when a change was stored; throws on failure.
        virtual QCoro::Task<bool> updateRegion(QString uid, DataProtectionRegion region) = 0;
        // The region of the regional database when it is open for `uid`.
        virtual std::optional<DataProtectionRegion> storageRegion(QString uid) const = 0;
        // None without a cloud sync switch.
        virtual settings_ports::CloudSyncSwitch *cloudSync() const = 0;
        // Whether the user has team topics (the shared-topic disclosure).
        virtual bool sharedTopicAccess() const = 0;
        virtual bool keepAudioCache() const = 0;
        virtual void setKeepAudioCache(bool keep) = 0;
        virtual void successToast(QString title, QString text) = 0;
        virtual void errorToast(QString title, QString text) = 0;
        virtual void openArticle(HelpArticle article) = 0;
    };
    // The App's user repository, cloud sync switch and account database that the screens' models
    // use; start-up installs them once.
    struct AppServices {
        QPointer<settings_ports::DataProtectionStore> users;
        QPointer<settings_ports::CloudSyncSwitch> cloudSync;
        std::shared_ptr<AccountDatabase> accounts;
    };
    static void setAppServices(AppServices services);
    static std::unique_ptr<Sources> appSources();

    explicit PrivacySettingsModel(QObject *parent = nullptr);
    // `sources` must not be null; `autoLoad` false leaves the first load to the caller (tests).
    PrivacySettingsModel(std::unique_ptr<Sources> sources, bool autoLoad, QObject *parent = nullptr);

    bool loading() const { return loading_; }
    bool updating() const { return updating_; }
    bool onboardingChoice() const;
    QString description() const;
    QString selectedRegion() const;
    QVariantList regions() const;
    QString storageRegion() const;
    QString storageRegionLabel() const;
    QString mismatchNotice() const;
    bool showMigrationGuide() const;
    bool cloudSyncOn() const;
    bool cloudSyncBusy() const;
    bool cloudSyncLocked() const;
    QString cloudSyncSubtitle() const;
    bool showSharedTopicDisclosure() const;
    bool keepAudioCache() const;

    Q_INVOKABLE void chooseRegion(const QString &id);
    Q_INVOKABLE void setCloudSyncEnabled(bool enabled);
    Q_INVOKABLE void setKeepAudioCache(bool keep);
    Q_INVOKABLE void openPrivacyHelp();
    Q_INVOKABLE void openMigrationGuide();

    QCoro::Task<void> load();
    QCoro::Task<void> changeRegion(DataProtectionRegion region);
    QCoro::Task<void> changeCloudSync(bool enabled);

signals:
    void changed();

private:
    static QString regionLabel(DataProtectionRegion region);
    void resolveStorageRegion();
    void scheduleStorageRefresh();
    bool mismatch() const;

    std::unique_ptr<Sources> sources_;
    QPointer<settings_ports::CloudSyncSwitch> cloudSync_;
    std::optional<UserDataProtection> protection_;
    std::optional<DataProtectionRegion> selected_;
    std::optional<DataProtectionRegion> storage_;
    bool loading_ = false;
    bool updating_ = false;
    int refreshAttempts_ = 0;
    ClockTimer *refreshTimer_ = nullptr;
};
