#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "features/sharing/teammate_share_controller.h"
#include "features/sharing/teammate_share_service.h"
#include "features/sharing/team_share_hooks.h"

using sharing::OutsideSharingAvailability;

// The team share sheet of one of the user's own sessions: who on the team has access (loaded from
// the teammate share functions), adding chosen teammates or everyone, withdrawing access, and the
// outside section's public link or the reason it is not offered. The account (generation, team,
// uid) is taken when the sheet first loads; every result that arrives after it changed is dropped
// and the sheet stays inert. One action at a time. Main thread only.
class TeamShareSheetModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString firestoreId READ firestoreId WRITE setFirestoreId NOTIFY changed)
    Q_PROPERTY(QString title READ title WRITE setTitle NOTIFY changed)
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(bool loadFailed READ loadFailed NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(bool peopleLoaded READ peopleLoaded NOTIFY changed)
    Q_PROPERTY(bool everyone READ everyone NOTIFY changed)
    // The own row's label and note ("(you)", or none when the label is "(you)" itself).
    Q_PROPERTY(QString ownLabel READ ownLabel NOTIFY changed)
    Q_PROPERTY(QString ownNote READ ownNote NOTIFY changed)
    Q_PROPERTY(QString ownInitials READ ownInitials NOTIFY changed)
    // [{uid, label, note, initials, at, removeLabel}] in the server's order.
    Q_PROPERTY(QVariantList people READ people NOTIFY changed)
    // [{uid, label, initials, at}], the teammates who may still be added.
    Q_PROPERTY(QVariantList candidates READ candidates NOTIFY changed)
    // How many more people may be chosen (500 minus those listed).
    Q_PROPERTY(int pickLimit READ pickLimit NOTIFY changed)
    // The message of what blocks adding people ("" when nothing does).
    Q_PROPERTY(QString blockMessage READ blockMessage NOTIFY changed)
    // "policy", "unavailable", "deviceOnly", "live", "notReady" or "".
    Q_PROPERTY(QString block READ block NOTIFY changed)
    Q_PROPERTY(bool canChoose READ canChoose NOTIFY changed)
    Q_PROPERTY(bool cloudSyncOn READ cloudSyncOn NOTIFY changed)
    Q_PROPERTY(QString emailNote READ emailNote NOTIFY changed)
    // The outside section: "" while its status is not known, "available", or the message shown.
    Q_PROPERTY(QString outsideStatus READ outsideStatus NOTIFY changed)
public:
    using Environment = sharing::TeamShareSheetEnvironment;
    // The shell's (sharing::setTeamShareSheetEnvironment); this sets it too.
    static void setEnvironment(Environment environment) { sharing::setTeamShareSheetEnvironment(std::move(environment)); }

    explicit TeamShareSheetModel(QObject *parent = nullptr);
    // A model over its own environment (tests).
    TeamShareSheetModel(Environment environment, QObject *parent);
    ~TeamShareSheetModel() override;

    QString firestoreId() const { return firestoreId_; }
    void setFirestoreId(const QString &id);
    QString title() const { return title_; }
    void setTitle(const QString &title);
    bool loading() const { return loading_; }
    bool loadFailed() const { return loadFailed_; }
    bool busy() const { return busy_; }
    bool peopleLoaded() const { return people_.has_value() && current(); }
    bool everyone() const { return peopleLoaded() && people_->everyone; }
    QString ownLabel() const;
    QString ownNote() const;
    QString ownInitials() const { return initials(ownLabel()); }
    QVariantList people() const;
    QVariantList candidates() const;
    int pickLimit() const;
    QString block() const;
    QString blockMessage() const;
    bool canChoose() const;
    bool cloudSyncOn() const;
    QString emailNote() const;
    QString outsideStatus() const { return outsideStatus_; }

    // Loads who has access (and the outside section's status once).
    Q_INVOKABLE void open();
    Q_INVOKABLE void reload();
    // The picker's choice: uids, or [""] for everyone on the team.
    Q_INVOKABLE void choosePeople(const QStringList &uids);
    Q_INVOKABLE void removePerson(const QString &uid);
    Q_INVOKABLE void stopEveryone();
    // Asks to turn Cloud Sync on first when it is off; `picker` opens when adding may go on.
    Q_INVOKABLE void addPeople();

    // "AL" for "ann.lee@x", "BO" for "bob@x", "?" for "@x", "MJ" for "Mary-Jane Smith".
    static QString initials(const QString &text);
    // The toast description after adding `chosen` people of whom `notified` were e-mailed.
    static QString addedDescription(qint64 notified, qint64 chosen, bool emailsDisabled);

    QCoro::Task<void> load();
    QCoro::Task<void> runChoose(QStringList uids);
    QCoro::Task<void> runRevoke(std::optional<QString> uid);

signals:
    void changed();
    // Adding may go on: the picker opens.
    void pickerRequested();

private:
    struct Account {
        quint64 generation = 0;
        QString orgId;
        QString uid;
        bool operator==(const Account &) const = default;
    };
    bool current() const;
    sharing::TeamAccess access() const;
    QCoro::Task<bool> enableCloudSyncFlow();
    QCoro::Task<void> loadOutside();
    QCoro::Task<void> runAddPeople();
    void failed(const std::exception &error, const QString &failureText);

    Environment env_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    QString firestoreId_;
    QString title_;
    std::optional<Account> account_;
    std::optional<sharing::TeammateSharePeople> people_;
    bool deviceOnly_ = false;
    bool loading_ = false;
    bool loadFailed_ = false;
    bool busy_ = false;
    quint64 loadGeneration_ = 0;
    quint64 outsideGeneration_ = 0;
    QString outsideStatus_;
};
