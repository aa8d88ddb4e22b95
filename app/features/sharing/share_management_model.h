#pragma once

#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <memory>

#include <qcoro/qcorotask.h>

#include "features/sharing/ports.h"
#include "features/sharing/share_controller.h"

// The share management section of the account screen: three tabs over the sharing lists (sent
// invitations, received invitations, links), their rows and empty states, the revocations with
// their toasts and the copying of a link. Everything comes from the App's share controller,
// followed as it comes and goes. Main thread only.
class ShareManagementModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // 0 "Shared by Me", 1 "Shared with Me", 2 "Links".
    Q_PROPERTY(int tab READ tab WRITE setTab NOTIFY changed)
    // False (a spinner) until the controller's lists are ready.
    Q_PROPERTY(bool ready READ ready NOTIFY changed)
    // The selected tab's rows: id, kind ("own", "received", "link"), session (bool), title; shares
    // also subtitle and date; links the card of linkCard().
    Q_PROPERTY(QVariantList rows READ rows NOTIFY changed)
    Q_PROPERTY(QString emptyTitle READ emptyTitle NOTIFY changed)
    Q_PROPERTY(QString emptyText READ emptyText NOTIFY changed)
    // The organisation's sharing-policy notice belongs to every tab but "Shared with Me".
    Q_PROPERTY(bool policyNoticeTab READ policyNoticeTab NOTIFY changed)
    // The notice itself: shown for an organisation account of the registered team policy service
    // (the cloud-sync switch's), with its second panel when the organisation turned sharing
    // outside the team off.
    Q_PROPERTY(bool outsideNoticeShown READ outsideNoticeShown NOTIFY changed)
    Q_PROPERTY(bool outsideSharingOff READ outsideSharingOff NOTIFY changed)
public:
    // Over the sources the App installed (the screen's QML makes the model); none shows nothing.
    explicit ShareManagementModel(QObject *parent = nullptr);
    ShareManagementModel(std::shared_ptr<sharing::ShareManagementSources> sources, QObject *parent = nullptr);
    // The App's sources for the models QML makes.
    static void setAppSources(std::shared_ptr<sharing::ShareManagementSources> sources);

    int tab() const { return tab_; }
    void setTab(int tab);
    bool ready() const;
    QVariantList rows() const;
    QString emptyTitle() const;
    QString emptyText() const;
    bool policyNoticeTab() const { return tab_ != 1; }
    bool outsideNoticeShown() const;
    bool outsideSharingOff() const;

    // Asks the controller to subscribe its lists again (after the screen's first frame); a failure
    // is ignored.
    Q_INVOKABLE void refresh();
    // After the confirmation: revokes a sent invitation ("own") or a link ("link") and tells the
    // outcome with a toast.
    Q_INVOKABLE void revoke(const QString &kind, const QString &id);
    QCoro::Task<bool> revokeNow(QString kind, QString id);
    // One link's card: title ("Untitled" without one), its lines in order, each {text, style} with
    // style "public", "plain", "address", "medium", "revoked" or "muted" (a public link's segment,
    // expiry, views, last view and address; a single-use link's use; "Revoked"; the creation date),
    // displayUrl, isPublic and canCopy (public, or single-use and unused).
    static QVariantMap linkCard(const ShareController::ShareLink &link);
    // Puts the link's address on the clipboard and says what kind of link it was.
    Q_INVOKABLE void copyLink(const QString &id);

signals:
    void changed();

private:
    void follow();

    int tab_ = 0;
    QPointer<ShareController> controller_;
    QMetaObject::Connection listsConnection_;
    std::shared_ptr<sharing::ShareManagementSources> sources_;
};
