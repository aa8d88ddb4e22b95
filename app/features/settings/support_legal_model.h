#pragma once

#include <QObject>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

namespace settings_ports {
class DeviceIdentity;
}

// The help and legal category's actions and texts: the help centre in the app language, the legal
// pages, the app's version and build number once the package information has been read, and this
// installation's identifier with its reset.
class SupportLegalModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // "App Version 0.1.0 (212)"; empty until the package information is read.
    Q_PROPERTY(QString versionText READ versionText NOTIFY versionTextChanged)
    // "loading", "error", "empty" or "ready".
    Q_PROPERTY(QString deviceIdState READ deviceIdState NOTIFY deviceIdChanged)
    Q_PROPERTY(QString deviceId READ deviceId NOTIFY deviceIdChanged)
    // "© <year> Rozi", the year from the clock when the screen is built.
    Q_PROPERTY(QString ownershipNotice READ ownershipNotice CONSTANT)
public:
    // What the category reaches beyond itself.
    class Neighbours {
    public:
        virtual ~Neighbours() = default;
        // Opens an address in the browser; false when it could not.
        virtual bool open(const QUrl &url) = 0;
        virtual QCoro::Task<QString> deviceId() = 0;
        // Asks and replaces the identifier; true when replaced.
        virtual QCoro::Task<bool> confirmAndResetDeviceId() = 0;
        virtual void successToast(const QString &title, const QString &text) = 0;
        virtual void errorToast(const QString &title, const QString &text) = 0;
    };
    // The App's installation identifier that the screens' models read; start-up installs it once.
    static void setAppServices(settings_ports::DeviceIdentity *device);
    // The browser, the toasts and the installed identifier; before start-up installs one, the
    // identifier reads empty and is never reset.
    static std::shared_ptr<Neighbours> appNeighbours();
    // The legal pages on the maker's web site.
    static QUrl trustCenterUrl();
    static QUrl termsUrl();
    static QUrl privacyPolicyUrl();

    explicit SupportLegalModel(QObject *parent = nullptr);
    // Throws std::invalid_argument when `neighbours` is null.
    explicit SupportLegalModel(std::shared_ptr<Neighbours> neighbours, QObject *parent = nullptr);
    QString versionText() const { return versionText_; }
    const QString &deviceIdState() const { return deviceIdState_; }
    const QString &deviceId() const { return deviceId_; }
    QString ownershipNotice() const;

    Q_INVOKABLE void openHelpCenter();
    // Each opens its page, or shows "Error" with "Could not open …".
    Q_INVOKABLE void openTrustCenter();
    Q_INVOKABLE void openTOS();
    Q_INVOKABLE void openPrivacyPolicy();
    // Reads the identifier again.
    Q_INVOKABLE void reloadDeviceId();
    QCoro::Task<void> loadDeviceId();
    // The long press on the identifier.
    Q_INVOKABLE void resetDeviceId();
    QCoro::Task<void> runDeviceIdReset();

signals:
    void versionTextChanged();
    void deviceIdChanged();

private:
    void openLegal(const QUrl &url, const QString &failureText);
    void setDeviceId(const QString &state, const QString &id);

    std::shared_ptr<Neighbours> env_;
    QString versionText_;
    QString deviceIdState_ = QStringLiteral("loading");
    QString deviceId_;
    int deviceIdGeneration_ = 0;
};
