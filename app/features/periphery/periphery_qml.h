#pragma once

// QML faces of the modal prompt host (ModalPrompts) and the update checks (AppUpdates); the
// application menu's is AppMenu (app_menu_qml.h).

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;
class AppUpdateController;
class DeviceInfoService;
class RatingRequestService;

class ModalPromptsQml : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(ModalPrompts)
    QML_SINGLETON
    Q_PROPERTY(QString kind READ kind NOTIFY changed)
    Q_PROPERTY(QVariantMap arguments READ arguments NOTIFY changed)
    Q_PROPERTY(bool reduceMotion READ reduceMotion CONSTANT)
public:
    explicit ModalPromptsQml(QObject *parent = nullptr);
    static ModalPromptsQml *create(QQmlEngine *, QJSEngine *);

    QString kind() const;
    QVariantMap arguments() const;
    // The desktop asks for less motion (its animations are switched off).
    bool reduceMotion() const { return reduceMotion_; }
    Q_INVOKABLE void attachView();
    Q_INVOKABLE void detachView();
    Q_INVOKABLE void answer(const QString &result);

signals:
    void changed();

private:
    bool reduceMotion_ = false;
};

class AppUpdatesQml : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(AppUpdates)
    QML_SINGLETON
    Q_PROPERTY(bool registered READ registered NOTIFY changed)
    Q_PROPERTY(bool isUpdateAvailable READ isUpdateAvailable NOTIFY changed)
    Q_PROPERTY(QString latestVersion READ latestVersion NOTIFY changed)
public:
    explicit AppUpdatesQml(QObject *parent = nullptr);
    ~AppUpdatesQml() override;
    static AppUpdatesQml *create(QQmlEngine *, QJSEngine *);
    // The update checks QML shows (not owned; null: none); start-up installs them when it builds
    // them, and every instance follows at once.
    static void setAppController(AppUpdateController *controller);

    bool registered() const;
    bool isUpdateAvailable() const;
    QString latestVersion() const;
    Q_INVOKABLE void openUpdate();

signals:
    void changed();

private:
    void follow();
    QPointer<AppUpdateController> controller_;
};

// The settings screens' review tile and device id reset.
class SupportActionsQml : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(SupportActions)
    QML_SINGLETON
public:
    explicit SupportActionsQml(QObject *parent = nullptr) : QObject(parent) { }
    static SupportActionsQml *create(QQmlEngine *, QJSEngine *) { return new SupportActionsQml(); }
    // The review requests and the device information the actions use (not owned; read at each
    // call); start-up installs each when it builds it.
    static void setAppRatings(RatingRequestService *ratings);
    static void setAppDevice(DeviceInfoService *device);
    // The review tile: the product's review page on G2 (nothing while the review service is absent).
    Q_INVOKABLE void openReviewPage(bool g2Tile = false);
    // Asks the user and replaces this installation's identifier.
    Q_INVOKABLE void resetDeviceId();
};
