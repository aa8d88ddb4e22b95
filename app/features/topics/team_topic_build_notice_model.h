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
#include <memory>
#include <optional>

class SharedTopicController;

class TeamTopicBuildNoticeModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool dashboardOnTop READ dashboardOnTop WRITE setDashboardOnTop NOTIFY dashboardOnTopChanged)
    Q_PROPERTY(bool open READ open NOTIFY openChanged)

public:
    // What the notice reads of the App.
    class Sources {
    public:
        virtual ~Sources() = default;
        virtual SharedTopicController *controller() const = 0;
        // Whether a session is being started, recorded or resumed.
        virtual bool sessionBusy() const = 0;
        // Calls `changed` (in `receiver`'s context) whenever sessionBusy may have changed.
        virtual void watchSession(QObject *receiver, std::function<void()> changed) = 0;
    };
    // What the models made from now on read; null: sources that answer none (no team topics, no
    // session), as before start-up.
    static void setSources(std::shared_ptr<Sources> sources);
    // The App's, over the team topic controller start-up made and the session it names later.
    static std::shared_ptr<Sources> appSources(SharedTopicController *controller);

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

    std::shared_ptr<Sources> sources_;
    QPointer<SharedTopicController> controller_;
    bool dashboardOnTop_ = true;
    std::optional<QString> shownUid_;
};
