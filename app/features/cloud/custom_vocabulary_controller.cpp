/*
 * Keeps one account's vocabulary in memory, exposes it through properties and writes a change back
 * as a whole record. loadFromStore sets currentUserId_, migrates old preferences, reads the record
 * and then subscribes to the store, where a matching change leads to another reload. A change
 * notes the signed-in account, waits for hydration, shows the new value and calls save, which
 * rejects it if the account has switched and ends in a reload. Since the object or the account may
 * change during an await, QPointer self and currentUserId_ guard what follows. resetUserData
 * clears currentUserId_, which stops reloads still running for the old account.
 */
#include "features/cloud/custom_vocabulary_controller.h"

#include "features/cloud/cloud_sync_controller.h"
#include "runtime/preferences_store.h"
#include "runtime/signal_wait.h"
#include "runtime/task_helpers.h"
#include "features/cloud/personalization_store.h"
#include "features/cloud/regional_firestore_service.h"
#include "runtime/logger.h"

#include <firebase/auth.h>
#include <firebase/firebase_app.h>

#include <QRegularExpression>


#include <algorithm>
#include <set>

using Json = nlohmann::ordered_json;

namespace {

const QString kLegacyTermsKey = QStringLiteral("custom_vocabulary_terms");
const QString kLegacyEnabledKey = QStringLiteral("custom_vocabulary_enabled");
const QString kRecordId = QStringLiteral("vocabulary");

class AccountChanged : public std::runtime_error {
public:
    AccountChanged() : std::runtime_error("Account changed") {}
};

class NoAuthenticatedUser : public std::runtime_error {
public:
    NoAuthenticatedUser() : std::runtime_error("No authenticated user") {}
};

}  // namespace

QString normalizeVocabularyTerm(const QString &text) { return text.trimmed(); }

std::optional<QString> validateVocabularyTerm(const QString &term, const QStringList &existingTerms) {
    static const QRegularExpression kInvalid(QStringLiteral("[<>{}\\[\\]\\\\|`~]"));
    const QString t = normalizeVocabularyTerm(term);
    if (t.isEmpty()) return QStringLiteral("Term cannot be empty");
    // Lengths count UTF-16 units after trimming, so a lone emoji outside the basic plane has size
    // 2 and passes.
    if (t.size() < 2) return QStringLiteral("Term must be at least 2 characters");
    if (t.size() > 50) return QStringLiteral("Term cannot exceed 50 characters");
    if (kInvalid.match(t).hasMatch()) return QStringLiteral("Term contains invalid characters");
    const QString lower = t.toLower();
    for (const QString &existing : existingTerms)
        if (existing.toLower() == lower) return QStringLiteral("Term already exists");
    // Checked last, so a bad or repeated term gets its own message even when the list is full.
    if (existingTerms.size() >= CustomVocabularyController::kMaxTerms)
        return QStringLiteral("Maximum number of terms (100) reached");
    return std::nullopt;
}

QStringList parseVocabularyImportTerms(const QString &text) {
    static const QRegularExpression kSeparators(QStringLiteral("[,\\n]"));
    QStringList out;
    std::set<QString> seen;
    for (const QString &piece : text.split(kSeparators)) {
        const QString term = normalizeVocabularyTerm(piece);
        // Repeats are compared with case: "Qt, qt,Qt" gives Qt and qt, and addTerms then refuses
        // qt as existing. Trimming also takes the carriage return off lines that end in CR LF.
        if (term.isEmpty() || !seen.insert(term).second) continue;
        out << term;
    }
    return out;
}

CustomVocabularyController::CustomVocabularyController(PersonalizationStore *store, CloudSyncController *cloudSync, QObject *parent)
    : QObject(parent), store_(store), cloudSync_(cloudSync) {}
CustomVocabularyController::~CustomVocabularyController() { disconnect(subscription_); }

PersonalizationStore &CustomVocabularyController::store() {
    if (!store_) throw std::runtime_error("The personalization store is gone");
    return *store_;
}

QString CustomVocabularyController::signedInUid() {
    firebase::FirebaseApp *app = RegionalFirestoreService::app();
    return app ? app->auth().currentUid() : QString();
}

