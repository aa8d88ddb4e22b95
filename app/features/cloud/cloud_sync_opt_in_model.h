#pragma once

// The state of the cloud-sync opt-in screen: the two choices, the device-only warning and one save
// at a time.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>

#include <qcoro/qcorotask.h>

class CloudSyncController;

class CloudSyncOptInModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool busy READ busy NOTIFY stateChanged)
    Q_PROPERTY(bool localSelected READ localSelected NOTIFY stateChanged)
    // "sync", "local" or "" while nothing is being saved.
    Q_PROPERTY(QString pendingChoice READ pendingChoiceText NOTIFY stateChanged)
public:
    explicit CloudSyncOptInModel(QObject *parent = nullptr);

    bool busy() const;
    bool localSelected() const { return localSelected_; }
    QString pendingChoiceText() const;

    // The switch the screen saves through; the installed one unless set.
    void setController(CloudSyncController *controller);
    // The App's switch, for the models QML makes; start-up installs it once it has made it.
    static void setAppController(CloudSyncController *controller);

    Q_INVOKABLE void chooseSync() { choose(true); }
    Q_INVOKABLE void selectLocal();
    Q_INVOKABLE void continueLocal() { choose(false); }

    // One choice, saved; completes when the save ended (failures are shown, not thrown).
    QCoro::Task<void> chooseStorage(bool enabled);

signals:
    void stateChanged();
    // The choice was saved; the shell leads on to the next screen.
    void choiceSaved(bool enabled);

private:
    void choose(bool enabled);
    CloudSyncController *controller() const;

    QPointer<CloudSyncController> controller_;
    bool controllerSet_ = false;
    bool saving_ = false;
    bool localSelected_ = false;
    std::optional<bool> pendingChoice_;
};
