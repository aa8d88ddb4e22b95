/*
 * Keeps an in-memory copy of one user's stored contexts and derives the selected context from it.
 * Writes go to the store first and show up when reload() reads the records back, started either by
 * the writing method or by the store's change callback. loadedUid_ names the user the copy belongs
 * to; loading code compares it again after a wait, so a load overtaken by an account change stops
 * instead of filling in the wrong user's data. Each reload passes through applySelection(), which
 * weighs the stored default against what the user picked.
 */
#include "features/sessions/session_context_controller.h"

#include "runtime/clock.h"
#include "runtime/logger.h"
#include "runtime/shared_task.h"
#include "runtime/signal_wait.h"
#include "runtime/task_helpers.h"

#include <QPointer>
#include <QSet>
#include <QUuid>

#include <stdexcept>

namespace {

const QString kLogTag = QStringLiteral("[SessionContexts] ");

// A context without an id gets an empty string here, so the map has the same four keys for each
// context.
QVariantMap variantOf(const SessionContext &c) {
    return {{QStringLiteral("id"), c.id.value_or(QString())},
            {QStringLiteral("title"), c.title},
            {QStringLiteral("content"), c.content},
            {QStringLiteral("isDefault"), c.isDefault}};
}

// The key that tells two contexts apart on import: title, U+0000, content.
QString importKey(const QString &title, const QString &content) { return title + QChar(0) + content; }

}  // namespace

SessionContextController::SessionContextController(std::shared_ptr<SessionContextSources> sources, QObject *parent)
    : QObject(parent), sources_(std::move(sources)) {
    if (!sources_) throw std::invalid_argument("SessionContextController needs its sources");
}

SessionContextController::~SessionContextController() { unsubscribe(); }

QVariantList SessionContextController::contextsVariant() const {
    QVariantList out;
    for (const SessionContext &c : contexts_) out << variantOf(c);
    return out;
}

std::optional<SessionContext> SessionContextController::findById(const QString &id) const {
    for (const SessionContext &c : contexts_)
        if (c.id && *c.id == id) return c;
    return std::nullopt;
}

QString SessionContextController::signedInUid() const { return sources_->signedInUid(); }

QString SessionContextController::makeId() const { return QUuid::createUuid().toString(QUuid::WithoutBraces); }

// Clearing the handle as well lets loadFromStore() see that no subscription is held and make a new
// one.
void SessionContextController::unsubscribe() {
    QObject::disconnect(subscription_);
    subscription_ = {};
}

void SessionContextController::setLoading(bool loading) {
    if (loading_ == loading) return;
    loading_ = loading;
    emit isLoadingChanged();
}

// The comparison comes first because both arguments are moved from afterwards. The signal also
// fires when the id stays the same but the context's fields were edited, and it goes out only once
// id and context match again.
void SessionContextController::setSelection(QString id, std::optional<SessionContext> context) {
    const bool changed = selectedContextId_ != id || selectedContext_ != context;
    selectedContextId_ = std::move(id);
    selectedContext_ = std::move(context);
    if (changed) emit selectionChanged();
}

// With nobody signed in nothing is loaded, and loading_ keeps its initial true.
void SessionContextController::onInit() {
    const QString uid = signedInUid();
    if (uid.isEmpty()) return;
    fireAndForget(loadFromStore(uid), kLogTag + QStringLiteral("Loading contexts failed"));
}

void SessionContextController::onClose() { unsubscribe(); }

