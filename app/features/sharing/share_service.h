#pragma once

#include <QObject>
#include <QString>

#include <firebase/firestore.h>
#include <firebase/value.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <stdexcept>
#include <vector>

#include <qcoro/qcorotask.h>

#include "features/sharing/session_share_sync_service.h"
#include "features/sharing/share_records.h"

// A public link refused because the session has no recap yet, or because its scope is empty.
class PublicShareRecapRequiredException : public std::runtime_error {
public:
    PublicShareRecapRequiredException() : std::runtime_error("PublicShareRecapRequiredException") {}
};
class PublicShareContentRequiredException : public std::runtime_error {
public:
    PublicShareContentRequiredException() : std::runtime_error("PublicShareContentRequiredException") {}
};
// A failure whose text is the message or key the share controller turns into a user text.
class ShareException : public std::runtime_error {
public:
    explicit ShareException(const QString &message) : std::runtime_error(("Exception: " + message).toStdString()), message_(message) {}
    const QString &message() const { return message_; }

private:
    QString message_;
};

// What a public link creation answers.
struct PublicShareLinkResult {
    QString linkId;
    QString shareUrl;
    std::optional<QDateTime> expiresAt;
};

// Whether one session can be shared as it is: valid, or refused with a key ("canSync": it could be
// made shareable by uploading it once).
struct ShareValidationResult {
    bool isValid = false;
    bool canSync = false;
    QString errorKey;
};

// The sharing calls of the signed-in user: the live lists of shares and links (polling queries of
// the default database, never the regional one) and the cloud functions that create and revoke
// shares. It writes no share document itself. A target is resolved to an own item with a cloud id
// before any call, so a function never receives a local id. Main thread only.
class ShareService : public QObject {
    Q_OBJECT
public:
    using Json = nlohmann::ordered_json;
    using ConfirmUpload = std::function<QCoro::Task<bool>(QString reason)>;
    // What the service reads and drives in the App (the shell's sharing wiring) or a test's twin.
    class Sources {
    public:
        virtual ~Sources() = default;
        virtual QString currentUid() const = 0;
        // The default database of the cloud app; null when there is none.
        virtual firebase::Firestore *database() = 0;
        virtual QCoro::Task<firebase::Map> call(QString name, firebase::Map data) = 0;
        // The first loaded own session (`user_id` the uid) whose `firestore_id` or `id` is the target.
        virtual std::optional<Json> ownedSession(const QString &uid, const QString &targetId) const = 0;
        // The full saved session of a list row; none when it cannot be loaded.
        virtual QCoro::Task<std::optional<Json>> fullSession(Json row) = 0;
        virtual QCoro::Task<ShareValidationResult> validate(Json session, QString uid) = 0;
        virtual bool cloudSyncOn() const = 0;
        // An own topic not shared with the user whose cloud id or local id is the target: its cloud
        // id ("" without one); none when there is no such topic.
        virtual std::optional<QString> ownTopicCloudId(const QString &uid, const QString &targetId) const = 0;
        // Organisation accounts are never offered the one-time upload.
        virtual bool isOrgAccount() const = 0;
        // Whether the one-time upload of a session for sharing can be made here.
        virtual bool offersUpload() const = 0;
        // The session list reloaded after a one-time upload.
        virtual void reloadSessions() = 0;
    };
    // `sources` and `upload` are required (std::invalid_argument otherwise).
    struct Environment {
        std::shared_ptr<Sources> sources;
        // The one-time upload of a session for sharing.
        std::shared_ptr<SessionShareSyncService::Sources> upload;
        ShareHosts hosts = ShareHosts::deployed();
    };
    using ShareListCallback = std::function<void(std::vector<Share>)>;
    using LinkListCallback = std::function<void(std::vector<ShareLink>)>;
    using ErrorCallback = std::function<void(const std::exception &)>;

    explicit ShareService(Environment environment, QObject *parent = nullptr);

    // The user's active shares, newest first; a failed snapshot reaches onError and no list.
    // Signed out: one empty list and an inactive registration.
    firebase::ListenerRegistration listenMyShares(ShareListCallback onList, ErrorCallback onError);
    // Active shares others made with the user.
    firebase::ListenerRegistration listenSharedWithMe(ShareListCallback onList, ErrorCallback onError);
    // The user's active links; errors are logged and dropped, so the last list stays.
    firebase::ListenerRegistration listenMyShareLinks(LinkListCallback onList);
    // The number of the user's active shares of one item; signed out: 0.
    firebase::ListenerRegistration listenShareCount(QString type, QString targetId, std::function<void(qint64)> onCount,
                                                    ErrorCallback onError);

    // A single-use link: {"token", "url"}.
    QCoro::Task<QMap<QString, QString>> createLinkShare(ConfirmUpload confirmUpload, QString targetId, QString targetTitle, QString type);
    // An invitation: {success, type, isInvitation, message, shareUrl}, or {success false, errorKey}
    // when the session cannot be prepared.
    QCoro::Task<Json> createEmailShare(ConfirmUpload confirmUpload, QString recipientEmail, QString targetId, QString targetTitle,
                                       QString type);
    QCoro::Task<PublicShareLinkResult> createPublicLink(std::optional<int> expiresInDays, ConfirmUpload confirmUpload,
                                                        PublicShareScope scope, QString targetId, QString targetTitle);
    QCoro::Task<void> revokeShare(QString shareId);
    // A failed call still counts as done when the server's copy of the link reads inactive.
    QCoro::Task<void> revokeShareLink(QString linkId);

private:
    struct Preparation {
        bool ok = false;
        QString errorKey;
    };
    firebase::ListenerRegistration listenShares(const char *field, ShareListCallback onList, ErrorCallback onError);
    // The cloud id to share under.
    QCoro::Task<QString> resolveTarget(ConfirmUpload confirmUpload, QString uid, QString targetId, QString type,
                                       std::optional<QString> *preparationFailure);
    QCoro::Task<Preparation> prepareSession(Json session, ConfirmUpload confirmUpload, QString uid);
    QString topicCloudId(const QString &uid, const QString &targetId);
    bool canUploadForShare(const QString &uid) const;

    Environment env_;
    SessionShareSyncService upload_;
};
