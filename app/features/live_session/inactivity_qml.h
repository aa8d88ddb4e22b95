#pragma once

// The QML face of auto-pause: the warning banner's state read from the App's inactivity monitor
// (live_session_view_sources.h), and the App's dialog host as the singleton `InactivityDialogHost`.
#include "features/live_session/inactivity_dialog_host.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqml.h>
#include <QtQml/qqmlregistration.h>

class InactivityMonitor;
class QJSEngine;
class QQmlEngine;

class InactivityBannerState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool shown READ shown NOTIFY changed)
    Q_PROPERTY(int remainingSeconds READ remainingSeconds NOTIFY changed)
    Q_PROPERTY(QString timeText READ timeText NOTIFY changed)
public:
    // Follows the monitor the App installed (none installed: nothing shown).
    explicit InactivityBannerState(QObject *parent = nullptr);

    bool shown() const;
    int remainingSeconds() const;
    QString timeText() const;
    // "I'm Still Here" and "Pause Now".
    Q_INVOKABLE void stillHere();
    Q_INVOKABLE void pauseNow();

signals:
    void changed();

private:
    void rebind();

    QPointer<InactivityMonitor> monitor_;
    QList<QMetaObject::Connection> bindings_;
};

struct InactivityDialogHostForeign {
    Q_GADGET
    QML_FOREIGN(InactivityDialogHost)
    QML_NAMED_ELEMENT(InactivityDialogHost)
    QML_SINGLETON
public:
    static InactivityDialogHost *create(QQmlEngine *, QJSEngine *);
};