QCoro::Task<void> SessionContextController::loadFromStore(QString userId) {
    QPointer self(this);
    // The previous user's events stop here, before the state changes.
    unsubscribe();
    // Only a change of user drops the list and the selection; loading the same user again keeps a
    // manual choice. Forgetting lastDefaultId_ makes the new user's default count as first seen
    // rather than as changed from the previous user's.
    if (!loadedUid_ || *loadedUid_ != userId) {
        const bool hadContexts = !contexts_.isEmpty();
        contexts_.clear();
        hasManualSelection_ = false;
        lastDefaultId_.reset();
        setSelection(QString(), std::nullopt);
        if (hadContexts) emit contextsChanged();
    }
    // Must be set before reload() runs, which gives up when loadedUid_ is not the user it was
    // called for.
    loadedUid_ = userId;
    setLoading(true);
    QCoro::Task<void> loading = reload(userId);
    co_await std::move(loading);
    // During the wait the controller may have been destroyed or another user loaded; subscribing
    // then would follow the wrong records.
    if (!self || loadedUid_ != userId) co_return;
    // Two overlapping loads for one user both arrive here; the first subscribes and the second
    // finds that subscription in place.
    if (!subscription_) {
        subscription_ = sources_->watch(this, userId, [this, userId] {
            if (loadedUid_ != userId) return;
            fireAndForget(reload(userId), kLogTag + QStringLiteral("Reloading contexts failed"));
        });
    }
}

QCoro::Task<void> SessionContextController::loadContexts() {
    const QString uid = signedInUid();
    if (uid.isEmpty()) {
        QCoro::Task<void> resetting = resetUserData();
        co_await std::move(resetting);
        co_return;
    }
    QCoro::Task<void> loading = loadFromStore(uid);
    co_await std::move(loading);
}

// The list and the selection are refreshed before the first suspension, so they are up to date
// even while the question about cloud sync is still open. Only the loading flag waits for that
// answer.
QCoro::Task<void> SessionContextController::reload(QString userId) {
    QPointer self(this);
    std::vector<StoredRecord> records = sources_->readRecords(userId);
    if (loadedUid_ != userId) co_return;
    QList<SessionContext> list;
    for (const auto &[id, payload] : records) {
        // Caught per record, so that one unreadable payload costs only its own entry and not the
        // whole library.
        try {
            list << SessionContext::fromMap(payload, id);
        } catch (const std::exception &e) {
            logger().w(kLogTag + QStringLiteral("Skipping unreadable context ") + id, e);
        }
    }
    const bool listChanged = list != contexts_;
    contexts_ = std::move(list);
    // Runs after the new list is in place, because it looks ids up there, and before
    // contextsChanged, so that listeners find a selection that fits the list.
    applySelection();
    if (listChanged) emit contextsChanged();

    bool syncOn = false;
    {
        QCoro::Task<bool> asking = sources_->cloudSyncInEffect();
        syncOn = co_await std::move(asking);
        if (!self || loadedUid_ != userId) co_return;
    }
    const bool hydrated = sources_->isHydrated(userId);
    // Loading lasts only while sync is on and the first pull is not done. With sync off, the local
    // records are all there is to wait for, so an empty library also counts as loaded.
    setLoading(syncOn && !hydrated);
}

// Three cases in order: the default changed since the last look, the selected context is still
// listed, or it is not. The first overrides even a manual choice.
void SessionContextController::applySelection() {
    std::optional<SessionContext> defaultContext;
    // Import copies default flags, so several contexts may carry one; the first in list order
    // wins.
    for (const SessionContext &c : contexts_)
        if (c.isDefault) {
            defaultContext = c;
            break;
        }
    const QString defaultId = defaultContext ? defaultContext->id.value_or(QString()) : QString();
    const std::optional<QString> previous = std::exchange(lastDefaultId_, defaultId);
    // On the first look previous is empty, so nothing counts as a change. Later, a default going
    // from "a" to "b" selects "b", even if "c" was picked by hand. A default going from "a" to
    // none clears the selection only if "a" is still listed; if "a" was deleted, a picked "c"
    // stays.
    if (previous && defaultId != *previous && (!defaultId.isEmpty() || findById(*previous))) {
        setActiveContext(defaultId);
        return;
    }
    // Taken afresh from the list, so that edits to the selected context reach selectedContext_.
    if (std::optional<SessionContext> found = findById(selectedContextId_)) {
        // Reached when the user made no choice yet or the chosen context has vanished: both fall
        // back to the default. A manual choice of no context has an empty id and goes to the last
        // branch, where it stays empty.
        setSelection(selectedContextId_, std::move(found));
    } else if (!hasManualSelection_ || !selectedContextId_.isEmpty()) {
        setSelection(defaultId, defaultContext);
    } else {
        setSelection(QString(), std::nullopt);
    }
}