void CustomVocabularyController::setTerms(QStringList terms) {
    // Like the setters below, signals only on a real change, so a reload that finds the same
    // content does not notify the screen.
    if (terms_ == terms) return;
    terms_ = std::move(terms);
    emit termsChanged();
}
void CustomVocabularyController::setEnabledValue(bool enabled) {
    if (enabled_ == enabled) return;
    enabled_ = enabled;
    emit isVocabularyEnabledChanged();
}
void CustomVocabularyController::setLoading(bool loading) {
    if (loading_ == loading) return;
    loading_ = loading;
    emit isLoadingChanged();
}
void CustomVocabularyController::setError(QString error) {
    if (errorMessage_ == error) return;
    errorMessage_ = std::move(error);
    emit errorMessageChanged();
}
void CustomVocabularyController::setHydrated(bool hydrated) {
    if (hydrated_ == hydrated) return;
    hydrated_ = hydrated;
    emit isHydratedChanged();
}

void CustomVocabularyController::onInit() {
    const QString uid = signedInUid();
    if (!uid.isEmpty())
        fireAndForget(loadFromStore(uid), QStringLiteral("[CustomVocabulary] Loading failed"), FailureLogLevel::Warning);
}

void CustomVocabularyController::onClose() { disconnect(subscription_); }

QCoro::Task<void> CustomVocabularyController::loadFromStore(QString userId) {
    // The old subscription goes first, so that no change for the previous account is handled while
    // the new one loads.
    disconnect(subscription_);
    currentUserId_ = userId;
    setLoading(true);
    setHydrated(false);
    migratePreferences(userId);
    co_await reload(userId);
    // Another load or a reset may have taken over during the await; subscribing now would tie the
    // controller to an account it no longer shows.
    if (currentUserId_ != userId) co_return;
    subscription_ = connect(&store(), &PersonalizationStore::changed, this,
                            [this, userId](const QString &changedUid, PersonalizationKind kind) {
                                if (changedUid != userId || kind != PersonalizationKind::Vocabulary) return;
                                if (currentUserId_ != userId) return;
                                fireAndForget(reload(userId), QStringLiteral("[CustomVocabulary] Reload failed"),
                                              FailureLogLevel::Warning);
                            });
}

void CustomVocabularyController::migratePreferences(const QString &userId) {
    // A record already in the store wins, and the old preferences are left alone.
    if (store().readOne(userId, PersonalizationKind::Vocabulary, kRecordId)) return;
    auto &prefs = PreferencesStore::instance();
    const QStringList legacy = prefs.getStringList(kLegacyTermsKey).value_or(QStringList());
    const std::optional<bool> enabled = prefs.getBool(kLegacyEnabledKey);
    // Either value alone is enough to migrate: terms without a switch get enabled = true, and a
    // switch without terms is stored with an empty list.
    if (legacy.isEmpty() && !enabled.has_value()) return;
    Json terms = Json::array();
    for (const QString &t : legacy) terms.push_back(t.toStdString());
    const firebase::Timestamp now = firebase::Timestamp::now();
    store().put(userId, PersonalizationKind::Vocabulary, kRecordId,
                Json{{"terms", terms}, {"enabled", enabled.value_or(true)}, {"updatedAt", personalizationTimeText(now).toStdString()}},
                false, now);
    // Removed only after put returns; if it throws, the preferences remain for the next load to
    // migrate.
    prefs.remove(kLegacyTermsKey);
    prefs.remove(kLegacyEnabledKey);
}

QCoro::Task<void> CustomVocabularyController::reload(QString userId) {
    QPointer self(this);
    const std::optional<PersonalizationRecord> record = store().readOne(userId, PersonalizationKind::Vocabulary, kRecordId);
    if (currentUserId_ != userId) co_return;
    if (record && !record->deletedAt) {
        QStringList terms;
        // Stored content is read leniently: a terms value that is not an array counts as empty,
        // and entries that are not strings are skipped.
        if (const auto it = record->payload.find("terms"); it != record->payload.end() && it->is_array())
            for (const auto &t : *it)
                if (t.is_string()) terms << QString::fromStdString(t.get<std::string>());
        setTerms(terms);
        const auto enabled = record->payload.find("enabled");
        // On unless the record says false; a missing or non-boolean value counts as on.
        setEnabledValue(enabled == record->payload.end() || !enabled->is_boolean() || enabled->get<bool>());
    }
    const bool syncOn = co_await CloudSyncController::effectiveStateForHydration(cloudSync_);
    if (!self || currentUserId_ != userId) co_return;
    // With sync off the local record is complete by itself. With sync on and no pull recorded yet,
    // hydrated is false and loading stays true until a later reload finds the pull done. Turning
    // true wakes changes waiting in awaitHydrationIfSyncOn.
    const bool hydrated = !syncOn || store().isHydrated(userId, PersonalizationKind::Vocabulary);
    setHydrated(hydrated);
    setLoading(!hydrated);
}

