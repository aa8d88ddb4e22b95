/*
 * Holds the loaded user's session types in memory, writes changes to them through Store, and runs
 * the guided set-up of new ones through Setup. loadFromStore() marks a user as loaded, runs
 * reload() and then subscribes to the store; each later change or edit runs reload() again, which
 * is where types_ is filled. Reading is asynchronous, so loadedUid_ and generation_ decide after
 * each wait whether a reload's result still counts. createInteractive() builds on this: it waits
 * for the list signal until the type made in the dialog shows up.
 */
#include "features/meeting_types/custom_session_type_controller.h"

#include "core/text/text_whitespace.h"
#include "runtime/logger.h"
#include "runtime/signal_wait.h"
#include "runtime/task_helpers.h"

#include <QPointer>
#include <QUuid>
#include <QVariantMap>

#include <stdexcept>

namespace {

const QString kTag = QStringLiteral("[CustomSessionTypeController] ");

}  // namespace

// setup comes as a unique_ptr but is kept as a shared_ptr, so interpret() can give its callback a
// share of it.
CustomSessionTypeController::CustomSessionTypeController(std::unique_ptr<Store> store, std::unique_ptr<Setup> setup, QObject *parent)
    : QObject(parent), store_(std::move(store)), setup_(std::move(setup)) {
    if (!store_) throw std::invalid_argument("CustomSessionTypeController needs its store");
    if (!setup_) throw std::invalid_argument("CustomSessionTypeController needs its setup");
}

CustomSessionTypeController::~CustomSessionTypeController() { disconnect(subscription_); }

QString CustomSessionTypeController::signedInUid() const { return store_->signedInUid(); }

void CustomSessionTypeController::setTypes(QList<CustomSessionType> types) {
    // An edit's own reload and the one started by the store's change event often read the same
    // records; only a real difference is announced.
    if (types_ == types) return;
    types_ = std::move(types);
    emit customSessionTypesChanged();
}

void CustomSessionTypeController::setLoading(bool loading) {
    if (loading_ == loading) return;
    loading_ = loading;
    emit isLoadingChanged();
}

void CustomSessionTypeController::unsubscribe() {
    disconnect(subscription_);
    subscription_ = {};
}

// Each read builds a new list of maps for QML, whose keys are the names QML has to use. The
// interpretation version and the timestamps are left out.
QVariantList CustomSessionTypeController::customSessionTypesVariant() const {
    QVariantList out;
    for (const CustomSessionType &t : types_) {
        QVariantList prompts;
        for (const CustomQuickPrompt &p : t.quickPrompts)
            prompts << QVariantMap{{QStringLiteral("label"), p.label}, {QStringLiteral("prompt"), p.prompt}};
        out << QVariantMap{{QStringLiteral("id"), t.id},
                           {QStringLiteral("name"), t.name},
                           {QStringLiteral("iconKey"), t.iconKey},
                           {QStringLiteral("baseSessionType"), t.baseSessionType},
                           {QStringLiteral("conversationDescription"), t.conversationDescription},
                           {QStringLiteral("notesRequest"), t.notesRequest},
                           {QStringLiteral("notesOutline"), t.notesOutline},
                           {QStringLiteral("quickPrompts"), prompts}};
    }
    return out;
}

// Returns a copy, so the result stays valid when a later reload replaces types_.
std::optional<CustomSessionType> CustomSessionTypeController::findById(const QString &id) const {
    for (const CustomSessionType &t : types_) {
        if (t.id == id) return t;
    }
    return std::nullopt;
}

std::optional<CustomSessionTypeSnapshot> CustomSessionTypeController::snapshotFor(const QString &id) const {
    const auto type = findById(id);
    if (!type) return std::nullopt;
    return CustomSessionTypeSnapshot::from(*type);
}

// With nobody signed in nothing is loaded, and isLoading keeps its initial true until a load for
// some user finishes.
void CustomSessionTypeController::onInit() {
    const QString uid = signedInUid();
    if (!uid.isEmpty()) fireAndForget(loadFromStore(uid), kTag + QStringLiteral("loading failed"), FailureLogLevel::Warning);
}

// Raising the generation makes a reload that is still waiting drop its result. The list and the
// loading flag stay as they are, unlike in resetUserData().
void CustomSessionTypeController::onClose() {
    ++generation_;
    loadedUid_.reset();
    unsubscribe();
}