// An unknown id also counts as a manual choice, namely of no context. applySelection() comes
// through here too, so following a changed default is remembered in the same way.
void SessionContextController::setActiveContext(const QString &id) {
    hasManualSelection_ = true;
    std::optional<SessionContext> found = findById(id);
    setSelection(found ? id : QString(), std::move(found));
}

std::optional<SessionContextSnapshot> SessionContextController::snapshotForSelection(const std::optional<QString> &id) const {
    // Trimming serves only the blank test; the lookup below uses the id exactly as given.
    if (!id || id->trimmed().isEmpty()) return SessionContextSnapshot::none();
    if (std::optional<SessionContext> found = findById(*id)) return SessionContextSnapshot::from(*found);
    return std::nullopt;
}

std::optional<SessionContextSnapshot> SessionContextController::snapshotForCurrentSelection() const {
    std::optional<QString> id;
    if (!selectedContextId_.trimmed().isEmpty()) id = selectedContextId_;
    else if (selectedContext_) id = selectedContext_->id;
    return snapshotForSelection(id);
}

QCoro::Task<std::optional<QString>> SessionContextController::createContext(QString title, QString content, bool isDefault) {
    QPointer self(this);
    const QString uid = signedInUid();
    if (uid.isEmpty()) co_return std::nullopt;
    try {
        const QString id = makeId();
        const SessionContext context = SessionContext::make(id, title, content, isDefault);
        sources_->putRecord(uid, id, context.toMap(), context.updatedAt);
        // The new record already carries its own default flag; this step takes the flag from the
        // others.
        if (isDefault) sources_->setDefaultContext(uid, id);
        // When the copy in memory is another user's, or none is loaded, the record is stored all
        // the same and only the reload is left out.
        if (!loadedUid_ || *loadedUid_ != uid) co_return id;
        QCoro::Task<void> reloading = reload(uid);
        co_await std::move(reloading);
        co_return id;
    } catch (const std::exception &e) {
        logger().e(QStringLiteral("Error creating context"), e);
        co_return std::nullopt;
    }
}

QCoro::Task<bool> SessionContextController::updateContext(QString id, bool isDefault, std::optional<QString> title,
                                                           std::optional<QString> content) {
    const QString uid = signedInUid();
    // Looked up in the loaded list, so a context that is stored but not yet loaded cannot be
    // updated.
    const std::optional<SessionContext> current = findById(id);
    if (uid.isEmpty() || !current) co_return false;
    SessionContext::Changes changes;
    changes.title = title;
    changes.content = content;
    changes.isDefault = isDefault;
    changes.updatedAt = firebase::Timestamp::now();
    const SessionContext updated = current->copyWith(changes);
    sources_->putRecord(uid, id, updated.toMap(), updated.updatedAt);
    // Passing false clears only this context's own flag, through the payload written above; the
    // other contexts are left alone.
    if (isDefault) sources_->setDefaultContext(uid, id);
    if (loadedUid_ == uid) {
        QCoro::Task<void> reloading = reload(uid);
        co_await std::move(reloading);
    }
    co_return true;
}

QCoro::Task<bool> SessionContextController::deleteContext(QString id) {
    const QString uid = signedInUid();
    if (uid.isEmpty() || !findById(id)) co_return false;
    // The record goes before its files, so the outcome is already true if the controller is
    // destroyed while the files are being removed.
    sources_->removeRecord(uid, id);
    QPointer self(this);
    {
        QCoro::Task<void> removing = sources_->deleteContextAttachments(id, uid);
        co_await std::move(removing);
        if (!self) co_return true;
    }
    // Compared after the wait, since the account may have changed while the files were removed.
    if (loadedUid_ == uid) {
        QCoro::Task<void> reloading = reload(uid);
        co_await std::move(reloading);
    }
    co_return true;
}

