#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>
#include <firebase/firestore.h>
#include <nlohmann/json.hpp>

#include "features/sharing/share_records.h"
#include "features/sharing/share_service.h"
#include "runtime/user_data_resettable.h"

#include <functional>
#include <optional>
#include <vector>

// The sharing state every sharing screen reads: the three live lists (my shares, shared with me,
// my links) fed by ShareService's listeners, the create and revoke operations with their busy
// flags, and one user text for any failure. No operation passes a failure on: each ends with
// errorText set and an empty or false result. Main thread only.
class ShareController : public QObject, public UserDataResettable {
    Q_OBJECT
public:
    using Share = ::Share;
    using ShareLink = ::ShareLink;
    using Json = nlohmann::ordered_json;
    struct Environment {
        // Whether the signed-in account belongs to an organisation.
        std::function<bool()> isOrgAccount;
        // Asks the user before a session is uploaded once for sharing; false without a screen.
        ShareService::ConfirmUpload confirmUpload;
    };

    explicit ShareController(ShareService *service = nullptr, Environment environment = {}, QObject *parent = nullptr);
    ~ShareController() override;

    // False until the first list of my shares arrived (or failed) for the signed-in account.
    bool listsReady() const { return listsReady_; }
    const std::vector<Share> &myShares() const { return myShares_; }
    const std::vector<Share> &sharedWithMe() const { return sharedWithMe_; }
    const std::vector<ShareLink> &shareLinks() const { return shareLinks_; }
    // True while a revocation runs.
    bool busy() const { return busy_; }
    bool isSendingEmail() const { return sendingEmail_; }
    bool isGeneratingLink() const { return generatingLink_; }
    bool isCreatingPublicLink() const { return creatingPublicLink_; }
    // The last failure's user text ("" when none).
    QString errorText() const { return errorText_; }
    void setErrorText(const QString &text);
    QString generatedLink() const { return generatedLink_; }
    void setGeneratedLink(const QString &link);
    const std::optional<PublicShareLinkResult> &publicLinkResult() const { return publicLinkResult_; }
    void clearPublicLinkResult();

    // Listens to the three lists again (the earlier listeners end first).
    void refreshShares();
    // Replaces the three lists at once and ends the listeners (screens shown without a cloud).
    void publishLists(std::vector<Share> mine, std::vector<Share> withMe, std::vector<ShareLink> links);
    // The new single-use link's address, or none.
    QCoro::Task<std::optional<QString>> shareViaLink(QString targetId, QString targetTitle, QString type);
    // The service's result (also a failed preparation's {success false, errorKey}), or none.
    QCoro::Task<std::optional<Json>> shareViaEmail(QString recipientEmail, QString targetId, QString targetTitle, QString type);
    QCoro::Task<std::optional<PublicShareLinkResult>> createPublicLink(std::optional<int> expiresInDays, PublicShareScope scope,
                                                                       QString targetId, QString targetTitle);
    QCoro::Task<bool> revokeShare(QString shareId);
    QCoro::Task<bool> revokeShareLink(QString linkId);
    // A new share sheet starts clean: no busy flag, error, link or public result.
    void resetDialogState();

    // The user text of a failure (the public link's own types first when `publicLink`).
    QString errorMessageFor(const std::exception &error, bool publicLink) const;

    QCoro::Task<void> resetUserData() override;

signals:
    void sharesChanged();
    void busyChanged();
    void dialogStateChanged();

private:
    void cancelListeners();
    void setFlag(bool &flag, bool on);
    bool isOrgAccount() const;

    QPointer<ShareService> service_;
    Environment env_;
    // Raised by every reset: an operation of the account before it changes nothing when it ends.
    quint64 accountGeneration_ = 0;
    // Raised each time a share sheet opens: a create operation begun for an earlier sheet neither
    // shows its result in the new one nor hands it back.
    quint64 dialogGeneration_ = 0;
    std::vector<firebase::ListenerRegistration> listeners_;
    quint64 listGeneration_ = 0;
    bool listsReady_ = false;
    std::vector<Share> myShares_;
    std::vector<Share> sharedWithMe_;
    std::vector<ShareLink> shareLinks_;
    bool busy_ = false;
    int revoking_ = 0;
    bool sendingEmail_ = false;
    bool generatingLink_ = false;
    bool creatingPublicLink_ = false;
    QString errorText_;
    QString generatedLink_;
    std::optional<PublicShareLinkResult> publicLinkResult_;
};
