/*
 * Holds the signed-in account's plans in memory, sorted, and the page currently open over them.
 * The store is the source of truth: a save or delete writes the record first and then reads the
 * whole list back, and a change reported by the store's watch takes the same reload. Binding an
 * account drops the previous account's page, watch and plans before the new ones are read. A
 * generation counter, raised on each change of account and on close, makes a read that was
 * overtaken discard its result.
 */
#include "features/calendar/planned_sessions_controller.h"

#include "runtime/clock.h"
#include "runtime/logger.h"

#include <QPointer>
#include <QVariantMap>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

namespace {

const QString kLogTag = QStringLiteral("[PlannedSessions] ");

// Plans with a start first, by start; then by creation.
bool comparePlans(const PlannedSession &a, const PlannedSession &b) {
    // Starts of 9:00, none and 8:00 sort as 8:00, 9:00, none; two plans without a start, or with
    // the same one, fall through to the creation time.
    if (a.plannedStart.has_value() != b.plannedStart.has_value()) return a.plannedStart.has_value();
    if (a.plannedStart && *a.plannedStart != *b.plannedStart) return *a.plannedStart < *b.plannedStart;
    return a.createdAt < b.createdAt;
}

QVariant nullable(const std::optional<QString> &v) { return v ? QVariant(*v) : QVariant(); }

}  // namespace

namespace {

// Stands in while there is no store: reads find nobody signed in and no records, while writes
// throw, so that a lost write can't pass for a stored one.
class NoPlanSources final : public PlannedSessionsController::Sources {
public:
    QString signedInUid() const override { return {}; }
    QMetaObject::Connection watchAuth(QObject *, std::function<void()>) override { return {}; }
    std::vector<PlannedSessionsController::StoredRecord> readRecords(QString) override { return {}; }
    void putRecord(QString, QString, nlohmann::ordered_json, firebase::Timestamp) override { noStore(); }
    void removeRecord(QString, QString) override { noStore(); }
    QMetaObject::Connection watch(QObject *, QString, std::function<void()>) override { return {}; }

private:
    [[noreturn]] static void noStore() { throw std::runtime_error("The personalization store is not available"); }
};

}  // namespace

std::shared_ptr<PlannedSessionsController::Sources> PlannedSessionsController::noSources() { return std::make_shared<NoPlanSources>(); }

PlannedSessionsController::PlannedSessionsController(QObject *parent) : PlannedSessionsController(noSources(), parent) {}

PlannedSessionsController::PlannedSessionsController(std::shared_ptr<Sources> sources, QObject *parent)
    : QObject(parent), sources_(std::move(sources)) {
    if (!sources_) throw std::invalid_argument("PlannedSessionsController needs its sources");
}

PlannedSessionsController::~PlannedSessionsController() {
    QObject::disconnect(authSubscription_);
    QObject::disconnect(storeSubscription_);
}

QString PlannedSessionsController::signedInUid() const { return sources_->signedInUid(); }

QString PlannedSessionsController::currentUid() const { return signedInUid(); }

void PlannedSessionsController::onInit() {
    const QString uid = signedInUid();
    bindAccount(uid.isEmpty() ? std::nullopt : std::optional<QString>(uid));
    authSubscription_ = sources_->watchAuth(this, [this] {
        const QString now = signedInUid();
        bindAccount(now.isEmpty() ? std::nullopt : std::optional<QString>(now));
    });
}

void PlannedSessionsController::onClose() {
    // With the generation raised, the account unbound and closed_ set, neither a reload under way
    // nor a later bindAccount can change the plans.
    ++generation_;
    boundUid_.reset();
    closed_ = true;
    QObject::disconnect(authSubscription_);
    QObject::disconnect(storeSubscription_);
    authSubscription_ = {};
    storeSubscription_ = {};
}

QCoro::Task<void> PlannedSessionsController::loadFromStore(QString uid) {
    bindAccount(uid.isEmpty() ? std::nullopt : std::optional<QString>(uid));
    co_return;
}