QCoro::Task<bool> SessionContextController::clearDefaultContext() {
    const QString uid = signedInUid();
    if (uid.isEmpty()) co_return false;
    // The reload then sees the default disappear while its context is still listed, which clears
    // the selection, even one picked by hand.
    sources_->setDefaultContext(uid, std::nullopt);
    if (loadedUid_ == uid) {
        QCoro::Task<void> reloading = reload(uid);
        co_await std::move(reloading);
    }
    co_return true;
}

QCoro::Task<SessionContextController::ImportCounts> SessionContextController::importContexts(QList<SessionContext> contexts) {
    QPointer self(this);
    const QString uid = signedInUid();
    if (uid.isEmpty()) co_return ImportCounts{0, int(contexts.size())};
    // While the first cloud pull is pending, the store may lack records that the backup also
    // holds, and these could not be recognized as duplicates.
    if (loading_) {
        QCoro::Task<bool> asking = sources_->cloudSyncInEffect();
        const bool syncOn = co_await std::move(asking);
        if (!self) co_return ImportCounts{0, int(contexts.size())};
        // Waits for the first cloud pull, at most 5 s; afterwards the import goes on regardless.
        const auto deadline = Clock::instance().now().addMSecs(
            std::chrono::duration_cast<std::chrono::milliseconds>(kImportLoadingWait).count());
        // The deadline is fixed once, so a loading signal does not extend the wait: if one arrives
        // after 2 s and loading is still on, the next round gets 3 s.
        while (syncOn && self && self->loading_) {
            const qint64 left = Clock::instance().now().msecsTo(deadline);
            if (left <= 0) break;
            try {
                QCoro::Task<void> waiting = withTimeout(
                    [](QPointer<SessionContextController> c) -> QCoro::Task<void> {
                        auto next = signalOrDestroyed(c.data(), &SessionContextController::isLoadingChanged);
                        co_await std::move(next);
                    }(self),
                    std::chrono::milliseconds(left));
                co_await std::move(waiting);
            } catch (const TimeoutError &) {
                break;
            }
        }
        if (!self) co_return ImportCounts{0, int(contexts.size())};
    }
    // The wait may have outlasted the account; the import then writes nothing and counts each
    // context as skipped.
    if (signedInUid() != uid) co_return ImportCounts{0, int(contexts.size())};
    QSet<QString> keys;
    // Read from the store rather than from contexts_, which may belong to another user. Unreadable
    // records yield no key and so block no import.
    const std::vector<StoredRecord> stored = sources_->readRecords(uid);
    for (const auto &[id, payload] : stored) {
        try {
            const SessionContext c = SessionContext::fromMap(payload, id);
            keys.insert(importKey(c.title, c.content));
        } catch (const std::exception &) {
        }
    }
    ImportCounts counts;
    for (const SessionContext &given : contexts) {
        const QString key = importKey(given.title, given.content);
        // With B already stored, a backup of A, A, B gives imported 1 and skipped 2: the second A
        // meets the key added by the first.
        if (keys.contains(key)) {
            ++counts.skipped;
            continue;
        }
        keys.insert(key);
        // The backup's own id is not used, so an import cannot overwrite an existing record.
        const QString id = makeId();
        const SessionContext copy =
            SessionContext::make(id, given.title, given.content, given.isDefault, given.createdAt, given.updatedAt);
        sources_->putRecord(uid, id, copy.toMap(), copy.updatedAt);
        ++counts.imported;
    }
    if (loadedUid_ == uid) {
        QCoro::Task<void> reloading = reload(uid);
        co_await std::move(reloading);
    }
    co_return counts;
}

QCoro::Task<void> SessionContextController::resetUserData() {
    unsubscribe();
    // Without a loaded user, a reload still waiting finds its user gone and leaves the cleared
    // state alone.
    loadedUid_.reset();
    const bool hadContexts = !contexts_.isEmpty();
    contexts_.clear();
    hasManualSelection_ = false;
    lastDefaultId_.reset();
    setSelection(QString(), std::nullopt);
    if (hadContexts) emit contextsChanged();
    // Back to the value a new controller starts with, until the next load settles it.
    setLoading(true);
    co_return;
}