// save writes the whole list, so a change made before the first pull could be written without the
// terms that pull brings. Returns without waiting for the signal when already hydrated or when
// sync is off.
QCoro::Task<void> CustomVocabularyController::awaitHydrationIfSyncOn() {
    QPointer self(this);
    if (hydrated_) co_return;
    const bool syncOn = co_await CloudSyncController::effectiveStateForHydration(cloudSync_);
    if (!self || hydrated_ || !syncOn) co_return;
    // The pointer is a parameter, not a capture: parameters are copied into the coroutine frame,
    // while captures stay in the lambda object. The loop rechecks the flag because the signal also
    // fires when it turns false.
    auto untilHydrated = [](QPointer<CustomVocabularyController> c) -> QCoro::Task<void> {
        while (c && !c->hydrated_) co_await signalOrDestroyed(c.data(), &CustomVocabularyController::isHydratedChanged);
    };
    try {
        QCoro::Task<void> wait = withTimeout(untilHydrated(self), std::chrono::milliseconds(kHydrationWaitMs));
        co_await std::move(wait);
    } catch (const TimeoutError &) {
        // The change goes ahead after the bound.
    }
}

// Writes terms_ and enabled_ as they stand, so callers set them first; the reload then brings the
// members in line with the store.
QCoro::Task<void> CustomVocabularyController::save(QString uid) {
    if (uid.isEmpty()) throw NoAuthenticatedUser();
    // The change belongs to the account it started for; another account must not receive it.
    if (signedInUid() != uid || currentUserId_ != uid) throw AccountChanged();
    Json terms = Json::array();
    for (const QString &t : terms_) terms.push_back(t.toStdString());
    const firebase::Timestamp now = firebase::Timestamp::now();
    store().put(uid, PersonalizationKind::Vocabulary, kRecordId,
                Json{{"terms", terms}, {"enabled", enabled_}, {"updatedAt", personalizationTimeText(now).toStdString()}});
    co_await reload(uid);
}

// After a failed save the screen shows what is stored again.
QCoro::Task<void> CustomVocabularyController::restoreStored(QString uid) {
    if (!currentUserId_) co_return;
    try {
        co_await reload(*currentUserId_);
    } catch (const std::exception &e) {
        // Logged and dropped, so that applyAndSave can still rethrow the failure of the save
        // itself.
        logger().w("[CustomVocabulary] Could not reload the stored vocabulary", e);
    }
    Q_UNUSED(uid);
}

// Shows the new list at once and saves it; when the save fails the stored list comes back and the
// failure goes on to the caller.
QCoro::Task<void> CustomVocabularyController::applyAndSave(QString uid, QStringList next) {
    QPointer self(this);
    // C++ forbids co_await in a catch handler, so the exception is kept and the stored list
    // restored afterwards.
    std::exception_ptr failure;
    try {
        if (currentUserId_ == uid) setTerms(next);
        co_await save(uid);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        if (self) co_await restoreStored(uid);
        std::rethrow_exception(failure);
    }
}

QCoro::Task<bool> CustomVocabularyController::addTerm(QString term) {
    QPointer self(this);
    if (auto error = validateVocabularyTerm(term, terms_)) {
        setError(*error);
        co_return false;
    }
    // Taken before the wait: if the account changes meanwhile, save finds a different uid and
    // throws, and the term does not reach the other account.
    const QString uid = signedInUid();
    co_await awaitHydrationIfSyncOn();
    if (!self) co_return false;
    bool failed = false;
    try {
        // Copied after the wait, so terms that arrived with the pull are kept.
        QStringList next = terms_;
        next << normalizeVocabularyTerm(term);
        if (currentUserId_ == uid) setTerms(next);
        co_await save(uid);
    } catch (const std::exception &e) {
        logger().e("[CustomVocabulary] Error adding vocabulary term", e);
        failed = true;
    }
    if (!self) co_return false;
    if (failed) {
        setError(QStringLiteral("Failed to add term"));
        co_await restoreStored(uid);
        co_return false;
    }
    setError(QString());
    co_return true;
}

