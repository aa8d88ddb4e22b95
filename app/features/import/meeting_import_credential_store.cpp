/*
 * Keeps the meeting tools' sign-ins in secure storage as JSON text, one item per tool, and lets
 * one queue order the work on them. Reads and updates go through serialized() into that queue,
 * where readOwned() decodes the item and drops it if it is damaged or belongs to another user. An
 * update hands the credential it found to a mutation and stores the answer while its caller is
 * still current. A sign-out raises a counter before it queues the deletions, so older work can
 * tell at once that it is out of date.
 */
#include "features/import/meeting_import_credential_store.h"

#include "features/import/vendor_oauth_exception.h"

#include "runtime/json_variant.h"
#include "runtime/logger.h"
#include "runtime/secure_storage.h"
#include "runtime/serial_queue.h"
#include "runtime/task_helpers.h"

using Json = nlohmann::ordered_json;

namespace {

qint64 g_signOutGeneration = 0;

// The one queue of every credential read and write; it lives as long as the process.
SerialQueue &queue() {
    // Allocated once and not deleted, so no destructor runs at exit while a queued operation may
    // still refer to the queue.
    static SerialQueue *q = new SerialQueue();
    return *q;
}

SecureStorage &storageOr(SecureStorage *storage) { return storage ? *storage : SecureStorage::instance(); }

Json textOrNull(const std::optional<QString> &value) { return value ? Json(value->toStdString()) : Json(); }

// Normalised to UTC, so equal instants give equal text for sameCredential(): 14:30:00.250 at two
// hours ahead of UTC is stored as 12:30:00.250Z.
Json timeText(const QDateTime &at) { return at.toUTC().toString(Qt::ISODateWithMs).toStdString(); }

[[noreturn]] void invalidField() { throw VendorOAuthFormatError("Invalid credential field"); }

QString requiredText(const Json &o, const char *key) {
    const auto it = o.find(key);
    // The order matters: the end iterator may not be dereferenced, and get_ref throws the JSON
    // library's own error for a non-string.
    if (it == o.end() || !it->is_string() || it->get_ref<const std::string &>().empty()) invalidField();
    return QString::fromStdString(it->get<std::string>());
}

std::optional<QString> optionalText(const Json &o, const char *key) {
    const auto it = o.find(key);
    if (it == o.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) invalidField();
    return QString::fromStdString(it->get<std::string>());
}

QUrl endpointOf(const QString &text) {
    try {
        return vendor_oauth::httpsEndpoint(text);
    } catch (const VendorOAuthFormatError &) {
        // Keeps the exception type that readOwned() catches, so a bad endpoint counts as a damaged
        // credential.
        throw VendorOAuthFormatError("Invalid credential endpoint");
    }
}

QDateTime timeOf(const Json &value) {
    if (!value.is_string()) invalidField();
    QDateTime at = QDateTime::fromString(QString::fromStdString(value.get<std::string>()), Qt::ISODateWithMs);
    if (!at.isValid()) invalidField();
    return at.toUTC();
}

// Runs `action` in the queue; failures other than VendorOAuthException become "storage_failed".
template <typename T, typename F>
QCoro::Task<T> serialized(F action) {
    QCoro::Task<T> queued = queue().run(std::move(action));
    try {
        co_return co_await std::move(queued);
    } catch (const VendorOAuthException &) {
        // Passed on unchanged, so that "cancelled" from update() is not reported to the caller as
        // a storage failure.
        throw;
    } catch (...) {
        throw VendorOAuthException(QStringLiteral("storage_failed"));
    }
}

// Must run inside the queue, because it may delete: outside it, the removal could hit a credential
// written after the read. Key and uid are taken by value since the coroutine can outlive its
// caller's variables.
QCoro::Task<std::optional<MeetingImportCredential>> readOwned(SecureStorage *storage, QString key, QString uid) {
    SecureStorage &store = storageOr(storage);
    QCoro::Task<std::optional<QString>> reading = store.read(key);
    const std::optional<QString> value = co_await std::move(reading);
    if (!value) co_return std::nullopt;
    std::optional<MeetingImportCredential> credential;
    try {
        // A format error leaves credential empty, so damaged text takes the same path as a foreign
        // owner. The removal comes after the handler because co_await is not allowed inside a
        // catch block.
        credential = meeting_import_credential::decode(*value);
    } catch (const VendorOAuthFormatError &) {
    }
    if (credential && credential->ownerUid == uid) co_return credential;
    // Damaged, or another user's: gone, and absent for this user.
    QCoro::Task<void> removing = store.remove(key);
    co_await std::move(removing);
    co_return std::nullopt;
}

// Compares the encoded texts, so a field added to the credential counts as a change only if
// encode() writes it.
bool sameCredential(const std::optional<MeetingImportCredential> &a, const std::optional<MeetingImportCredential> &b) {
    if (!a || !b) return !a && !b;
    return meeting_import_credential::encode(*a) == meeting_import_credential::encode(*b);
}

QCoro::Task<std::optional<MeetingImportCredential>> update(SecureStorage *storage, QString key, MeetingImportCredentialStore::Currency isCurrent,
                                                           QString uid, MeetingImportCredentialStore::Mutation mutation) {
    if (!isCurrent()) throw VendorOAuthException(QStringLiteral("cancelled"));
    QCoro::Task<std::optional<MeetingImportCredential>> reading = readOwned(storage, key, uid);
    const std::optional<MeetingImportCredential> current = co_await std::move(reading);
    // Asked again because the caller may have been superseded during the read. From here to the
    // start of the write nothing suspends, so the answer still holds when the mutation runs.
    if (!isCurrent()) throw VendorOAuthException(QStringLiteral("cancelled"));
    std::optional<MeetingImportCredential> next = mutation(current);
    if (!sameCredential(current, next)) {
        SecureStorage &store = storageOr(storage);
        if (!next) {
            QCoro::Task<void> removing = store.remove(key);
            co_await std::move(removing);
        } else {
            QCoro::Task<void> writing = store.write(key, meeting_import_credential::encode(*next));
            co_await std::move(writing);
        }
        // The storage has already changed here; a caller superseded during the write still gets
        // "cancelled" instead of a credential to use.
        if (!isCurrent()) throw VendorOAuthException(QStringLiteral("cancelled"));
    }
    co_return next;
}

QCoro::Task<void> deleteEach(SecureStorage *storage) {
    for (const char *key : MeetingImportCredentialStore::kKeys) {
        try {
            // Two items at two seconds each can use up the four seconds of kTotalLimit, which also
            // covers the wait for earlier work in the queue.
            QCoro::Task<void> removing =
                withTimeout(storageOr(storage).remove(QString::fromLatin1(key)), MeetingImportCredentialStore::kDeleteLimit);
            co_await std::move(removing);
        } catch (...) {
            logger().w(QStringLiteral("Meeting import credentials: delete_failed"));
        }
    }
}

}  // namespace