QCoro::Task<void> PlannedSessionsController::resetUserData() {
    bindAccount(std::nullopt);
    co_return;
}

void PlannedSessionsController::bindAccount(std::optional<QString> uid) {
    // Binding the same account again does nothing, so save and deleteNow can call this each time
    // without closing the open editor page.
    if (closed_ || uid == boundUid_) return;
    ++generation_;
    boundUid_ = uid;
    closePage();
    QObject::disconnect(storeSubscription_);
    storeSubscription_ = {};
    // Cleared before the new read, so that a failing read leaves an empty list and not the
    // previous account's plans.
    setPlans({});
    if (!uid) return;
    const QString bound = *uid;
    storeSubscription_ = sources_->watch(this, bound, [this, bound] { reloadInBackground(bound); });
    reloadInBackground(*uid);
}

// For callers with nobody to report to: a failed read is logged and the plans stay as they were.
void PlannedSessionsController::reloadInBackground(QString uid) {
    try {
        reload(uid);
    } catch (const std::exception &e) {
        logger().w(kLogTag + QStringLiteral("Could not load Planned Sessions"), e);
    }
}

// Returns false, with the plans untouched, when uid is not both the bound and the signed-in
// account; a failing store read throws.
bool PlannedSessionsController::reload(const QString &uid) {
    const quint64 generation = generation_;
    if (boundUid_ != uid || signedInUid() != uid) return false;
    std::vector<StoredRecord> records = sources_->readRecords(uid);
    // The account may have changed during the read; these records would then belong to the wrong
    // list.
    if (generation != generation_ || signedInUid() != uid) return false;
    std::vector<PlannedSession> list;
    list.reserve(records.size());
    for (const auto &[id, payload] : records) {
        // One record that does not read must not hide the others or block later edits.
        try {
            list.push_back(PlannedSession::fromRecord(id, payload));
        } catch (const std::exception &e) {
            logger().w(kLogTag + QStringLiteral("Skipping unreadable Planned Session ") + id, e);
        }
    }
    // Stable, so plans that compare equal keep the order in which the store returned them.
    std::stable_sort(list.begin(), list.end(), comparePlans);
    setPlans(std::move(list));
    return true;
}

void PlannedSessionsController::setPlans(std::vector<PlannedSession> plans) {
    // An unchanged list emits nothing, so a reload that repeats what a save has already read
    // doesn't refresh the views.
    if (plans == plans_) return;
    plans_ = std::move(plans);
    emit plansChanged();
}

std::optional<PlannedSession> PlannedSessionsController::byId(const QString &id) const {
    for (const PlannedSession &p : plans_)
        if (p.id == id) return p;
    return std::nullopt;
}

std::optional<PlannedSession> PlannedSessionsController::dueWithin() const { return dueWithin(plans_, Clock::instance().now()); }

// Gives the one plan whose start lies within kDueSeconds before or after the given time, limits
// included. If two qualify the choice is ambiguous and the result is none, as it is when no plan
// does.
std::optional<PlannedSession> PlannedSessionsController::dueWithin(const std::vector<PlannedSession> &plans,
                                                                   const QDateTime &time) {
    const qint64 now = time.toMSecsSinceEpoch();
    std::optional<PlannedSession> due;
    for (const PlannedSession &p : plans) {
        if (!p.plannedStart) continue;
        if (std::llabs(p.plannedStart->toMilliseconds() - now) > kDueSeconds * 1000) continue;
        if (due) return std::nullopt;
        due = p;
    }
    return due;
}

