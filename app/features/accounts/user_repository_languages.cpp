// The user repository's profile read with its cache fallback and the account's two languages: the
// interface language ("preferredLanguage") and the spoken language of the meetings
// ("preferredMeetingLanguage"), kept in memory for the account until the next reset.
#include "features/accounts/user_repository.h"

#include "runtime/shared_task.h"
#include "runtime/task_helpers.h"
#include "runtime/logger.h"

#include <firebase/auth.h>
#include <firebase/errors.h>
#include <firebase/firebase_app.h>

#include <QPointer>

namespace {

// How long getUser waits for the server before it turns to the locally cached copy.
constexpr auto kUserReadLimit = std::chrono::seconds(15);
// After this wait getUserLanguage turns to the cached copy, while tryReadUserMeetingLanguage,
// which has tried that copy first, answers none.
constexpr auto kLanguageReadLimit = std::chrono::seconds(5);

const QString kEnglish = QStringLiteral("en");

void info(const QString &m) { logger().i("[UserRepository] " + m); }
void warn(const QString &m) { logger().w("[UserRepository] " + m); }

firebase::DocumentReference userDoc(AccountDatabase &database, const QString &uid) { return database.database().doc(QStringLiteral("users/") + uid); }

// The regional database is open for exactly this account.
bool regionReadyFor(AccountDatabase &database, const QString &uid) { return database.regionalUid() == uid; }

// A missing document, a missing field, a value that is no string and an empty string all give
// "en". A bare "pt" becomes "pt-BR", while "pt-PT" passes unchanged.
QString interfaceLanguageOf(const firebase::DocumentSnapshot &snapshot) {
    const firebase::Value value = snapshot.exists() ? snapshot.data().value(QStringLiteral("preferredLanguage")) : firebase::Value();
    QString code = value.isString() && !value.toString().isEmpty() ? value.toString() : kEnglish;
    if (code == QLatin1String("pt")) code = QStringLiteral("pt-BR");
    return code;
}

// Falls back to "en" in the same cases as interfaceLanguageOf but maps no codes: a stored "pt"
// stays "pt".
QString meetingLanguageOf(const firebase::DocumentSnapshot &snapshot) {
    const firebase::Value value = snapshot.exists() ? snapshot.data().value(QStringLiteral("preferredMeetingLanguage")) : firebase::Value();
    return value.isString() && !value.toString().isEmpty() ? value.toString() : kEnglish;
}

}  // namespace

// Asks Firebase on each call instead of remembering the account, so a check made after an await
// sees an account switch. Without an app the answer is empty, which the callers treat as signed
// out.
QString UserRepository::signedInUid() {
    firebase::FirebaseApp *app = firebase::FirebaseApp::instance();
    return app ? app->auth().currentUid() : QString();
}

QCoro::Task<firebase::DocumentSnapshot> UserRepository::getUser(QString uid) {
    info("Attempting to get user document for: " + uid);
    firebase::DocumentReference ref = userDoc(*database_, uid);
    // Carries the server's error past the handlers. C++ allows no co_await inside a catch block,
    // so the cache read has to follow them, and if it brings nothing either, this is the error the
    // caller gets.
    std::exception_ptr first;
    try {
        // Source::Server keeps Firestore from quietly answering with its local copy; whether that
        // copy may be used is decided below.
        QCoro::Task<firebase::DocumentSnapshot> read = withTimeout(ref.get(firebase::Source::Server), kUserReadLimit);
        firebase::DocumentSnapshot snapshot = co_await std::move(read);
        info(QStringLiteral("User document retrieved successfully"));
        co_return snapshot;
    } catch (const TimeoutError &) {
        first = std::current_exception();
    } catch (const firebase::FirebaseException &e) {
        // Codes other than the two refusals, such as "unavailable", fall through to the cache
        // read.
        first = std::current_exception();
        // A refusal stands: the cached copy may belong to what this account may no longer read.
        if (e.code() == QLatin1String("permission-denied") || e.code() == QLatin1String("unauthenticated")) {
            logger().e("[UserRepository] Failed to get user document: " + exceptionText(first));
            std::rethrow_exception(first);
        }
    } catch (const std::exception &) {
        // Whatever is neither a time-out nor a Firebase error is passed on without trying the
        // cache. This handler stands last so that the two specific ones are matched first.
        first = std::current_exception();
        logger().e("[UserRepository] Failed to get user document: " + exceptionText(first));
        std::rethrow_exception(first);
    }
    std::optional<firebase::DocumentSnapshot> cached;
    try {
        QCoro::Task<firebase::DocumentSnapshot> read = ref.get(firebase::Source::Cache);
        cached = co_await std::move(read);
    } catch (const std::exception &e) {
        warn(QStringLiteral("User document cache read failed"));
    }
    // A cached snapshot that knows of no document is not taken as an answer; the caller then gets
    // the server's error rather than an apparently missing user.
    if (cached && cached->exists()) co_return *cached;
    logger().e("[UserRepository] Failed to get user document: " + exceptionText(first));
    std::rethrow_exception(first);
}