QCoro::Task<QVariantMap> CustomVocabularyController::addTerms(QStringList given) {
    QPointer self(this);
    const QString uid = signedInUid();
    co_await awaitHydrationIfSyncOn();
    if (!self) co_return QVariantMap();
    QStringList added, failed, errors;
    QStringList next = terms_;
    for (const QString &term : given) {
        // Checked against the growing list, so repeats within the batch are caught too: for "Qt"
        // and "qt" the second lands in failed.
        if (auto error = validateVocabularyTerm(term, next)) {
            failed << term;
            errors << term + QStringLiteral(": ") + *error;
        } else {
            const QString t = normalizeVocabularyTerm(term);
            next << t;
            added << t;
        }
        // Terms after this point appear in neither list. With 98 stored and five valid ones given,
        // two are added, the size reaches 100 and the other three are not looked at.
        if (next.size() >= kMaxTerms) break;
    }
    if (!added.isEmpty()) {
        // Unlike addTerm, a failed save throws to the caller, after an attempt to restore the
        // stored list.
        QCoro::Task<void> saving = applyAndSave(uid, next);
        co_await std::move(saving);
    }
    co_return QVariantMap{{QStringLiteral("added"), added}, {QStringLiteral("failed"), failed}, {QStringLiteral("errors"), errors}};
}

QCoro::Task<bool> CustomVocabularyController::removeTerm(QString term) {
    QPointer self(this);
    const QString uid = signedInUid();
    co_await awaitHydrationIfSyncOn();
    if (!self) co_return false;
    QStringList next = terms_;
    // Exact match including case; an unknown term ends here without a save.
    if (!next.removeOne(term)) co_return false;
    QCoro::Task<void> saving = applyAndSave(uid, next);
    co_await std::move(saving);
    co_return true;
}

QCoro::Task<bool> CustomVocabularyController::clearAllTerms() {
    QPointer self(this);
    const QString uid = signedInUid();
    co_await awaitHydrationIfSyncOn();
    if (!self) co_return false;
    // Stores an empty list rather than deleting the record, so the enabled switch is kept.
    QCoro::Task<void> saving = applyAndSave(uid, QStringList());
    co_await std::move(saving);
    co_return true;
}

QCoro::Task<QVariantMap> CustomVocabularyController::importFromString(QString text) {
    if (text.trimmed().isEmpty())
        co_return QVariantMap{{QStringLiteral("success"), false}, {QStringLiteral("error"), QStringLiteral("Import text cannot be empty")}};
    const QStringList parsed = parseVocabularyImportTerms(text);
    if (parsed.isEmpty())
        co_return QVariantMap{{QStringLiteral("success"), false}, {QStringLiteral("error"), QStringLiteral("No valid terms found")}};
    // Per-term refusals still count as success: into an empty vocabulary, "Qt, x,QML" gives
    // addedCount 2 and failedCount 1, since x is too short.
    const QVariantMap results = co_await addTerms(parsed);
    co_return QVariantMap{{QStringLiteral("success"), true},
                          {QStringLiteral("addedCount"), results.value(QStringLiteral("added")).toStringList().size()},
                          {QStringLiteral("failedCount"), results.value(QStringLiteral("failed")).toStringList().size()},
                          {QStringLiteral("results"), results}};
}

QCoro::Task<bool> CustomVocabularyController::setVocabularyEnabled(bool enabled) {
    QPointer self(this);
    const QString uid = signedInUid();
    co_await awaitHydrationIfSyncOn();
    if (!self) co_return false;
    bool failed = false;
    try {
        if (currentUserId_ == uid) setEnabledValue(enabled);
        co_await save(uid);
    } catch (const std::exception &e) {
        logger().e("[CustomVocabulary] Error updating vocabulary settings", e);
        failed = true;
    }
    if (!self) co_return false;
    if (failed) {
        setError(QStringLiteral("Failed to update settings"));
        co_await restoreStored(uid);
        co_return false;
    }
    co_return true;
}