// The pending reload is made stale before the list is emptied, so it can't put the previous user's
// types back afterwards.
QCoro::Task<void> CustomSessionTypeController::resetUserData() {
    ++generation_;
    unsubscribe();
    loadedUid_.reset();
    setTypes({});
    setLoading(true);
    co_return;
}

QCoro::Task<void> CustomSessionTypeController::loadFromStore(QString uid) {
    QPointer self(this);
    unsubscribe();
    loadedUid_ = uid;
    // Set before the read, so the flag covers the whole wait. reload() clears it once the list is
    // known to be complete.
    setLoading(true);
    QCoro::Task<void> reloading = reload(uid);
    co_await std::move(reloading);
    // Another user may have been loaded, or the data reset, while the records were read;
    // subscribing now would follow the wrong account.
    if (!self || loadedUid_ != uid) co_return;
    unsubscribe();  // a second load for the same user may have subscribed meanwhile
    subscription_ = store_->watch(this, uid, [this, uid] {
        if (loadedUid_ != uid) return;  // an event for an account that is no longer the loaded one
        fireAndForget(reload(uid), kTag + QStringLiteral("reload failed"), FailureLogLevel::Warning);
    });
}

QCoro::Task<void> CustomSessionTypeController::reload(QString uid) {
    QPointer self(this);
    const quint64 generation = ++generation_;
    // Captures by reference, which works across the waits because the captured variables live in
    // this coroutine's frame. self must be tested first, since the other two tests read members.
    // For example, if reload 4 is still reading when an edit starts reload 5, reload 4 finds 5 in
    // generation_ and stops.
    const auto current = [&] { return self && loadedUid_ == uid && generation_ == generation; };
    QCoro::Task<std::vector<StoredRecord>> reading = store_->readRecords(uid);
    const std::vector<StoredRecord> records = co_await std::move(reading);
    if (!current()) co_return;
    QList<CustomSessionType> types;
    for (const auto &[id, payload] : records) {
        try {
            types.append(CustomSessionType::fromMap(id, payload));
        } catch (const std::exception &) {
            // One unreadable record must not hide the others.
            logger().w(kTag + QStringLiteral("skipped unreadable custom session type ") + id);
        }
    }
    // The list is published before the sync question is asked, so local types appear at once even
    // while the cloud's copy is still awaited.
    setTypes(std::move(types));
    QCoro::Task<bool> asking = store_->cloudSyncInEffect();
    const bool syncOn = co_await std::move(asking);
    // Checked again because the second wait gives a newer reload or a sign-out another chance to
    // overtake this one.
    if (!current()) co_return;
    const bool hydrated = store_->isHydrated(uid);
    // An empty list is final when sync is off or the first pull is done. Only with sync on and no
    // pull yet can more types be on their way.
    setLoading(syncOn && !hydrated);
}

QCoro::Task<std::optional<QString>> CustomSessionTypeController::create(QString baseSessionType, QString conversationDescription,
                                                                        QString iconKey, QString name, QStringList notesOutline,
                                                                        QString notesRequest, QList<CustomQuickPrompt> quickPrompts) {
    const QString uid = signedInUid();
    if (uid.isEmpty()) co_return std::nullopt;
    QPointer self(this);
    // Taken once, so a new type starts with equal creation and update times.
    const firebase::Timestamp now = firebase::Timestamp::now();
    CustomSessionType type;
    type.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    type.name = trimWhitespace(name);
    type.iconKey = iconKey;
    type.baseSessionType = baseSessionType;
    type.conversationDescription = trimWhitespace(conversationDescription);
    type.notesRequest = trimWhitespace(notesRequest);
    type.notesOutline = notesOutline;
    type.quickPrompts = quickPrompts;
    // Stamps the current version on a new type. updateSessionType() instead leaves the version to
    // its caller, and a missing one keeps the stored value.
    type.interpretationVersion = kInterpretationVersion;
    type.createdAt = now;
    type.updatedAt = now;
    store_->putRecord(uid, type.id, type.toMap());
    // The type is stored now: a reload that fails must not report the create as failed, or a
    // second Save would store it twice. The store's next change brings the list up to date.
    try {
        QCoro::Task<void> reloading = reload(uid);
        co_await std::move(reloading);
    } catch (...) {
        logger().w(kTag + QStringLiteral("reload after creating ") + type.id + QStringLiteral(" failed"));
    }
    co_return type.id;
}