QCoro::Task<QString> UserRepository::getUserLanguage(QString uid) {
    // The cache holds no uid and is answered whatever `uid` is passed, so resetUserData has to run
    // before another account reads its language.
    if (languageCache_) {
        const QString cached = *languageCache_;
        co_return cached;
    }
    if (signedInUid().isEmpty()) {
        warn(QStringLiteral("Attempted to perform authenticated operation while not logged in"));
        co_return kEnglish;
    }
    if (!regionReadyFor(*database_, uid)) {
        info("UserRepository: language read deferred — regional service not ready for " + uid);
        // Answered but not cached, so a later call reads the real preference once the database is
        // open for this account.
        co_return kEnglish;
    }
    QPointer<UserRepository> self(this);
    // Made before the first await: the cache read further down may run after the repository is
    // gone, when members can no longer be touched.
    firebase::DocumentReference ref = userDoc(*database_, uid);
    std::optional<firebase::DocumentSnapshot> snapshot;
    try {
        QCoro::Task<firebase::DocumentSnapshot> read = withTimeout(ref.get(firebase::Source::Server), kLanguageReadLimit);
        snapshot = co_await std::move(read);
    } catch (const std::exception &e) {
        logger().e(QStringLiteral("[UserRepository] Server read failed, trying cache"), e);
    }
    // Reached without a snapshot only if the server read failed. A server answer saying that there
    // is no document skips this block, and its "en" is cached like a stored language.
    if (!snapshot) {
        try {
            QCoro::Task<firebase::DocumentSnapshot> read = ref.get(firebase::Source::Cache);
            snapshot = co_await std::move(read);
        } catch (const std::exception &e) {
            logger().e(QStringLiteral("[UserRepository] Cache read also failed"), e);
        }
        // Neither source gave a document, so "en" is a stopgap: it is left out of the cache and
        // the next call asks the server again.
        if (!snapshot || !snapshot->exists()) co_return kEnglish;
    }
    const QString language = interfaceLanguageOf(*snapshot);
    // Also updates the shown language, which emits currentLanguageChanged if the code differs. The
    // caller gets the language even when the repository is gone.
    if (self) self->cacheInterfaceLanguage(language);
    co_return language;
}

QCoro::Task<QString> UserRepository::getCurrentUserLanguage() {
    const QString uid = signedInUid();
    if (uid.isEmpty()) {
        warn(QStringLiteral("Attempted to get language for non-logged in user"));
        co_return kEnglish;
    }
    QCoro::Task<QString> reading = getUserLanguage(uid);
    co_return co_await std::move(reading);
}

QCoro::Task<void> UserRepository::updateUserLanguage(QString uid, QString language) {
    QPointer<UserRepository> self(this);
    try {
        firebase::Map fields;
        fields.set(QStringLiteral("preferredLanguage"), firebase::Value(language));
        QCoro::Task<void> write = updateUserDocument(uid, std::move(fields));
        co_await std::move(write);
    } catch (const std::exception &e) {
        logger().e(QStringLiteral("[UserRepository] Failed to update user language"), e);
        // The cause goes to the log, and the caller sees one fixed message whatever went wrong.
        throw std::runtime_error("Failed to update language preference");
    }
    // Runs only after a successful write. updateUserDocument has at most filled the cache; this
    // call also changes the shown language and notifies the screens.
    if (self) self->cacheInterfaceLanguage(language);
}

QCoro::Task<bool> UserRepository::hasLanguagePreference(QString uid) {
    try {
        QCoro::Task<firebase::DocumentSnapshot> read = getUserDocument(uid);
        const firebase::DocumentSnapshot snapshot = co_await std::move(read);
        // Thrown to join the failure path below, so a missing document is logged and answers false
        // like a failed read. False therefore means "not set or not known".
        if (!snapshot.exists()) throw std::runtime_error("no user document");
        // Tests that the field is present, not what it holds: a stored empty string answers true,
        // although interfaceLanguageOf reads it as "en".
        co_return snapshot.data().find(QStringLiteral("preferredLanguage")) != nullptr;
    } catch (const std::exception &e) {
        logger().e(QStringLiteral("[UserRepository] Failed to check language preference"), e);
    }
    co_return false;
}

