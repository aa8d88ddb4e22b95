/*
 * Sign-in changes and the regional database becoming ready both lead to one load, which fills a
 * per-type cache that lookups read synchronously. The load may come too early, before the database
 * is open; it then leaves the state unloaded so that the readiness call can try again. Recording a
 * use writes to the cloud first and touches the cache only after that succeeds. Both coroutines
 * note the generation and user before suspending and compare them afterwards, so a late result
 * never lands in another user's cache.
 */
#include "features/meeting_types/prompt_usage_service.h"

#include "runtime/logger.h"
#include "runtime/task_helpers.h"

#include <firebase/firestore.h>

#include <QPointer>

#include <stdexcept>

namespace {

const QString kTag = QStringLiteral("PromptUsageService: ");

QString documentPath(const QString &uid) { return QStringLiteral("users/%1/settings/prompt_usage").arg(uid); }

}  // namespace

PromptUsageService::PromptUsageService(std::shared_ptr<Account> account, QObject *parent)
    : QObject(parent), account_(std::move(account)) {
    // Checks the member, since the parameter is already null after the move.
    if (!account_) throw std::invalid_argument("PromptUsageService needs its account");
}

PromptUsageService::~PromptUsageService() { disconnect(authSubscription_); }

void PromptUsageService::onInit() {
    authSubscription_ = account_->watchAuth(this, [this] { authChanged(); });
}

void PromptUsageService::onClose() { disconnect(authSubscription_); }

void PromptUsageService::authChanged() {
    const QString uid = account_->currentUid();
    if (uid.isEmpty()) {
        clearCache();
        return;
    }
    // A repeated notification for the user already loaded keeps the cache and its locally counted
    // uses.
    if (loadedUid_ == uid) return;
    // Must come before the load: it removes the previous user's counts at once, and the load has
    // to capture the generation this call sets, or its own result would be dropped.
    clearCache();
    fireAndForget(loadUsageData(), kTag + QStringLiteral("loading failed"), FailureLogLevel::Warning);
}

void PromptUsageService::onRegionalServiceReady() {
    const QString uid = account_->currentUid();
    if (uid.isEmpty() || (loaded_ && loadedUid_ == uid)) return;
    logger().i(QStringLiteral("PromptUsageService: regional service ready, loading usage data"));
    fireAndForget(loadUsageData(), kTag + QStringLiteral("loading failed"), FailureLogLevel::Warning);
}

void PromptUsageService::clearCache() {
    cache_.clear();
    loaded_ = false;
    loadedUid_.reset();
    // Invalidates work in flight: a load started at generation 3 finds 4 when it resumes and
    // discards its result, even if the same user has signed in again, which comparing user ids
    // alone would not notice.
    ++generation_;
}

PromptUsageMap PromptUsageService::getUsageForType(const QString &sessionTypeId) const {
    // An unknown type yields an empty map and adds nothing to the cache.
    return cache_.value(sessionTypeId);
}

QCoro::Task<void> PromptUsageService::loadUsageData() {
    const QString uid = account_->currentUid();
    if (uid.isEmpty()) {
        // The loaded user stays unset here, so a later sign-in still loads.
        loaded_ = true;
        co_return;
    }
    if (loaded_ && loadedUid_ == uid) co_return;
    firebase::Firestore *db = account_->regionalDatabase(uid);
    if (!db) {
        logger().i(QStringLiteral("PromptUsageService: deferring load — regional service not ready for ") + uid);
        co_return;
    }
    QPointer<PromptUsageService> self(this);
    const quint64 generation = generation_;
    QMap<QString, PromptUsageMap> read;
    bool found = false;
    try {
        QCoro::Task<firebase::DocumentSnapshot> reading = db->doc(documentPath(uid)).get();
        const firebase::DocumentSnapshot snapshot = co_await std::move(reading);
        if (snapshot.exists()) {
            found = true;
            for (const auto &[typeId, typeValue] : snapshot.data()) {
                if (!typeValue.isMap()) continue;
                PromptUsageMap &entries = read[typeId];
                for (const auto &[key, entryValue] : typeValue.map()) {
                    if (!entryValue.isMap()) continue;
                    // Caught per entry, so one undecodable entry costs only itself and not the
                    // rest of the document.
                    try {
                        entries.insert(key, UsageEntry::fromMap(entryValue.map()));
                    } catch (const UsageEntryDecodeError &e) {
                        logger().w(kTag + QStringLiteral("skipping usage entry %1 of %2: %3")
                                              .arg(key, typeId, QString::fromUtf8(e.what())));
                    }
                }
            }
        }
    } catch (const std::exception &e) {
        // The pointer is tested first because the generation is a member, unreadable once the
        // service is destroyed during the wait.
        if (self && generation == generation_) logger().e(QStringLiteral("Failed to load prompt usage data"), LogError(e));
    }
    // A result for an account that is no longer signed in is dropped.
    if (!self || generation != generation_ || account_->currentUid() != uid) co_return;
    // A load that overlapped another for the same account: the first result stands, with the uses
    // counted since.
    if (loaded_ && loadedUid_ == uid) co_return;
    // With no document the cache stays as it is, keeping uses recorded while the read ran.
    if (found) cache_ = std::move(read);
    loaded_ = true;
    loadedUid_ = uid;
}

QCoro::Task<void> PromptUsageService::recordUsage(QString sessionTypeId, QString promptKey) {
    const QString uid = account_->currentUid();
    if (uid.isEmpty()) co_return;
    QPointer<PromptUsageService> self(this);
    const quint64 generation = generation_;
    try {
        firebase::Firestore *db = account_->regionalDatabase(uid);
        // Thrown inside the try, so a database that is not open ends like a refused write: logged,
        // not counted, and the caller's task completes normally.
        if (!db) throw std::runtime_error("the account's regional database is not open");
        // Only this one entry is written, as two transforms of the merge (the key holds ":" and goes
        // on the wire as a quoted segment). The merge's mask is left to the data, which holds no plain
        // value: a mask naming the entry itself would replace it before the increment, so the count
        // would restart at 1 with every use.
        const firebase::Map entry{{QStringLiteral("count"), firebase::FieldValue::increment(qint64(1))},
                                  {QStringLiteral("lastUsed"), firebase::FieldValue::serverTimestamp()}};
        const firebase::Map data{{sessionTypeId, firebase::Value(firebase::Map{{promptKey, firebase::Value(entry)}})}};
        const firebase::SetOptions options = firebase::SetOptions::mergeAll();
        QCoro::Task<void> writing = db->doc(documentPath(uid)).set(data, options);
        co_await std::move(writing);
    } catch (const std::exception &e) {
        logger().e(QStringLiteral("Failed to record prompt usage"), LogError(e));
        co_return;
    }
    if (!self || generation != generation_ || account_->currentUid() != uid) co_return;
    // Creates the type and the entry on first use; a cached count of 4 becomes 5, matching the
    // increment just written. The time is the local clock's, so it can differ from the server's
    // stamp until the next load.
    UsageEntry &cached = cache_[sessionTypeId][promptKey];
    cached.count += 1;
    cached.lastUsed = firebase::Timestamp::now();
}