// Fails with an exception on a blank title, without an account, when the account is no longer the
// expected one, or when requireExisting is set and the plan has been deleted. The returned plan
// carries the new updatedAt, which the caller's copy lacks.
QCoro::Task<PlannedSession> PlannedSessionsController::save(PlannedSession plan, bool requireExisting,
                                                            std::optional<QString> expectedUid) {
    if (plan.title.trimmed().isEmpty()) throw std::invalid_argument("Planned Session title must not be blank");
    const QString uid = signedInUid();
    if (uid.isEmpty()) throw std::logic_error("A signed-in account is required to save a Planned Session");
    if (expectedUid && *expectedUid != uid) throw std::logic_error("The account changed");
    // reload refuses an account that isn't bound, so the binding has to come first.
    bindAccount(uid);
    if (requireExisting) {
        // Reads the store again, because the plan may have been deleted since the list was last
        // loaded; writing it then would bring it back.
        reload(uid);
        if (!byId(plan.id)) throw PlannedSessionGone(plan.id);
    }
    const PlannedSession stamped = plan.copyWith({.updatedAt = firebase::Timestamp::now()});
    sources_->putRecord(uid, stamped.id, stamped.toJson(), stamped.updatedAt);
    reload(uid);
    co_return stamped;
}

QCoro::Task<void> PlannedSessionsController::deletePlan(QString id, std::optional<QString> expectedUid) {
    deleteNow(id, expectedUid);
    co_return;
}

void PlannedSessionsController::deleteNow(const QString &id, const std::optional<QString> &expectedUid) {
    const QString uid = signedInUid();
    // Unlike save, a delete without an account is silently ignored.
    if (uid.isEmpty()) return;
    if (expectedUid && *expectedUid != uid) throw std::logic_error("The account changed");
    bindAccount(uid);
    sources_->removeRecord(uid, id);
    reload(uid);
}

void PlannedSessionsController::openPage(const QString &page, QObject *model) {
    if (page_ == page && pageModel_ == model) return;
    // Guarded, because a receiver of pageChanged may destroy the old model before it is looked at
    // again below.
    QPointer<QObject> old = pageModel_;
    // The controller takes ownership of the page's model and deletes it once another page replaces
    // it.
    if (model) model->setParent(this);
    page_ = page;
    pageModel_ = model;
    emit pageChanged();
    // The old page goes once the layer has let go of it; an editor still writes unsaved work then.
    if (old && old != model) old->deleteLater();
}

void PlannedSessionsController::closePage() { openPage(QString()); }

// Leaves the closing to the registered editor, which may save first or keep its page open; without
// one the page closes at once.
QCoro::Task<void> PlannedSessionsController::requestClosePage(bool dismiss) {
    if (editorCloser_) {
        // A copy, because closing may clear or replace editorCloser_ while the task is still
        // running.
        EditorCloser closer = editorCloser_;
        QCoro::Task<void> closing = closer(dismiss);
        co_await std::move(closing);
        co_return;
    }
    closePage();
}

int PlannedSessionsController::setEditorCloser(EditorCloser closer) {
    editorCloser_ = std::move(closer);
    return ++editorToken_;
}

// Only the latest token clears the closer: if editor A got 1 and editor B then got 2, a late clear
// with 1 leaves B's closer in place.
void PlannedSessionsController::clearEditorCloser(int token) {
    if (token == editorToken_) editorCloser_ = {};
}

QVariantMap PlannedSessionsController::planVariant(const PlannedSession &p) {
    QVariantMap m;
    m.insert(QStringLiteral("id"), p.id);
    m.insert(QStringLiteral("title"), p.title);
    m.insert(QStringLiteral("notes"), p.notes);
    m.insert(QStringLiteral("plannedStart"), p.plannedStart ? QVariant(p.plannedStart->toMilliseconds()) : QVariant());
    m.insert(QStringLiteral("topicFirestoreId"), nullable(p.topicFirestoreId));
    m.insert(QStringLiteral("sessionType"), nullable(p.sessionType));
    m.insert(QStringLiteral("language"), nullable(p.language));
    m.insert(QStringLiteral("linked"), p.calendarLink.has_value());
    // An invalid variant keeps "not set" apart from false.
    m.insert(QStringLiteral("prepped"), p.prepped ? QVariant(*p.prepped) : QVariant());
    return m;
}

QVariantList PlannedSessionsController::plansVariant() const {
    QVariantList out;
    for (const PlannedSession &p : plans_) out << planVariant(p);
    return out;
}
