#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <qcoro/qcorotask.h>

#include "features/sharing/share_controller.h"

// The share sheet of one session or topic: the chosen method (e-mail invitation, single-use link,
// public link for a session), the address typed, the six scope flags and the expiry of a public
// link. Every cloud operation, busy flag and error text is the share controller's; the sheet's own
// state lives here. Main thread only.
class ShareDialogModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString itemType READ itemType WRITE setItemType NOTIFY itemChanged)
    Q_PROPERTY(QString itemId READ itemId WRITE setItemId NOTIFY itemChanged)
    Q_PROPERTY(QString title READ title WRITE setTitle NOTIFY itemChanged)
    Q_PROPERTY(bool publicOnly READ publicOnly WRITE setPublicOnly NOTIFY itemChanged)
    Q_PROPERTY(bool isSession READ isSession NOTIFY itemChanged)
    Q_PROPERTY(QString heading READ heading NOTIFY changed)
    // "email", "link" or "public".
    Q_PROPERTY(QString method READ method WRITE setMethod NOTIFY changed)
    // The method segments shown (none with publicOnly).
    Q_PROPERTY(QStringList segments READ segments NOTIFY itemChanged)
    Q_PROPERTY(QString email READ email WRITE setEmail NOTIFY changed)
    // The six flags in order: recap, minutes, todos, sessionNotes, transcript, chat.
    Q_PROPERTY(QVariantList scopeFlags READ scopeFlags NOTIFY changed)
    Q_PROPERTY(bool hasPublicContent READ hasPublicContent NOTIFY changed)
    Q_PROPERTY(int expiryDays READ expiryDays WRITE setExpiryDays NOTIFY changed)
    // [{days, label}] for 7, 30, 90 and 0 (never).
    Q_PROPERTY(QVariantList expiryOptions READ expiryOptions NOTIFY changed)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY changed)
    Q_PROPERTY(QString generatedLink READ generatedLink NOTIFY changed)
    Q_PROPERTY(bool isSendingEmail READ isSendingEmail NOTIFY changed)
    Q_PROPERTY(bool isGeneratingLink READ isGeneratingLink NOTIFY changed)
    Q_PROPERTY(bool isCreatingPublicLink READ isCreatingPublicLink NOTIFY changed)
    Q_PROPERTY(bool isRevoking READ isRevoking NOTIFY changed)
    Q_PROPERTY(bool hasPublicResult READ hasPublicResult NOTIFY changed)
    Q_PROPERTY(QString publicShareUrl READ publicShareUrl NOTIFY changed)
    // False where a link's address is on a placeholder host of this build: the address is then
    // neither shown nor copied, and the sheet says that none is configured.
    Q_PROPERTY(bool generatedLinkConfigured READ generatedLinkConfigured NOTIFY changed)
    Q_PROPERTY(bool publicShareUrlConfigured READ publicShareUrlConfigured NOTIFY changed)
    Q_PROPERTY(QString publicExpiryText READ publicExpiryText NOTIFY changed)
public:
    explicit ShareDialogModel(QObject *parent = nullptr);

    // The controller every sheet acts through (the registered one; set by the shell).
    static void setController(ShareController *controller);
    ShareController *controller() const { return controller_; }

    QString itemType() const { return itemType_; }
    void setItemType(const QString &type);
    QString itemId() const { return itemId_; }
    void setItemId(const QString &id);
    QString title() const { return title_; }
    void setTitle(const QString &title);
    bool publicOnly() const { return publicOnly_; }
    void setPublicOnly(bool publicOnly);
    bool isSession() const { return itemType_ == QLatin1String("session"); }
    QString heading() const;
    QString method() const;
    void setMethod(const QString &method);
    QStringList segments() const;
    QString email() const { return email_; }
    void setEmail(const QString &email);
    QVariantList scopeFlags() const;
    bool hasPublicContent() const { return scope_.any(); }
    int expiryDays() const { return expiryDays_; }
    void setExpiryDays(int days);
    QVariantList expiryOptions() const;
    QString errorMessage() const;
    QString generatedLink() const;
    bool isSendingEmail() const;
    bool isGeneratingLink() const;
    bool isCreatingPublicLink() const;
    bool isRevoking() const;
    bool hasPublicResult() const;
    QString publicShareUrl() const;
    bool generatedLinkConfigured() const;
    bool publicShareUrlConfigured() const;
    QString publicExpiryText() const;

    // A new sheet starts clean (no earlier sheet's error, link or public result).
    Q_INVOKABLE void open();
    Q_INVOKABLE void setScopeFlag(int index, bool on);
    Q_INVOKABLE void sendInvitation();
    Q_INVOKABLE void generateLink();
    Q_INVOKABLE void copyLink();
    Q_INVOKABLE void createPublicLink();
    Q_INVOKABLE void copyPublicLink();
    Q_INVOKABLE void revokePublicLink();
    // The sheet went away: late results only update the controller.
    Q_INVOKABLE void closed() { shown_ = false; }

    QCoro::Task<void> sendInvitationNow();
    QCoro::Task<void> generateLinkNow();
    QCoro::Task<void> createPublicLinkNow();
    QCoro::Task<void> revokePublicLinkNow();
    // The label of one expiry choice: "Never expires", or "{n} days · {date}" from today.
    static QString expiryLabel(int days);

signals:
    void itemChanged();
    void changed();
    // An invitation was created: the sheet closes.
    void closeRequested();

private:
    void follow();
    void copy(const QString &text, const QString &description);

    QPointer<ShareController> controller_;
    QMetaObject::Connection controllerConnection_;
    QString itemType_ = QStringLiteral("session");
    QString itemId_;
    QString title_;
    bool publicOnly_ = false;
    std::optional<QString> method_;
    QString email_;
    PublicShareScope scope_;
    int expiryDays_ = 90;
    bool shown_ = true;
};