QCoro::Task<bool> UserRepository::hasCurrentUserLanguagePreference() {
    const QString uid = signedInUid();
    if (uid.isEmpty()) {
        warn(QStringLiteral("Attempted to check language preference for non-logged in user"));
        co_return false;
    }
    QCoro::Task<bool> checking = hasLanguagePreference(uid);
    co_return co_await std::move(checking);
}

QCoro::Task<std::optional<QString>> UserRepository::tryReadUserMeetingLanguage(QString uid) {
    if (meetingLanguageCache_) {
        const std::optional<QString> cached = meetingLanguageCache_;
        co_return cached;
    }
    // Remembered before the read so that a change during it can be noticed. If a read starts at 4
    // and updateUserMeetingLanguage raises the counter to 5, the read finds 4 unequal to 5,
    // answers none and leaves the chosen language in the cache.
    const quint64 generation = readGeneration_;
    if (!regionReadyFor(*database_, uid)) {
        info("UserRepository: meeting language read deferred — regional service not ready for " + uid);
        co_return std::nullopt;
    }
    QPointer<UserRepository> self(this);
    try {
        firebase::DocumentReference ref = userDoc(*database_, uid);
        std::optional<firebase::DocumentSnapshot> snapshot;
        // The reverse order of getUserLanguage: the local copy comes first, and the server is
        // asked only if that read throws. The inner try keeps such a miss from ending in the outer
        // handler.
        try {
            QCoro::Task<firebase::DocumentSnapshot> read = ref.get(firebase::Source::Cache);
            snapshot = co_await std::move(read);
        } catch (const std::exception &) {
            // Not cached on this device yet: ask the server.
        }
        if (!snapshot) {
            QCoro::Task<firebase::DocumentSnapshot> read = withTimeout(ref.get(firebase::Source::Server), kLanguageReadLimit);
            snapshot = co_await std::move(read);
        }
        const QString language = meetingLanguageOf(*snapshot);
        // A read that outlived a reset or an account switch belongs to the previous account.
        if (!self || self->readGeneration_ != generation || signedInUid() != uid) co_return std::nullopt;
        self->meetingLanguageCache_ = language;
        co_return language;
    } catch (const std::exception &e) {
        logger().e(QStringLiteral("[UserRepository] Failed to get user meeting language"), e);
    }
    co_return std::nullopt;
}

QCoro::Task<QString> UserRepository::getUserMeetingLanguage(QString uid) {
    QCoro::Task<std::optional<QString>> reading = tryReadUserMeetingLanguage(uid);
    const std::optional<QString> language = co_await std::move(reading);
    // The "en" given for none is not cached, so the next call tries to read again. A caller that
    // must tell an unread language from English uses tryGetCurrentUserMeetingLanguage.
    co_return language.value_or(kEnglish);
}

QCoro::Task<QString> UserRepository::getCurrentUserMeetingLanguage() {
    const QString uid = signedInUid();
    if (uid.isEmpty()) {
        warn(QStringLiteral("Attempted to get meeting language for non-logged in user"));
        co_return kEnglish;
    }
    QCoro::Task<QString> reading = getUserMeetingLanguage(uid);
    co_return co_await std::move(reading);
}

QCoro::Task<std::optional<QString>> UserRepository::tryGetCurrentUserMeetingLanguage() {
    const QString uid = signedInUid();
    if (uid.isEmpty()) co_return std::nullopt;
    QCoro::Task<std::optional<QString>> reading = tryReadUserMeetingLanguage(uid);
    co_return co_await std::move(reading);
}

QCoro::Task<void> UserRepository::updateUserMeetingLanguage(QString uid, QString language) {
    // signedInUid is empty when nobody is signed in, so without the first test an empty `uid`
    // would match and fill the cache.
    if (!uid.isEmpty() && uid == signedInUid()) meetingLanguageCache_ = language;
    // A read still running started before this choice: it must not cache the old value over it.
    ++readGeneration_;
    try {
        firebase::Map fields;
        fields.set(QStringLiteral("preferredMeetingLanguage"), firebase::Value(language));
        // For the signed-in account a successful update sets the cache again and raises the
        // generation a second time, which also drops a read begun while the write was running.
        QCoro::Task<void> write = updateUserDocument(uid, std::move(fields));
        co_await std::move(write);
    } catch (const std::exception &e) {
        logger().e(QStringLiteral("[UserRepository] Failed to update user meeting language"), e);
        throw std::runtime_error("Failed to update meeting language preference");
    }
}
