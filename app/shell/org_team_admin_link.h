#pragma once

#include "features/accounts/authentication_repository.h"

#include <QObject>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

// The "Team admin" entry of the settings dialog: shown only while the signed-in account is an
// organisation's owner or administrator (its token's "orgId" and "role" claims); a press opens the
// organisation's page of the web application in the browser. Main thread only.
class OrgTeamAdminLinkModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool shown READ shown NOTIFY shownChanged)
public:
    // What the entry looks at: the authentication repository's in the App; tests script it.
    struct Environment {
        // The signed-in uid ("" signed out); unset when no authentication repository exists, and
        // the entry then stays empty for good.
        std::function<QString()> signedInUid;
        std::function<QCoro::Task<std::optional<AccountIdentity>>()> resolveIdentity;
        // Calls the given function whenever the signed-in user changes.
        std::function<void(QObject *receiver, std::function<void()>)> watchUser;
        std::function<bool(const QUrl &)> openUrl;
    };

    explicit OrgTeamAdminLinkModel(QObject *parent = nullptr);
    OrgTeamAdminLinkModel(Environment environment, QObject *parent);

    bool shown() const { return shown_; }
    // The organisation's page of the web application.
    static QUrl adminUrl();
    // Opens it; false when the browser could not be asked, or when this build names no real web
    // app address (an error toast then says so, and nothing is opened).
    Q_INVOKABLE bool openAdmin();

signals:
    void shownChanged();

private:
    static Environment appEnvironment();
    void start();
    void userChanged();
    QCoro::Task<void> resolve(QString uid, quint64 generation);
    void setShown(bool shown);

    Environment env_;
    QString uid_;
    quint64 generation_ = 0;
    bool shown_ = false;
};
