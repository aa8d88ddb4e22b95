#pragma once

// The automation and data category's state: the recap e-mail and detailed-notes options of the
// account, starting sessions from other apps, the API endpoints with the key generation, and the
// automatic export of to-dos. The values belong to their owners; the model hands changes back.

#include "features/cloud/ports.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <memory>

#include <qcoro/qcorotask.h>

namespace settings_ports {
class AccountSettings;
class ApiHttps;
class UserProfile;
}

class AutomationSettingsModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject *account READ accountObject CONSTANT)
    Q_PROPERTY(bool recapEmailsDisabledByOrg READ recapEmailsDisabledByOrg CONSTANT)
    Q_PROPERTY(bool allowExternalSessionStart READ allowExternalSessionStart NOTIFY changed)
    Q_PROPERTY(bool autoExportTodos READ autoExportTodos NOTIFY changed)
    Q_PROPERTY(QString apiBaseUrl READ apiBaseUrl CONSTANT)
    Q_PROPERTY(QString mcpUrl READ mcpUrl CONSTANT)
    // False where this build names no real API address (the addresses are then not offered).
    Q_PROPERTY(bool endpointsConfigured READ endpointsConfigured CONSTANT)
    Q_PROPERTY(bool generating READ generating NOTIFY changed)
public:
    // What the category reaches beyond itself.
    class Neighbours {
    public:
        virtual ~Neighbours() = default;
        // Null when there is none.
        virtual settings_ports::AccountSettings *account() = 0;
        virtual QString apiBaseUrl() = 0;
        virtual QCoro::Task<bool> hasActiveApiKey() = 0;
        // Throws when no key could be made.
        virtual QCoro::Task<QString> generateApiKey() = 0;
        virtual void copy(const QString &text) = 0;
        virtual void successToast(const QString &title, const QString &text) = 0;
        virtual void errorToast(const QString &title, const QString &text) = 0;
    };
    // The App's account settings, user repository and HTTPS client that the screens' models use;
    // start-up installs them once.
    struct AppServices {
        QPointer<settings_ports::AccountSettings> account;
        QPointer<settings_ports::UserProfile> users;
        std::shared_ptr<settings_ports::ApiHttps> https;
        // Which region's API the account's key and address belong to, asked at each use.
        std::shared_ptr<AccountRegion> region = std::make_shared<UnknownAccountRegion>();
    };
    // Throws std::invalid_argument when `services.region` is null.
    static void setAppServices(AppServices services);
    // The clipboard, the toasts, the deployment's API address and the installed services; before
    // start-up installs them there is no account, no key and generating one fails.
    static std::shared_ptr<Neighbours> appNeighbours();

    explicit AutomationSettingsModel(QObject *parent = nullptr);
    // Throws std::invalid_argument when `neighbours` is null.
    explicit AutomationSettingsModel(std::shared_ptr<Neighbours> neighbours, QObject *parent = nullptr);

    QObject *accountObject() const;
    bool recapEmailsDisabledByOrg() const { return false; }
    bool allowExternalSessionStart() const;
    bool autoExportTodos() const;
    QString apiBaseUrl() const;
    QString mcpUrl() const;
    bool endpointsConfigured() const;
    bool generating() const { return generating_; }

    Q_INVOKABLE void setAutoRecap(bool value);
    Q_INVOKABLE void saveRecapEmail();
    Q_INVOKABLE void setRemoveRecapBranding(bool value);
    Q_INVOKABLE void setAutoMinutes(bool value);
    Q_INVOKABLE void setDetailedNotesEmail(bool value);
    Q_INVOKABLE void setAllowExternalSessionStart(bool value);
    Q_INVOKABLE void setAutoExportTodos(bool value);
    // Copies an endpoint address ("URL copied to clipboard").
    Q_INVOKABLE void copyUrl(const QString &url);
    // Copies the generated key ("API key copied to clipboard").
    Q_INVOKABLE void copyKey(const QString &key);
    // Key generation: asks first when a key exists, shows progress, then the key once.
    Q_INVOKABLE void generateKey();
    QCoro::Task<void> runKeyGeneration();
    // The view's answer to overrideConfirmationRequested.
    Q_INVOKABLE void answerOverride(bool generate);

signals:
    void changed();
    void overrideConfirmationRequested();
    void overrideAnswered(bool generate);
    // The key, shown once; not stored.
    void keyGenerated(const QString &key);

private:
    void setGenerating(bool value);

    std::shared_ptr<Neighbours> env_;
    bool generating_ = false;
};