// The e-mail is replaced even by an empty optional, which clears it; a caller that wants to keep
// it must pass the old one.
MeetingImportCredential MeetingImportCredential::updated(std::optional<QString> email, std::optional<VendorTokens> newTokens,
                                                         bool needsReconnect) const {
    MeetingImportCredential copy = *this;
    copy.accountEmail = std::move(email);
    if (newTokens) copy.tokens = std::move(*newTokens);
    // Or-ed, so passing false does not clear a flag that is already set.
    copy.reconnectNeeded = reconnectNeeded || needsReconnect;
    return copy;
}

namespace meeting_import_credential {

QString encode(const MeetingImportCredential &c) {
    Json o = Json::object();
    o["ownerUid"] = c.ownerUid.toStdString();
    o["accountEmail"] = textOrNull(c.accountEmail);
    if (c.reconnectNeeded) o["reconnectNeeded"] = true;
    o["clientId"] = c.tokens.clientId.toStdString();
    o["clientSecret"] = textOrNull(c.tokens.clientSecret);
    o["tokenEndpoint"] = c.tokens.tokenEndpoint.toString(QUrl::FullyEncoded).toStdString();
    o["revocationEndpoint"] =
        c.tokens.revocationEndpoint ? Json(c.tokens.revocationEndpoint->toString(QUrl::FullyEncoded).toStdString()) : Json();
    o["resource"] = textOrNull(c.tokens.resource);
    o["accessToken"] = c.tokens.accessToken.toStdString();
    o["expiresAt"] = timeText(c.tokens.expiresAt);
    o["refreshToken"] = textOrNull(c.tokens.refreshToken);
    o["refreshExpiresAt"] = c.tokens.refreshExpiresAt ? timeText(*c.tokens.refreshExpiresAt) : Json();
    return QString::fromStdString(o.dump());
}

MeetingImportCredential decode(const QString &text) {
    const std::optional<Json> parsed = JsonVariant::parseText(text.toUtf8());
    if (!parsed || !parsed->is_object()) invalidField();
    const Json &o = *parsed;
    MeetingImportCredential c;
    c.ownerUid = requiredText(o, "ownerUid");
    c.tokens.clientId = requiredText(o, "clientId");
    c.tokens.accessToken = requiredText(o, "accessToken");
    c.tokens.tokenEndpoint = endpointOf(requiredText(o, "tokenEndpoint"));
    if (const std::optional<QString> revocation = optionalText(o, "revocationEndpoint")) c.tokens.revocationEndpoint = endpointOf(*revocation);
    c.accountEmail = optionalText(o, "accountEmail");
    c.tokens.clientSecret = optionalText(o, "clientSecret");
    c.tokens.resource = optionalText(o, "resource");
    c.tokens.refreshToken = optionalText(o, "refreshToken");
    const auto flag = o.find("reconnectNeeded");
    if (flag != o.end() && !flag->is_null()) {
        if (!flag->is_boolean()) invalidField();
        c.reconnectNeeded = flag->get<bool>();
    }
    const auto expires = o.find("expiresAt");
    // The expiry is required, unlike refreshExpiresAt, whose absence leaves the field unset.
    if (expires == o.end()) invalidField();
    c.tokens.expiresAt = timeOf(*expires);
    const auto refreshExpires = o.find("refreshExpiresAt");
    if (refreshExpires != o.end() && !refreshExpires->is_null()) c.tokens.refreshExpiresAt = timeOf(*refreshExpires);
    return c;
}

}  // namespace meeting_import_credential

