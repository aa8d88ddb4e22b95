// The user repository's cloud reads and writes (its observable part is in user_repository.h).
#include "features/accounts/user_repository.h"

#include "runtime/task_helpers.h"
#include "runtime/logger.h"

namespace {

// Bounds the read of the data-protection record alone; the write of that record is awaited without
// a limit.
constexpr auto kDataProtectionLimit = std::chrono::seconds(5);

QString userPath(const QString &uid) { return QStringLiteral("users/") + uid; }
QString dataProtectionPath(const QString &uid) { return userPath(uid) + QStringLiteral("/settings/data_protection"); }

// Guards detection and its write: a region that is known while sign-in to the database is still
// incomplete answers false.
bool regionalReady(AccountDatabase &database) { return database.regionalRegion().has_value() && database.isAuthComplete(); }

}  // namespace

QCoro::Task<firebase::DocumentSnapshot> UserRepository::getUserDocument(QString uid) {
    firebase::DocumentReference ref = database_->database().doc(userPath(uid));
    co_return co_await ref.get();
}

// The merge leaves stored fields that `data` does not name untouched. Unlike updateUserDocument,
// whose update fails when the document does not exist, this write creates it.
QCoro::Task<void> UserRepository::addUserDocument(QString uid, firebase::Map data) {
    firebase::DocumentReference ref = database_->database().doc(userPath(uid));
    firebase::SetOptions options;
    options.merge = true;
    co_await ref.set(std::move(data), options);
}

QCoro::Task<void> UserRepository::updateUserDocument(QString uid, firebase::Map fields) {
    // A language stored through here replaces the account's cached one, so readers of the cache
    // (the speech clients, the screens) follow a choice made on any screen.
    const firebase::Value meeting = fields.value(QStringLiteral("preferredMeetingLanguage"));
    // Both languages are taken out before `fields` is moved into the update; afterwards the map
    // could no longer be relied on.
    const firebase::Value interface = fields.value(QStringLiteral("preferredLanguage"));
    firebase::DocumentReference ref = database_->database().doc(userPath(uid));
    QPointer<UserRepository> self(this);
    QCoro::Task<void> write = ref.update(std::move(fields));
    co_await std::move(write);
    // During the write the repository may have been destroyed or another account may have signed
    // in; the caches then must not take this account's languages.
    if (!self || uid != signedInUid()) co_return;
    if (meeting.isString()) {
        self->meetingLanguageCache_ = meeting.toString();
        // Makes a meeting-language read still in flight drop its result, which may predate this
        // write.
        ++self->readGeneration_;
    }
    // Sets the cache alone. updateUserLanguage changes the shown language as well, through
    // cacheInterfaceLanguage, once this write has returned.
    if (interface.isString()) self->languageCache_ = interface.toString();
}

// A time-out throws, so nullopt means that the read was answered and there is no record.
// getDataProtectionRegion relies on that difference: after nullopt it may write, after an
// exception it must not.
QCoro::Task<std::optional<UserDataProtection>> UserRepository::readDataProtectionDocument(QString uid) {
    firebase::DocumentReference ref = database_->database().doc(dataProtectionPath(uid));
    QCoro::Task<firebase::DocumentSnapshot> read = withTimeout(ref.get(), kDataProtectionLimit);
    const firebase::DocumentSnapshot snapshot = co_await std::move(read);
    if (!snapshot.exists()) co_return std::nullopt;
    co_return UserDataProtection::fromFirestore(snapshot.data());
}

// Replaces just the region of the default record. Being static and given the database, it still
// works for a caller whose repository was destroyed during a wait.
UserDataProtection UserRepository::regionAwareDefault(AccountDatabase &database) {
    UserDataProtection protection = UserDataProtection::defaultInstance();
    try {
        if (const auto region = database.regionalRegion()) protection.region = *region;
    } catch (const std::exception &) {
        // No region to follow: the EU default stands.
    }
    return protection;
}

