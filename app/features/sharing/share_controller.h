#pragma once

#include <QDateTime>
#include <QMap>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>
#include "runtime/user_data_resettable.h"

#include <memory>
#include <optional>
#include <vector>

class CallableService;

// startup placeholder: the sharing flow, standing in until its own subsystem is built. It offers what
// start-up and sign-out call, and the sharing lists and their revocation as the account screen's share
// section reads them. The flow's own listeners are not built yet: refreshShares() publishes empty
// lists, and the lists change only through publishLists(), where those listeners will report. Main
// thread only.
class ShareController : public QObject, public UserDataResettable {
    Q_OBJECT
public:
    // A share the user sent or received.
    struct Share {
        QString id;
        // "session" for a shared session; other values for other shared items.
        QString type;
        QString sharedWithEmail;
        // "title", "ownerName".
        QMap<QString, QString> meta;
        QDateTime createdAt;
    };
    // A share link the user created: single-use (an invitation) or public.
    struct ShareLink {
        QString id;
        QString displayUrl;
        bool isPublic = false;
        // "session" or "topic".
        QString type;
        // "title", "ownerName", "ownerEmail".
        QMap<QString, QString> meta;
        // False once revoked.
        bool active = true;
        QDateTime createdAt;
        // Who opened a single-use link.
        std::optional<QString> usedBy;
        std::optional<QString> usedByEmail;
        // A public link's expiry, views and last view.
        std::optional<QDateTime> expiresAt;
        qint64 viewCount = 0;
        std::optional<QDateTime> lastViewedAt;

        // A single-use link someone opened (a public link is never used).
        bool isUsed() const { return !isPublic && usedBy.has_value(); }
    };

    explicit ShareController(QObject *parent = nullptr);
    ~ShareController() override;

    // False until the lists have been published for the signed-in account.
    bool listsReady() const { return listsReady_; }
    const std::vector<Share> &myShares() const { return myShares_; }
    const std::vector<Share> &sharedWithMe() const { return sharedWithMe_; }
    const std::vector<ShareLink> &shareLinks() const { return shareLinks_; }
    // True while a revocation runs.
    bool busy() const { return busy_; }
    // The last revocation's failure, for the user ("" after a success).
    QString errorText() const { return errorText_; }

    // Subscribes the lists again.
    void refreshShares();
    void publishLists(std::vector<Share> mine, std::vector<Share> withMe, std::vector<ShareLink> links);

    // The cloud functions "revokeShare" {"shareId"} and "revokeShareLink" {"linkId"}; true only for an
    // answer with "success" true. Never throws.
    QCoro::Task<bool> revokeShare(QString shareId);
    QCoro::Task<bool> revokeShareLink(QString linkId);

    QCoro::Task<void> resetUserData() override;

signals:
    void sharesChanged();
    void busyChanged();

private:
    QCoro::Task<bool> revoke(QString function, QString key, QString id);
    void setBusy(bool busy);

    bool listsReady_ = false;
    std::vector<Share> myShares_;
    std::vector<Share> sharedWithMe_;
    std::vector<ShareLink> shareLinks_;
    bool busy_ = false;
    int running_ = 0;
    QString errorText_;
    std::unique_ptr<CallableService> ownCallables_;
};