MeetingImportCredentialStore::MeetingImportCredentialStore(SecureStorage *storage) : storage_(storage) {}

// Must give the same strings as kKeys, which deleteEach() walks: a source whose key is not listed
// there would keep its credential after a sign-out.
QString MeetingImportCredentialStore::keyOf(MeetingSource source) { return QStringLiteral("meeting_import_credential_") + meeting_source::name(source); }

QCoro::Task<std::optional<MeetingImportCredential>> MeetingImportCredentialStore::read(MeetingSource source, QString uid) {
    // Copied so that the queued lambda does not refer to this store, which may be gone when its
    // turn comes.
    SecureStorage *storage = storage_;
    QString key = keyOf(source);
    QCoro::Task<std::optional<MeetingImportCredential>> reading =
        serialized<std::optional<MeetingImportCredential>>([storage, key, uid] { return readOwned(storage, key, uid); });
    co_return co_await std::move(reading);
}

QCoro::Task<std::optional<MeetingImportCredential>> MeetingImportCredentialStore::updateForConnection(MeetingSource source, Currency isCurrent,
                                                                                                      QString uid, Mutation mutation) {
    SecureStorage *storage = storage_;
    QString key = keyOf(source);
    QCoro::Task<std::optional<MeetingImportCredential>> updating = serialized<std::optional<MeetingImportCredential>>(
        [storage, key, isCurrent, uid, mutation] { return update(storage, key, isCurrent, uid, mutation); });
    co_return co_await std::move(updating);
}

qint64 MeetingImportCredentialStore::signOutGeneration() { return g_signOutGeneration; }

QCoro::Task<void> MeetingImportCredentialStore::deleteAllForSignOut(SecureStorage *storage) {
    // Comes before the first co_await, and a QCoro task starts running when called, so the new
    // value is visible as soon as the call returns.
    ++g_signOutGeneration;
    try {
        QCoro::Task<void> deleting = withTimeout(serialized<void>([storage] { return deleteEach(storage); }), kTotalLimit);
        co_await std::move(deleting);
    } catch (...) {
        logger().w(QStringLiteral("Meeting import credentials: delete_timeout"));
    }
}