QCoro::Task<UserDataProtection> UserRepository::getDataProtectionRegion(QString uid) {
    // A copy: co_return of a non-const lvalue moves from it, which would empty the cache.
    if (dataProtection_ && dataProtectionUid_ == uid) co_return UserDataProtection(*dataProtection_);
    QPointer<UserRepository> self(this);
    // Kept here: the default is answered even when the repository went during the read.
    const std::shared_ptr<AccountDatabase> database = database_;
    std::optional<UserDataProtection> stored;
    try {
        stored = co_await readDataProtectionDocument(uid);
    } catch (const std::exception &e) {
        // An unread record may well exist: answer a default for now and write nothing over it.
        logger().e("[UserRepository] Failed to read data protection region", e);
        co_return regionAwareDefault(*database);
    }
    // From here on members are used, so a repository that went during the read has to leave first,
    // with the help of the local `database`.
    if (!self) co_return regionAwareDefault(*database);
    if (stored) {
        dataProtection_ = stored;
        // The uid is kept beside the record because cachedDataProtectionRegion and the check at
        // the top answer for a matching account only.
        dataProtectionUid_ = uid;
        dataProtectionMissingUid_.clear();
        co_return *stored;
    }
    if (!regionalReady(*database_)) {
        logger().w("[UserRepository] Data protection doc missing for " + uid +
                   " but regional service not ready — returning safe EU default without persisting");
        // Nothing is cached on this path, so a later call reads again and can detect once the
        // database is open.
        co_return UserDataProtection::defaultInstance();
    }
    logger().i("[UserRepository] No data protection region stored for " + uid + ", detecting locally");
    co_return co_await detectAndPersist(uid);
}

// Detection and the first write share one try block: if either throws, the fallback below is
// stored and answered instead. The fallback is handled after the block because C++ allows no
// co_await inside a catch handler.
QCoro::Task<UserDataProtection> UserRepository::detectAndPersist(QString uid) {
    QPointer<UserRepository> self(this);
    const std::shared_ptr<AccountDatabase> database = database_;
    const std::shared_ptr<DataProtectionDetection> detection = detection_;
    try {
        const DataProtectionDetectionResult detected = co_await detection->detectRegion();
        UserDataProtection protection = detected.toProtection();
        // A first record carries the same instant as its setting and its last change, with no
        // modifications counted.
        protection.setAt = protection.lastModifiedAt = firebase::Timestamp::now();
        protection.modificationCount = 0;
        // Without the repository the detected region is still answered, but not stored.
        if (!self) co_return protection;
        co_await setDataProtectionRegion(uid, protection);
        co_return protection;
    } catch (const std::exception &e) {
        logger().e("[UserRepository] Failed to detect data protection region", e);
    }
    const UserDataProtection fallback = regionAwareDefault(*database);
    if (!self) co_return fallback;
    try {
        co_await setDataProtectionRegion(uid, fallback);
    } catch (const std::exception &e) {
        // The caller gets the fallback even if it could not be stored. As setDataProtectionRegion
        // caches after a successful write, a later call then starts again from the read.
        logger().e("[UserRepository] Failed to persist fallback data protection region", e);
    }
    co_return fallback;
}

QCoro::Task<void> UserRepository::setDataProtectionRegion(QString uid, UserDataProtection protection) {
    QPointer<UserRepository> self(this);
    try {
        firebase::DocumentReference ref = database_->database().doc(dataProtectionPath(uid));
        firebase::SetOptions options;
        options.merge = true;
        QCoro::Task<void> write = ref.set(protection.toFirestore(), options);
        co_await std::move(write);
        if (!self) co_return;
        // The record and its uid are in place before the signal goes out, so a slot that asks
        // cachedDataProtectionRegion already sees the new region.
        dataProtection_ = protection;
        dataProtectionUid_ = uid;
        dataProtectionMissingUid_.clear();
        emit dataProtectionRegionSaved(protection.region);
    } catch (const std::exception &e) {
        logger().e("[UserRepository] Failed to set data protection region for " + uid, e);
        // Passed on after logging: detectAndPersist needs the exception to turn to its fallback.
        throw;
    }
}

QCoro::Task<bool> UserRepository::updateDataProtectionRegion(QString uid, DataProtectionRegion region) {
    QPointer<UserRepository> self(this);
    const UserDataProtection current = co_await getDataProtectionRegion(uid);
    if (!self) co_return false;
    // Choosing the region already in force is skipped only if a person had chosen it before. If EU
    // was merely detected and the user now picks EU, the record is still written.
    if (region == current.region && (current.source == DataProtectionSource::UserSelected ||
                                     current.source == DataProtectionSource::OnboardingSelected))
        co_return false;
    // Dropped before the write, so that after a failure getDataProtectionRegion reads the stored
    // record again instead of answering from memory.
    dataProtection_.reset();
    QCoro::Task<void> write = setDataProtectionRegion(uid, current.copyWithRegion(region));
    co_await std::move(write);
    co_return true;
}
