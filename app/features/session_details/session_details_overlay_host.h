#pragma once

// The QML host of one session details overlay: made by the screen that shows a session (the
// Sessions page, the session link's page), it builds the overlay's state for the session it was
// given once its properties are set, starts its loading, and disposes of it when it goes or when the
// App's sources are replaced. A new session means a new host (the Sessions page makes one per
// details key).
#include "features/session_details/session_details_overlay_screen.h"
#include "features/session_details/session_team_topic_removal_port.h"

#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QQuickWindow>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <optional>

class SessionDetailsOverlayHost : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    // The App's SessionDetailsSources (AppShell.sessionDetailsSources); none builds no overlay.
    Q_PROPERTY(QObject *sources READ sourcesObject WRITE setSources NOTIFY sourcesChanged)
    // The session as the opener knows it (a saved map or its list projection). A newer copy of the
    // same session hands the opener's to-do changes to the shown overlay.
    Q_PROPERTY(QVariantMap session READ session WRITE setSession NOTIFY inputsChanged)
    // A session link's id (an undefined or null value: none).
    Q_PROPERTY(QVariant linkSessionId READ linkSessionId WRITE setLinkSessionId NOTIFY inputsChanged)
    Q_PROPERTY(bool isActive READ isActive WRITE setIsActive NOTIFY inputsChanged)
    Q_PROPERTY(bool embedded READ embedded WRITE setEmbedded NOTIFY inputsChanged)
    Q_PROPERTY(bool presentedInModal READ presentedInModal WRITE setPresentedInModal NOTIFY inputsChanged)
    Q_PROPERTY(bool showChatPane READ showChatPane WRITE setShowChatPane NOTIFY inputsChanged)
    // A team topic's screen: the session's removal from that topic, offered in the menu (null: none).
    // A change makes a new overlay.
    Q_PROPERTY(SessionTeamTopicRemoval *teamTopicRemoval READ teamTopicRemoval WRITE setTeamTopicRemoval NOTIFY inputsChanged)
    // The window the overlay is drawn in (the QML item's Window.window): while it is on screen, the
    // overlay's background work waits for the window's first frame of the loaded session.
    Q_PROPERTY(QQuickWindow *window READ window WRITE setWindow NOTIFY windowChanged)
    // The overlay's state; null until built.
    Q_PROPERTY(SessionDetailsOverlayScreen *overlay READ overlay NOTIFY overlayChanged)
public:
    explicit SessionDetailsOverlayHost(QObject *parent = nullptr);
    ~SessionDetailsOverlayHost() override;

    void classBegin() override {}
    void componentComplete() override;

    QObject *sourcesObject() const { return sources_.data(); }
    void setSources(QObject *sources);
    QVariantMap session() const { return session_; }
    void setSession(const QVariantMap &session);
    QVariant linkSessionId() const { return linkSessionId_; }
    void setLinkSessionId(const QVariant &id);
    bool isActive() const { return inputs_.isActive; }
    // Whether the session is this device's live one decides how the overlay follows it: a change
    // makes a new overlay.
    void setIsActive(bool value);
    bool embedded() const { return inputs_.embedded; }
    void setEmbedded(bool value) { setFlag(inputs_.embedded, value); }
    bool presentedInModal() const { return inputs_.presentedInModal; }
    void setPresentedInModal(bool value) { setFlag(inputs_.presentedInModal, value); }
    bool showChatPane() const { return inputs_.showChatPane; }
    void setShowChatPane(bool value) { setFlag(inputs_.showChatPane, value); }
    SessionTeamTopicRemoval *teamTopicRemoval() const { return teamTopicRemoval_.data(); }
    void setTeamTopicRemoval(SessionTeamTopicRemoval *removal);
    SessionDetailsOverlayScreen *overlay() const { return overlay_.data(); }
    QQuickWindow *window() const { return window_.data(); }
    void setWindow(QQuickWindow *window);

    // The inputs the overlay is built from (exposed for tests).
    SessionDetailsOverlayInputs builtInputs() const;

signals:
    void sourcesChanged();
    void inputsChanged();
    void overlayChanged();
    void windowChanged();
    // The overlay asked to close (its back button, the failure card's "Close").
    void closeRequested();

private:
    void setFlag(bool &flag, bool value);
    // Disposes of the shown overlay and, when complete and given sources, builds and starts a new one.
    void rebuild();
    void drop();
    // Opens the overlay's first-frame gate on the window's next drawn frame.
    void gateOnFirstFrame(SessionDetailsOverlayScreen *screen);

    QPointer<SessionDetailsSources> sources_;
    QPointer<QQuickWindow> window_;
    QVariantMap session_;
    QVariant linkSessionId_;
    // The link id the first overlay was built for (kept by every rebuild).
    std::optional<QString> builtLinkSessionId_;
    SessionDetailsOverlayInputs inputs_;
    QPointer<SessionDetailsOverlayScreen> overlay_;
    QPointer<SessionTeamTopicRemoval> teamTopicRemoval_;
    bool complete_ = false;
};
