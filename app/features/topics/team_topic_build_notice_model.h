#pragma once

// The one-time notice that sessions in team topics now build on each other, over the dashboard:
// open while the team topic controller says it is due for the signed-in member, no session is
// starting, running or resuming, and the dashboard is the top page. Closing it in any way
// acknowledges it for the account it was shown for; a session that starts meanwhile, or a change
// of account, withdraws it unacknowledged.
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

class SharedTopicController;

class TeamTopicBuildNoticeModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool dashboardOnTop READ dashboardOnTop WRITE setDashboardOnTop NOTIFY dashboardOnTopChanged)
    Q_PROPERTY(bool open READ open NOTIFY openChanged)

public:
    struct Environment {
        std::function<SharedTopicController *()> controller;
        // Whether a session is being started, recorded or resumed.
        std::function<bool()> sessionBusy;
        // Calls `changed` (in `receiver`'s context) whenever sessionBusy may have changed.
        std::function<void(QObject *receiver, std::function<void()> changed)> watchSession;
    };
    static void setEnvironment(Environment env);
    static Environment appEnvironment();

    explicit TeamTopicBuildNoticeModel(QObject *parent = nullptr);

    bool dashboardOnTop() const { return dashboardOnTop_; }
    void setDashboardOnTop(bool onTop);
    bool open() const { return shownUid_.has_value(); }
    // The uid the notice may be shown for now, or none.
    std::optional<QString> eligibleUid() const;

    // The OK button, the close control, Escape and every other way out.
    Q_INVOKABLE void dismiss();

signals:
    void dashboardOnTopChanged();
    void openChanged();

private:
    void update();

    Environment env_;
    QPointer<SharedTopicController> controller_;
    bool dashboardOnTop_ = true;
    std::optional<QString> shownUid_;
};
