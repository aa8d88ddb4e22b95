#pragma once

// What the banner over every screen shows while the user's session runs on another device and
// none runs here: the other device, whether the session there is active, paused or mirrored here,
// and a warning when its heartbeat stopped. A dismissal lasts until another session is marked.
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>

class ActiveSessionController;

class RemoteSessionBannerState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool shown READ shown NOTIFY changed)
    Q_PROPERTY(QString text READ text NOTIFY changed)
    Q_PROPERTY(QString icon READ icon NOTIFY changed)
    Q_PROPERTY(QString tone READ tone NOTIFY changed)
    Q_PROPERTY(QString sessionId READ sessionId NOTIFY changed)
public:
    // What the banner reads of the guard, the live session and the follow service.
    struct Inputs {
        bool servicesRegistered = false;
        std::optional<QString> activeSessionId;
        bool isRemoteSession = false;
        bool localSessionActive = false;
        bool isStale = false;
        std::optional<QString> deviceLabel;
        QString followedSessionId;
        bool followSyncing = false;
        bool followedPaused = false;
    };
    // The banner's look: tone is "error", "tertiary" or "primary"; icon one of "alert",
    // "pauseCircle", "sync", "phone", "tablet", "computer", "android", "desktop", "device".
    struct Look {
        bool shown = false;
        QString text;
        QString icon;
        QString tone;
    };

    // Reads the services the App installed (live_session_view_sources.h) and follows their changes.
    explicit RemoteSessionBannerState(QObject *parent = nullptr);

    static bool shouldShow(const Inputs &inputs, const std::optional<QString> &dismissed);
    static Look decide(const Inputs &inputs, const std::optional<QString> &dismissed);
    static QString deviceIcon(const QString &label);

    // Replaces what was read (the services' changes call it too).
    void setInputs(const Inputs &inputs);
    bool shown() const { return look_.shown; }
    QString text() const { return look_.text; }
    QString icon() const { return look_.icon; }
    QString tone() const { return look_.tone; }
    QString sessionId() const { return inputs_.activeSessionId.value_or(QString()); }
    Q_INVOKABLE void dismiss(const QString &sessionId);
    // Reads the installed services again.
    Q_INVOKABLE void refresh();

signals:
    void changed();

private:
    Inputs inputs_;
    Look look_;
    std::optional<QString> dismissed_;
    QPointer<ActiveSessionController> guard_;
};
