#pragma once

#include "features/topics/shared_topic_ports.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

class SharedTopicController;

// Who can see one team topic, and the changes to it: the people sheet over the topic dialog and
// the access card of the topic's settings tab both bind to it. It reads the people through the
// team topic controller (which keeps the last read per topic, so every screen shows the same) and
// changes them one at a time. The account is taken when it opens; once the account moved (and,
// for the settings card, once the topic was reloaded or vanished) it is inert: every control off,
// nothing it started updates it any more. Main thread only.
class SharedTopicAccessModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString topicId READ topicId WRITE setTopicId NOTIFY changed)
    // The settings card follows the topic too: a topic reloaded or gone makes it stale.
    Q_PROPERTY(bool followsTopic READ followsTopic WRITE setFollowsTopic NOTIFY changed)
    Q_PROPERTY(bool current READ isCurrent NOTIFY changed)
    Q_PROPERTY(bool loaded READ loaded NOTIFY changed)
    Q_PROPERTY(bool loadFailed READ loadFailed NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    // The mode shown: the one being set while it runs, else the one read.
    Q_PROPERTY(QString access READ shownAccess NOTIFY changed)
    Q_PROPERTY(bool restricted READ restricted NOTIFY changed)
    Q_PROPERTY(bool canManageMode READ canManageMode NOTIFY changed)
    Q_PROPERTY(bool choiceEnabled READ choiceEnabled NOTIFY changed)
    Q_PROPERTY(bool showsSeedNotice READ showsSeedNotice NOTIFY changed)
    // The list's controls are off: a change runs or the model is stale.
    Q_PROPERTY(bool listBusy READ listBusy NOTIFY changed)
    // One row per person in the server's order: {uid, label, you, creator, action ("leave",
    // "remove" or ""), actionLabel, confirmTitle}.
    Q_PROPERTY(QVariantList rows READ rows NOTIFY changed)
    Q_PROPERTY(bool showsAddMe READ showsAddMe NOTIFY changed)
    Q_PROPERTY(bool addMeEnabled READ addMeEnabled NOTIFY changed)
    // Below the rows exactly one of: the limit text, "Add people", "everyone is already here".
    Q_PROPERTY(bool limitReached READ limitReached NOTIFY changed)
    Q_PROPERTY(bool showsAddPeople READ showsAddPeople NOTIFY changed)
    Q_PROPERTY(bool everyonePresent READ everyonePresent NOTIFY changed)
    // The teammates who may be added, {uid, label}, and how many of them may be chosen.
    Q_PROPERTY(QVariantList candidates READ candidates NOTIFY changed)
    Q_PROPERTY(int pickLimit READ pickLimit NOTIFY changed)

public:
    // The team topic controller it reads; none outside an organisation or before start-up made it.
    struct Environment {
        QPointer<SharedTopicController> controller;
    };
    static constexpr int kPeopleLimit = 500;

    explicit SharedTopicAccessModel(QObject *parent = nullptr);
    SharedTopicAccessModel(Environment environment, QObject *parent);
    // The shell's environment, over the controller start-up named.
    static Environment appEnvironment();
    // What models made by QML use instead (tests); none: the shell's again.
    static void setEnvironment(std::optional<Environment> environment);
    // The one models made by QML use: the installed one, else the shell's.
    static Environment environment();

    QString topicId() const { return topicId_; }
    void setTopicId(const QString &topicId);
    bool followsTopic() const { return followsTopic_; }
    void setFollowsTopic(bool on);

    bool isCurrent() const;
    bool loaded() const { return data() != nullptr; }
    bool loadFailed() const { return loadFailed_; }
    bool busy() const { return busy_; }
    QString shownAccess() const;
    bool restricted() const;
    bool canManageMode() const;
    bool choiceEnabled() const { return canManageMode() && !busy_ && isCurrent(); }
    bool showsSeedNotice() const;
    bool listBusy() const { return busy_ || !isCurrent(); }
    QVariantList rows() const;
    bool showsAddMe() const;
    bool addMeEnabled() const;
    bool limitReached() const;
    bool showsAddPeople() const;
    bool everyonePresent() const;
    QVariantList candidates() const;
    int pickLimit() const;

    // Takes the account (and the topic's generation) now and loads.
    Q_INVOKABLE void open();
    // Loads again ("Try again", the screen asking afresh); nothing while a change runs.
    Q_INVOKABLE void reload();
    // Choosing `mode` must be confirmed first (opening an existing topic to the whole team).
    Q_INVOKABLE bool asksBeforeMode(const QString &mode) const;
    Q_INVOKABLE void setMode(const QString &mode);
    // The confirmation before a person is removed or the user leaves: {title, body, confirmLabel}.
    Q_INVOKABLE QVariantMap removeConfirmation(const QString &uid) const;
    Q_INVOKABLE void remove(const QString &uid);
    Q_INVOKABLE void add(const QStringList &uids);
    Q_INVOKABLE void addMe();

    QCoro::Task<void> load();
    QCoro::Task<void> change(QString op, std::optional<QString> mode, std::optional<QString> uid, std::optional<QStringList> uids);

signals:
    void changed();
    // The user left the topic (the account unchanged): the host closes.
    void left();

private:
    const SharedTopicPeople *data() const;
    const SharedTopicPerson *person(const QString &uid) const;
    bool modeChangeAllowed(const QString &mode) const;
    void follow(SharedTopicController *controller);

    Environment env_;
    QPointer<SharedTopicController> controller_;
    QString topicId_;
    // Raised with every other topic shown: work begun for an earlier one leaves the model alone.
    quint64 topicRound_ = 0;
    bool followsTopic_ = false;
    bool opened_ = false;
    quint64 generation_ = 0;
    quint64 topicGeneration_ = 0;
    QString uid_;
    QString orgId_;
    bool loadFailed_ = false;
    bool busy_ = false;
    std::optional<QString> pendingMode_;
};