QCoro::Task<void> CustomVocabularyController::resetUserData() {
    // Subscription and account go first: a reload still suspended then sees a different
    // currentUserId_ and stops before it touches the cleared fields again.
    disconnect(subscription_);
    currentUserId_.reset();
    setTerms({});
    setEnabledValue(true);
    setLoading(true);
    setError(QString());
    setHydrated(false);
    try {
        // Otherwise the next account to load without a record would receive these terms through
        // migratePreferences.
        PreferencesStore::instance().remove(kLegacyTermsKey);
        PreferencesStore::instance().remove(kLegacyEnabledKey);
    } catch (...) {
    }
    co_return;
}

QStringList CustomVocabularyController::sortedVocabularyTerms() const {
    QStringList sorted = terms_;
    std::stable_sort(sorted.begin(), sorted.end(), [](const QString &a, const QString &b) { return a.toLower() < b.toLower(); });
    return sorted;
}

QVariantMap CustomVocabularyController::getStatistics() const {
    // reload does not cap the stored list, so n may exceed 100; with 120 terms the free slots are
    // max(0, -20) = 0.
    const int n = int(terms_.size());
    return {{QStringLiteral("totalTerms"), n},
            {QStringLiteral("maxTerms"), kMaxTerms},
            {QStringLiteral("vocabularyEnabled"), enabled_},
            {QStringLiteral("canAddMoreTerms"), n < kMaxTerms},
            {QStringLiteral("remainingTermSlots"), std::max(0, kMaxTerms - n)}};
}

QString CustomVocabularyController::getVocabularyPrompt() const {
    return enabled_ && !terms_.isEmpty() ? terms_.join(QStringLiteral(", ")) : QString();
}

// Returns the terms whether or not the switch is on, unlike getVocabularyPrompt.
QString CustomVocabularyController::getVocabularyForPostProcessing() const { return terms_.join(QStringLiteral(", ")); }

QString CustomVocabularyController::vocabularyContextPrompt(const QString &contextDescription) const {
    try {
        if (!enabled_ || terms_.isEmpty()) return {};
        // Starts with an empty line and ends with a line feed, so it can be appended to a prompt.
        // The description must read on from "should be".
        return QStringLiteral("\n\nIMPORTANT: The following custom vocabulary terms should be ") + contextDescription +
               QStringLiteral(". These are specific terms, names, or jargon that are important to the user: ") +
               terms_.join(QStringLiteral(", ")) + QStringLiteral("\n");
    } catch (const std::exception &e) {
        logger().w("[CustomVocabulary] Could not add custom vocabulary to prompt", e);
        return {};
    }
}

void CustomVocabularyController::requestAddTerm(const QString &term) {
    fireAndForget(addTerm(term), QStringLiteral("[CustomVocabulary] Adding a term failed"), FailureLogLevel::Warning);
}
void CustomVocabularyController::requestRemoveTerm(const QString &term) {
    fireAndForget(removeTerm(term), QStringLiteral("[CustomVocabulary] Removing a term failed"), FailureLogLevel::Warning);
}
void CustomVocabularyController::requestClearAllTerms() {
    fireAndForget(clearAllTerms(), QStringLiteral("[CustomVocabulary] Clearing the terms failed"), FailureLogLevel::Warning);
}
void CustomVocabularyController::requestImport(const QString &text) {
    // The pointer is passed in, so the coroutine can tell after the import whether the controller
    // still exists to emit.
    auto run = [](QPointer<CustomVocabularyController> self, QString text) -> QCoro::Task<void> {
        if (!self) co_return;
        const QVariantMap result = co_await self->importFromString(text);
        if (self) emit self->importFinished(result);
    };
    fireAndForget(run(this, text), QStringLiteral("[CustomVocabulary] Import failed"), FailureLogLevel::Warning);
}
void CustomVocabularyController::requestSetEnabled(bool enabled) {
    fireAndForget(setVocabularyEnabled(enabled), QStringLiteral("[CustomVocabulary] Switching failed"), FailureLogLevel::Warning);
}