// Works from the listed copy, so fields the caller leaves out come from the last reload. A failing
// reload reaches the caller here, unlike in create(): saving again writes the same id, so no
// second type can appear.
QCoro::Task<void> CustomSessionTypeController::updateSessionType(QString id, QString baseSessionType, QString iconKey, QString name,
                                                                 Update update) {
    const QString uid = signedInUid();
    if (uid.isEmpty()) co_return;
    const auto listed = findById(id);
    if (!listed) co_return;  // deleted meanwhile (perhaps on another device)
    CustomSessionType::Changes changes;
    changes.name = trimWhitespace(name);
    changes.iconKey = iconKey;
    changes.baseSessionType = baseSessionType;
    // Trimmed only when given. An empty text is still a value and replaces the stored one, while a
    // missing value leaves it alone.
    if (update.conversationDescription) changes.conversationDescription = trimWhitespace(*update.conversationDescription);
    if (update.notesRequest) changes.notesRequest = trimWhitespace(*update.notesRequest);
    changes.notesOutline = update.notesOutline;
    changes.quickPrompts = update.quickPrompts;
    changes.interpretationVersion = update.interpretationVersion;
    changes.updatedAt = firebase::Timestamp::now();
    const CustomSessionType updated = listed->copyWith(changes);
    store_->putRecord(uid, id, updated.toMap());
    QCoro::Task<void> reloading = reload(uid);
    co_await std::move(reloading);
}

QCoro::Task<void> CustomSessionTypeController::deleteSessionType(QString id) {
    const QString uid = signedInUid();
    if (uid.isEmpty()) co_return;
    // The id isn't looked up in the list first, because the store ignores one it doesn't have.
    store_->removeRecord(uid, id);
    QCoro::Task<void> reloading = reload(uid);
    co_await std::move(reloading);
}

QCoro::Task<std::optional<CustomSessionTypeInterpretation>> CustomSessionTypeController::interpret(QString conversationDescription,
                                                                                                   QString notesRequest) {
    QString language = setup_->interfaceLanguage();
    if (language.isEmpty()) language = QStringLiteral("en");
    // The interpreter lives in this frame until its answer is in.
    const CustomSessionTypeInterpreter interpreter(
        [setup = setup_](CustomSessionTypeInterpreter::Request request, QString intent) {
            return setup->sendSetupRequest(std::move(request), std::move(intent));
        },
        CustomSessionTypeInterpreter::kTimeLimit, setup_->builtInTypes());
    QCoro::Task<std::optional<CustomSessionTypeInterpretation>> interpreting =
        interpreter.interpret(std::move(conversationDescription), std::move(notesRequest), std::move(language));
    co_return co_await std::move(interpreting);
}

// Loops because the signal only says that the list changed, not that this id is now in it. The
// lookup and the start of the next wait have no suspension between them, so no change slips
// through. The answer is false when the controller was destroyed first.
QCoro::Task<bool> CustomSessionTypeController::waitForListed(QString id) {
    QPointer self(this);
    while (self && !findById(id)) {
        // Resumes with no value when the controller goes first.
        QCoro::Task<std::optional<std::tuple<>>> changed =
            signalOrDestroyed(this, &CustomSessionTypeController::customSessionTypesChanged);
        co_await std::move(changed);
    }
    co_return bool(self);
}

QCoro::Task<std::optional<CustomSessionType>> CustomSessionTypeController::createInteractive() {
    QPointer self(this);
    QCoro::Task<std::optional<QString>> dialog = setup_->openCreateDialog();
    const std::optional<QString> id = co_await std::move(dialog);
    if (!self || !id) co_return std::nullopt;
    // Usually the reload in create() has already listed the type by the time the dialog closes.
    // The wait below covers a reload that failed or was overtaken by a newer one.
    if (auto listed = findById(*id)) co_return listed;
    try {
        QCoro::Task<bool> waiting = withTimeout(waitForListed(*id), kCreatedTypeWait);
        co_await std::move(waiting);
    } catch (const TimeoutError &) {
        // Only the waiting is given up: the type stays stored and can still appear in the list
        // with a later reload.
        logger().w(kTag + QStringLiteral("timed out waiting for the created type"));
        co_return std::nullopt;
    }
    if (!self) co_return std::nullopt;
    // Looked up again because the wait answers only yes or no; the result is none if the type has
    // left the list by now.
    co_return findById(*id);
}
