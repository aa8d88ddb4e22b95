#pragma once

#include "features/import/meeting_source.h"
#include "features/import/vendor_oauth.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class SecureStorage;

// One meeting tool's stored sign-in for one user: the client registration and tokens, the tool
// account's e-mail once known, and whether the tool refused a refresh.
struct MeetingImportCredential {
    QString ownerUid;
    VendorTokens tokens;
    std::optional<QString> accountEmail;
    bool reconnectNeeded = false;

    // A copy with this e-mail and, when given, these tokens; the reconnect flag is only ever set.
    MeetingImportCredential updated(std::optional<QString> email, std::optional<VendorTokens> newTokens = std::nullopt,
                                    bool needsReconnect = false) const;
};

namespace meeting_import_credential {
// The stored JSON text, members in their fixed order.
QString encode(const MeetingImportCredential &credential);
// Throws VendorOAuthFormatError for anything but a well-formed credential.
MeetingImportCredential decode(const QString &text);
}  // namespace meeting_import_credential

// The keychain items of the meeting tools' sign-ins ("meeting_import_credential_<tool>"). Every
// read and write of any of them, for every connection, goes one at a time through one queue; a
// value that does not decode, or that names another user, is deleted when read. Secrets stay in
// the secure storage and are never logged.
class MeetingImportCredentialStore {
public:
    static constexpr std::array<const char *, 2> kKeys{"meeting_import_credential_granola", "meeting_import_credential_krisp"};
    static constexpr std::chrono::seconds kDeleteLimit{2};
    static constexpr std::chrono::seconds kTotalLimit{4};

    // `storage` (not owned) defaults to the App's secure storage at the time of each call.
    explicit MeetingImportCredentialStore(SecureStorage *storage = nullptr);

    static QString keyOf(MeetingSource source);

    // The credential owned by `uid`, or none. Failures are VendorOAuthException "storage_failed".
    QCoro::Task<std::optional<MeetingImportCredential>> read(MeetingSource source, QString uid);

    using Currency = std::function<bool()>;
    using Mutation = std::function<std::optional<MeetingImportCredential>(const std::optional<MeetingImportCredential> &)>;
    // The only write: in the queue, reads the owned credential, applies `mutation` and stores (or
    // deletes) its answer while `isCurrent` holds before and after; else "cancelled".
    QCoro::Task<std::optional<MeetingImportCredential>> updateForConnection(MeetingSource source, Currency isCurrent, QString uid, Mutation mutation);

    // Raised by one at every deleteAllForSignOut; connections made before it refuse everything.
    static qint64 signOutGeneration();

    // Raises the generation at once, then deletes both items through the queue, each given
    // kDeleteLimit ("Meeting import credentials: delete_failed", the next still runs); the whole
    // is given kTotalLimit ("Meeting import credentials: delete_timeout"; the deletions run on).
    // Never fails.
    static QCoro::Task<void> deleteAllForSignOut(SecureStorage *storage = nullptr);

private:
    SecureStorage *storage_;
};
