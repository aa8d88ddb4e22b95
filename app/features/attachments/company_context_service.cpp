/*
 * Keeps the current member's company contexts in memory and in local storage, in step with what
 * the team functions list. A refresh shows the stored rows first, then runs a pass that lists the
 * contexts, stages new file revisions page by page, checks that they are still published, commits,
 * and starts the vector import. Two mechanisms protect the shared state: generation_ rises with
 * each purge and each started refresh, so older work finds itself stale after a wait, and
 * writeTurn queues the writers so that a commit or purge is not interleaved with another. Code
 * that waits must test again before it touches the service, since the account or the service
 * itself can be gone by then.
 */
#include "features/attachments/company_context_service.h"
#include "features/attachments/company_context_service_internal.h"

#include "core/models/tolerant_snapshot_read.h"
#include "features/attachments/attachment_chunker.h"
#include "features/attachments/attachment_prompt_blocks.h"
#include "features/attachments/attachment_store.h"
#include "runtime/async_event.h"
#include "runtime/clock.h"
#include "runtime/logger.h"
#include "runtime/preferences_store.h"

#include <firebase/errors.h>

#include <QCryptographicHash>
#include <QPointer>

#include <algorithm>
#include <map>
#include <set>
#include <stdexcept>

using firebase::Map;
using firebase::Value;

namespace {

QString trimmed(const QString &text) { return text.trimmed(); }

qint64 nowMs() { return Clock::instance().now().toMSecsSinceEpoch(); }

// A decision about a failed pass, made outside the handler (no waits inside a catch).
enum class PassFailure { none, stale, accessLost, retry, other };

}  // namespace

namespace {

// Neighbours that have nothing to offer. With no account, refresh ends in purge and visible() is
// false, so the team functions are not reached from there. `call` is a plain function, so it
// throws at the call and not when a task is awaited.
class NoCompanyContextNeighbours final : public CompanyContextService::Neighbours {
public:
    AttachmentStore *store() const override { return nullptr; }
    std::optional<OrgAccount> account() const override { return std::nullopt; }
    std::optional<QString> identityUid() const override { return std::nullopt; }
    std::optional<QString> signedInUid() const override { return std::nullopt; }
    QCoro::Task<Map> call(QString name, Map) override { throw std::runtime_error(("No team functions for " + name).toStdString()); }
    void afterCommit(std::function<bool()>) override {}
    PreferencesStore *preferences() const override { return nullptr; }
};

}  // namespace

std::shared_ptr<CompanyContextService::Neighbours> CompanyContextService::noNeighbours() {
    return std::make_shared<NoCompanyContextNeighbours>();
}

// The vector import's view of the service: its neighbours, its listed files and its write queue,
// none once the service is gone.
class CompanyContextService::VectorSource final : public CompanyContextVectorImport::Source {
public:
    // Held through a QPointer because the import can still be waiting when the service is
    // destroyed; each method therefore tests service_ first.
    explicit VectorSource(CompanyContextService *service) : service_(service) {}

    AttachmentStore *store() const override { return service_ ? service_->neighbours_->store() : nullptr; }
    PreferencesStore *preferences() const override { return service_ ? service_->neighbours_->preferences() : nullptr; }
    QCoro::Task<Map> call(QString name, Map data) override {
        if (!service_) throw CompanyContextStale();
        // The local shared pointer keeps the neighbours alive through the wait, even if the
        // service goes away meanwhile.
        const std::shared_ptr<Neighbours> neighbours = service_->neighbours_;
        QCoro::Task<Map> calling = neighbours->call(std::move(name), std::move(data));
        co_return co_await std::move(calling);
    }
    // The revision has to match as well, so a file republished under the same id no longer counts
    // as listed. It reads contexts_, so the answer changes as soon as setContexts runs.
    bool lists(const QString &contextId, const QString &fileId, const QString &revision) const override {
        if (!service_) return false;
        for (const CompanyContext &c : service_->contexts_) {
            if (c.id != contextId) continue;
            for (const CompanyContextFile &f : c.files)
                if (f.id == fileId && f.revision == revision) return true;
        }
        return false;
    }
    // Gives the import a place in the same queue as the passes and purges; the type of the turn is
    // hidden because the import only has to hold it.
    QCoro::Task<std::shared_ptr<void>> writeTurn() override {
        if (!service_) throw CompanyContextStale();
        QCoro::Task<std::shared_ptr<Turn>> waiting = service_->writeTurn();
        co_return co_await std::move(waiting);
    }

private:
    QPointer<CompanyContextService> service_;
};

// orgStore_ stays null in a service built this way, which is why the purges test it before use.
CompanyContextService::CompanyContextService(QObject *parent)
    : QObject(parent), neighbours_(noNeighbours()), vectors_(std::make_unique<CompanyContextVectorImport>(std::make_shared<VectorSource>(this))) {}

CompanyContextService::CompanyContextService(Environment environment, QObject *parent)
    : QObject(parent),
      neighbours_(std::move(environment.neighbours)),
      vectors_(std::make_unique<CompanyContextVectorImport>(std::make_shared<VectorSource>(this))) {
    // With null refused here and a default set in the other constructor, the remaining methods use
    // neighbours_ without testing it.
    if (!neighbours_) throw std::invalid_argument("The company contexts need their neighbours");
    orgStore_ = std::make_unique<OrgContextStore>(std::move(environment.database));
}

CompanyContextService::~CompanyContextService() = default;

// Normalises the account so that later comparisons agree: an organisation id of " org1 " becomes
// "org1", and a blank one counts as no account.
std::optional<OrgAccount> CompanyContextService::account() const {
    std::optional<OrgAccount> a = neighbours_->account();
    if (!a || a->uid.isEmpty() || trimmed(a->orgId).isEmpty()) return std::nullopt;
    a->orgId = trimmed(a->orgId);
    return a;
}

// The first operand is needed: two empty optionals compare equal, so without it a signed-out
// service would count as visible.
bool CompanyContextService::visible() const { return loadedAccount_ && loadedAccount_ == account(); }

// The test can outlive the service and then answers false. It captures by value and fails on a
// newer generation or on a changed account, so a sign-out is noticed even before a purge has
// raised the generation.
std::function<bool()> CompanyContextService::currentTest(quint64 generation, OrgAccount a) const {
    QPointer<const CompanyContextService> self(this);
    return [self, generation, a] { return self && self->generation_ == generation && self->account() == a; };
}

void CompanyContextService::setContexts(QList<CompanyContext> contexts) {
    contexts_ = std::move(contexts);
    // Emitted after the assignment so that listeners read the new list. Directly connected
    // listeners run before this returns and may call back into the service.
    emit contextsChanged();
}

QStringList CompanyContextService::contextIds() const {
    QStringList ids;
    // contexts_ can still hold the list of the previous account until a refresh or purge replaces
    // it; this keeps those ids from being handed out.
    if (!visible()) return ids;
    for (const CompanyContext &c : contexts_) ids << c.id;
    return ids;
}

std::optional<QString> CompanyContextService::currentOrgId() const {
    if (!visible()) return std::nullopt;
    return loadedAccount_->orgId;
}

void CompanyContextService::clearVectorCursors(const std::optional<QString> &uid) {
    if (PreferencesStore *prefs = neighbours_->preferences()) company_context_vectors::clearCursors(*prefs, uid);
}

// A queue made of events: each caller puts its own event at the tail and waits for the one it
// replaced. With A, B and C calling in turn, B waits for A's event and C for B's. The swap happens
// before the first wait, so the order of calls is the order of turns. It is not reentrant: a
// holder that awaits a second turn would wait for itself.
QCoro::Task<std::shared_ptr<CompanyContextService::Turn>> CompanyContextService::writeTurn() {
    std::shared_ptr<AsyncEvent> previous = writeTail_;
    auto mine = std::make_shared<AsyncEvent>();
    writeTail_ = mine;
    auto turn = std::make_shared<Turn>();
    turn->done = mine;
    if (previous && !previous->isSet()) co_await *previous;
    co_return turn;
}

// ---- purges

QCoro::Task<void> CompanyContextService::purgeUidNow(QString uid) {
    // Takes no turn of its own; the caller must hold one. That lets a failed commit clean up
    // inside the turn it already has.
    QPointer self(this);
    QPointer<AttachmentStore> store = neighbours_->store();
    if (store) {
        QCoro::Task<void> purging = store->purgeOrgScope(uid);
        co_await std::move(purging);
    }
    // The store's purge may have outlasted the service, and orgStore_ and neighbours_ are its
    // members.
    if (!self) co_return;
    if (orgStore_) orgStore_->deleteAllForUser(uid);
    clearVectorCursors(uid);
}

// One turn covers the whole list, so no other writer gets in between two users. The caller must
// not hold a turn.
QCoro::Task<void> CompanyContextService::purgeUids(QStringList uids) {
    QPointer self(this);
    QCoro::Task<std::shared_ptr<Turn>> waiting = writeTurn();
    std::shared_ptr<Turn> turn = co_await std::move(waiting);
    for (const QString &uid : uids) {
        if (!self) co_return;
        QCoro::Task<void> purging = purgeUidNow(uid);
        co_await std::move(purging);
    }
}

QCoro::Task<void> CompanyContextService::purge() {
    // Raised before anything else so that a running refresh fails its next check and does not put
    // back what is deleted here.
    ++generation_;
    QStringList uids;
    const auto add = [&uids](const std::optional<QString> &uid) {
        if (uid && !uid->isEmpty() && !uids.contains(*uid)) uids << *uid;
    };
    // Collected before loadedAccount_ is reset. The three sources can differ in the middle of an
    // account switch: loaded "u1", identity "u1" and signed-in "u2" give the list u1, u2.
    if (loadedAccount_) add(loadedAccount_->uid);
    add(neighbours_->identityUid());
    add(neighbours_->signedInUid());
    loadedAccount_.reset();
    lastRefreshedAtMs_.reset();
    // The list is emptied before the first wait, so readers stop seeing the contexts while the
    // rows are still being deleted.
    if (!contexts_.isEmpty()) setContexts({});
    QCoro::Task<void> purging = purgeUids(std::move(uids));
    co_await std::move(purging);
}

QCoro::Task<void> CompanyContextService::purgeForAccountDeletion(QString uid) {
    // Raised even when another account is loaded, so a refresh running for that account ends as
    // stale too.
    ++generation_;
    // Only the in-memory list depends on this test; the stored rows of `uid` are purged in both
    // cases.
    if (loadedAccount_ && loadedAccount_->uid == uid) {
        loadedAccount_.reset();
        lastRefreshedAtMs_.reset();
        setContexts({});
    }
    QCoro::Task<void> purging = purgeUids(QStringList{uid});
    co_await std::move(purging);
}

// The counterpart of purgeUids without a list of users: nullopt goes where purgeUidNow passes a
// uid, and the rows are removed with deleteAll. It takes its own turn.
QCoro::Task<void> CompanyContextService::purgeEveryone() {
    QPointer self(this);
    QCoro::Task<std::shared_ptr<Turn>> waiting = writeTurn();
    std::shared_ptr<Turn> turn = co_await std::move(waiting);
    if (!self) co_return;
    QPointer<AttachmentStore> store = neighbours_->store();
    if (store) {
        QCoro::Task<void> purging = store->purgeOrgScope(std::nullopt);
        co_await std::move(purging);
    }
    if (!self) co_return;
    if (orgStore_) orgStore_->deleteAll();
    clearVectorCursors(std::nullopt);
}

// Drops the same memory state as purge, but clears local storage for all users and not just for
// the ids known at the moment.
QCoro::Task<void> CompanyContextService::resetUserData() {
    ++generation_;
    loadedAccount_.reset();
    lastRefreshedAtMs_.reset();
    if (!contexts_.isEmpty()) setContexts({});
    QCoro::Task<void> purging = purgeEveryone();
    co_await std::move(purging);
}

// ---- refresh

QCoro::Task<void> CompanyContextService::refresh() {
    const std::optional<OrgAccount> a = account();
    if (!a) {
        QCoro::Task<void> purging = purge();
        co_await std::move(purging);
        co_return;
    }
    // Joining needs the same account and the same generation. After a purge the generations
    // differ, so a new refresh is queued behind the running one instead of trusting its result.
    if (inflight_ && inflightAccount_ == a && inflightGeneration_ == qint64(generation_)) {
        // Joins the running refresh.
        std::shared_ptr<AsyncEvent> joined = inflight_;
        // Waits on a local copy because runRefresh resets inflight_ before it sets the event. A
        // joiner is not told of a failure; that is only logged.
        if (!joined->isSet()) co_await *joined;
        co_return;
    }
    // Taken before runRefresh starts, so that it can tell whether anything raised the generation
    // while it waited for the previous refresh.
    const quint64 startGeneration = generation_;
    std::shared_ptr<AsyncEvent> previous = inflight_;
    auto done = std::make_shared<AsyncEvent>();
    const quint64 id = ++inflightId_;
    inflight_ = done;
    inflightAccount_ = a;
    inflightGeneration_ = qint64(generation_);
    QCoro::Task<void> work = runRefresh(std::move(previous), startGeneration, *a, id);
    co_await std::move(work);
}

QCoro::Task<void> CompanyContextService::runRefresh(std::shared_ptr<AsyncEvent> previous, quint64 startGeneration, OrgAccount a,
                                                    quint64 id) {
    QPointer self(this);
    // Relies on a QCoro task running at once up to its first wait: inflight_ is still the event
    // that refresh() has just stored.
    std::shared_ptr<AsyncEvent> done = inflight_;
    try {
        if (previous && !previous->isSet()) {
            co_await *previous;
            // A queued refresh runs only if nothing overtook it. If it was queued at generation 5
            // and a purge made that 6, the steps are skipped.
            if (self && generation_ == startGeneration && account() == a) {
                QCoro::Task<void> steps = refreshSteps();
                co_await std::move(steps);
            }
        } else {
            QCoro::Task<void> steps = refreshSteps();
            co_await std::move(steps);
        }
    } catch (...) {
        // Failures end here, so callers of refresh() are not handed the exception.
        logger().w(QStringLiteral("Company context refresh failed (") + LogError::typeNameOf(std::current_exception()) + QStringLiteral(")"));
    }
    // Only the newest refresh may clear the slot; an older one finishing late would otherwise drop
    // the event that new callers should join.
    if (self && inflightId_ == id) inflight_.reset();
    // Set on the failure path as well and through a local pointer, because joiners and the next
    // refresh in line would otherwise wait forever.
    done->set();
}

QCoro::Task<void> CompanyContextService::refreshSteps() {
    QPointer self(this);
    const std::optional<OrgAccount> now = account();
    if (!now) {
        QCoro::Task<void> purging = purge();
        co_await std::move(purging);
        co_return;
    }
    const OrgAccount a = *now;
    // The new generation makes the tests of earlier work fail.
    const quint64 g = ++generation_;
    // Kept in step with the rise above. If it stayed at 4 while generation_ became 5, a second
    // refresh() call would start another run instead of joining this one.
    inflightGeneration_ = qint64(g);
    const std::optional<OrgAccount> previous = loadedAccount_;
    // Set before any wait, since visible() depends on it and the stored rows shown below would
    // stay hidden otherwise.
    loadedAccount_ = a;
    const std::function<bool()> current = currentTest(g, a);
    const auto check = [&current] {
        if (!current()) throw Stale();
    };
    std::exception_ptr failure;
    try {
        // Also taken when the same user changes organisation: the accounts differ, and all rows of
        // the earlier uid go before the new ones are read.
        if (previous && *previous != a) {
            setContexts({});
            lastRefreshedAtMs_.reset();
            QCoro::Task<void> purging = purgeUids(QStringList{previous->uid});
            co_await std::move(purging);
            check();
        }
        std::vector<OrgContextRecord> local;
        {
            // The turn is confined to this block because pass takes turns of its own and would
            // wait forever behind this one.
            QCoro::Task<std::shared_ptr<Turn>> waiting = writeTurn();
            std::shared_ptr<Turn> turn = co_await std::move(waiting);
            check();
            QPointer<AttachmentStore> store = neighbours_->store();
            if (!store) throw std::runtime_error("Attachment store unavailable");
            // Clears stages left for this user by an earlier run, before any new one begins.
            QCoro::Task<void> releasing = store->releaseOrgStages(a.uid, current);
            co_await std::move(releasing);
            check();
            local = orgStore_->forUser(a.uid, a.orgId);
            check();
        }
        check();
        // Shows what is stored while the cloud is asked, but only when nothing is shown yet, so a
        // list from an earlier refresh is not replaced by rows that lack files.
        if (contexts_.isEmpty() && !local.empty()) {
            QList<CompanyContext> stored;
            for (const OrgContextRecord &row : local) stored << row.toContext();
            setContexts(std::move(stored));
        }
        // One repeat is allowed, for revisions replaced during the download. `local` is passed by
        // pointer because a pass that has already committed reloads it for the second one.
        bool retry = false;
        QCoro::Task<void> first = pass(g, a, &local, &retry);
        co_await std::move(first);
        if (retry) {
            bool again = false;
            QCoro::Task<void> second = pass(g, a, &local, &again);
            co_await std::move(second);
            if (again)
                throw firebase::FirebaseFunctionsException(QStringLiteral("failed-precondition"), QStringLiteral("Revision is no longer published"));
        }
    } catch (...) {
        // Only captured here, because co_await is not allowed inside a handler and the cleanup
        // below has to wait.
        failure = std::current_exception();
    }
    if (!failure || !self) co_return;
    bool stale = false;
    try {
        std::rethrow_exception(failure);
    } catch (const Stale &) {
        stale = true;
    } catch (...) {
    }
    if (!stale) {
        logger().w(QStringLiteral("Company context refresh failed (") + LogError::typeNameOf(failure) + QStringLiteral(")"));
        co_return;
    }
    // Stale has several causes. If a purge came, loadedAccount_ no longer matches and the purge
    // has done the work; if a newer refresh runs for the same account, account() still equals `a`.
    // Only an account change that nobody has handled is cleaned up here.
    if (loadedAccount_ == a && account() != a) {
        // The member signed out, switched or left the organisation during the refresh.
        setContexts({});
        lastRefreshedAtMs_.reset();
        QCoro::Task<void> purging = purgeUids(QStringList{a.uid});
        co_await std::move(purging);
    }
}

// All or nothing: one element that does not parse rejects the listing, so a partial list cannot
// make the commit purge contexts that are still published.
QList<CompanyContext> CompanyContextService::listing(const Map &response) const {
    const Value *found = response.find(u"contexts");
    if (!found || !found->isArray()) throw CompanyContextFormatError("Invalid company context listing");
    QList<CompanyContext> listed;
    for (const Value &element : found->array()) {
        if (!element.isMap()) throw CompanyContextFormatError("Invalid company context listing");
        listed << CompanyContext::fromMap(tolerant_snapshot_read::plainJson(element));
    }
    company_context_internal::sortByName(listed);
    return listed;
}

QCoro::Task<void> CompanyContextService::pass(quint64 g, OrgAccount a, std::vector<OrgContextRecord> *local, bool *retry) {
    QPointer self(this);
    const std::function<bool()> current = currentTest(g, a);
    const auto check = [&current] {
        if (!current()) throw Stale();
    };
    // Kept as a local shared pointer, since the release step and afterCommit run after waits that
    // the service might not survive.
    const std::shared_ptr<Neighbours> env = neighbours_;
    const QString &uid = a.uid;

    // Listing; a refusal of access purges, any other failure ends the refresh.
    Map listResponse;
    std::exception_ptr listFailure;
    try {
        QCoro::Task<Map> calling = env->call(QStringLiteral("teamListOrgContexts"), Map{{"orgId", Value(a.orgId)}});
        listResponse = co_await std::move(calling);
    } catch (...) {
        listFailure = std::current_exception();
    }
    if (listFailure) {
        // Tested before the error is looked at: a refusal caused by signing out must end as stale,
        // not as lost access.
        if (!self || !current()) throw Stale();
        bool lost = false;
        try {
            std::rethrow_exception(listFailure);
        } catch (const std::exception &e) {
            lost = company_context_vectors::accessLost(e);
        } catch (...) {
        }
        if (!lost) std::rethrow_exception(listFailure);
        // No turn is held at this point, which purge needs. `retry` stays false, so the caller
        // treats the pass as finished.
        QCoro::Task<void> purging = purge();
        co_await std::move(purging);
        co_return;
    }
    check();
    const QList<CompanyContext> listed = listing(listResponse);

    // Records each stage this pass opened, keyed by file id, with its ordinal range. The commit
    // reads it to flip and the release step to clean up, whatever happens in between.
    std::map<QString, Staged> staged;
    QStringList placeholders;
    // Set once rows and list are both in place; it decides whether the release step removes the
    // placeholder rows.
    bool committed = false;
    std::exception_ptr failure;
    try {
        QPointer<AttachmentStore> store = env->store();
        if (!store) throw std::runtime_error("Attachment store unavailable");
        for (const CompanyContext &context : listed) {
            for (const CompanyContextFile &file : context.files) {
                if (file.revision.isEmpty()) continue;
                {
                    // A short turn for each write, given back before the downloads, so that a
                    // purge does not have to wait for a whole file.
                    QCoro::Task<std::shared_ptr<Turn>> waiting = writeTurn();
                    std::shared_ptr<Turn> turn = co_await std::move(waiting);
                    check();
                    QCoro::Task<void> releasing = store->releaseRemoteStage(uid, file.id);
                    co_await std::move(releasing);
                    check();
                }
                QCoro::Task<std::optional<ContextAttachment>> reading = store->get(uid, file.id);
                const std::optional<ContextAttachment> existing = co_await std::move(reading);
                check();
                // The revision is looked up in originDeviceId, where the row built below puts it.
                // A file moved to another context or published anew fails the comparison and is
                // downloaded again.
                if (existing && existing->orgId == a.orgId && existing->parentId == context.id && existing->originDeviceId == file.revision)
                    continue;  // this revision is stored already
                ContextAttachment row;
                row.id = file.id;
                row.userId = uid;
                row.ownerScope = AttachmentOwnerScope::org;
                row.orgId = a.orgId;
                row.parentKind = AttachmentParentKind::orgContext;
                row.parentId = context.id;
                row.displayName = file.displayName;
                row.mimeType = file.mimeType;
                row.contentSha256 = file.revision;
                // This field carries the published revision for org files; the skip test above and
                // the publication check before the commit both depend on it.
                row.originDeviceId = file.revision;
                row.originDeviceName = QStringLiteral("Team");
                row.status = AttachmentStatus::ready;
                row.progressDone = file.unitCount;
                row.progressTotal = file.unitCount;
                row.createdAt = file.updatedAt.toMSecsSinceEpoch();
                row.updatedAt = row.createdAt;
                {
                    QCoro::Task<std::shared_ptr<Turn>> waiting = writeTurn();
                    std::shared_ptr<Turn> turn = co_await std::move(waiting);
                    check();
                    // A placeholder is written only where no local row exists, so stored text is
                    // not overwritten by an empty body. `local` does not learn of it, hence the
                    // separate list that keeps a second file of the same context from writing it
                    // again.
                    const bool known = std::any_of(local->begin(), local->end(), [&context](const OrgContextRecord &r) { return r.contextId == context.id; });
                    if (!known && !placeholders.contains(context.id)) {
                        placeholders << context.id;
                        orgStore_->upsert(OrgContextRecord{uid, a.orgId, context.id, context.name, QString(), 0, context.updatedAt});
                    }
                    check();
                    store->allowOrgContext(uid, context.id, QStringList{file.id});
                    QCoro::Task<std::optional<qint64>> beginning = store->beginRemoteStage(uid, row, current);
                    const std::optional<qint64> base = co_await std::move(beginning);
                    // Recorded before the check so that, if the check throws, the release step
                    // still knows of the stage.
                    if (base) staged[file.id] = Staged{row, *base, *base};
                    check();
                    if (!base) throw std::runtime_error("Company attachment could not be staged");
                }
                check();
                // Runs across all pages of the file; companyChunkPage advances it and uses it as
                // the next expected ordinal.
                qint64 count = 0;
                for (qint64 page = 0; page < file.pageCount; ++page) {
                    Map request{{"orgId", Value(a.orgId)}, {"attachmentId", Value(file.id)}, {"revision", Value(file.revision)}, {"page", Value(page)}};
                    QCoro::Task<Map> calling = env->call(QStringLiteral("teamGetOrgContextChunks"), std::move(request));
                    const Map response = co_await std::move(calling);
                    check();
                    // Parsed before the turn is taken, so a malformed page throws without having
                    // held up other writers.
                    QList<AttachmentChunk> chunks = companyChunkPage(tolerant_snapshot_read::plainJson(Value(response)), uid, file.id, &count);
                    QCoro::Task<std::shared_ptr<Turn>> waiting = writeTurn();
                    std::shared_ptr<Turn> turn = co_await std::move(waiting);
                    check();
                    QCoro::Task<bool> appending = store->appendRemoteStage(uid, row, std::move(chunks), current);
                    const bool ok = co_await std::move(appending);
                    check();
                    if (!ok) throw std::runtime_error("Company attachment page could not be stored");
                }
                // A file announced with 12 chunks that delivers 11 is refused here, before
                // anything is flipped. With pageCount 0 the loop does not run, so chunkCount must
                // be 0 too.
                if (file.chunkCount != count) throw CompanyContextFormatError("Incomplete company attachment");
                // The range starts where the store placed the stage: base 200 with 12 chunks gives
                // end 212.
                staged[file.id].end = staged[file.id].base + count;
            }
        }

        // The staged revisions must still be the published ones.
        if (!staged.empty()) {
            QCoro::Task<Map> calling = env->call(QStringLiteral("teamListOrgContexts"), Map{{"orgId", Value(a.orgId)}});
            const Map response = co_await std::move(calling);
            check();
            // Keyed by context and file together, so a file that moved to another context counts
            // as no longer published.
            std::map<std::pair<QString, QString>, QString> published;
            for (const CompanyContext &c : listing(response))
                for (const CompanyContextFile &f : c.files) published[{c.id, f.id}] = f.revision;
            for (const auto &[id, s] : staged) {
                const auto it = published.find({s.attachment.parentId, id});
                if (it == published.end() || it->second != s.attachment.originDeviceId)
                    throw firebase::FirebaseFunctionsException(QStringLiteral("failed-precondition"), QStringLiteral("Revision is no longer published"));
            }
        }

        // Commit, as one write: gone contexts and files purged, stages flipped, rows written.
        {
            // Held until the list in memory is replaced, so a purge runs either before the whole
            // commit or after it.
            QCoro::Task<std::shared_ptr<Turn>> waiting = writeTurn();
            std::shared_ptr<Turn> turn = co_await std::move(waiting);
            check();
            std::exception_ptr commitFailure;
            try {
                QSet<QString> listedIds;
                for (const CompanyContext &c : listed) listedIds.insert(c.id);
                for (const OrgContextRecord &row : *local) {
                    if (listedIds.contains(row.contextId)) continue;
                    // Attachments go before the row. If the pass stops in between, the row
                    // remains, and the next refresh finds the context through it and purges again.
                    QCoro::Task<QList<ContextAttachment>> purging = store->purgeParent(uid, row.contextId);
                    co_await std::move(purging);
                    check();
                    orgStore_->remove(uid, row.contextId);
                    check();
                }
                for (const CompanyContext &c : listed) {
                    QStringList fileIds;
                    for (const CompanyContextFile &f : c.files)
                        if (!f.revision.isEmpty()) fileIds << f.id;
                    QCoro::Task<QList<ContextAttachment>> reading = store->forParent(uid, AttachmentParentKind::orgContext, c.id);
                    const QList<ContextAttachment> existing = co_await std::move(reading);
                    check();
                    for (const ContextAttachment &e : existing) {
                        // Stored files that are no longer listed, or are listed without a
                        // revision, are removed.
                        if (fileIds.contains(e.id)) continue;
                        QCoro::Task<void> purging = store->purge(uid, e.id);
                        co_await std::move(purging);
                        check();
                    }
                    store->allowOrgContext(uid, c.id, fileIds);
                    for (const QString &fileId : fileIds) {
                        const auto s = staged.find(fileId);
                        // Not staged means that this revision was already stored, so there is
                        // nothing to flip.
                        if (s == staged.end()) continue;
                        QCoro::Task<bool> flipping = store->flipRemote(uid, s->second.attachment, s->second.base, s->second.end, current, false);
                        const bool ok = co_await std::move(flipping);
                        check();
                        if (!ok) throw std::runtime_error("Company attachment could not be stored");
                    }
                }
                for (const CompanyContext &c : listed) {
                    // Written after the flips; this also replaces a placeholder with the real text
                    // and revision.
                    orgStore_->upsert(OrgContextRecord{uid, a.orgId, c.id, c.name, c.text, c.revision, c.updatedAt});
                    check();
                }
            } catch (...) {
                commitFailure = std::current_exception();
            }
            if (commitFailure) {
                bool stale = false;
                try {
                    std::rethrow_exception(commitFailure);
                } catch (const Stale &) {
                    stale = true;
                } catch (...) {
                }
                // The account or generation changed halfway through the commit, so the user's rows
                // are removed. purgeUidNow is used because this block still holds the turn; purge
                // would queue behind it and not return.
                if (stale) {
                    QCoro::Task<void> purging = purgeUidNow(uid);
                    co_await std::move(purging);
                }
                std::rethrow_exception(commitFailure);
            }
            check();
            // Has to precede the vector import, which asks VectorSource::lists whether a file is
            // still listed in contexts_.
            setContexts(listed);
            lastRefreshedAtMs_ = nowMs();
            committed = true;
        }
        check();
        // Runs after the turn is given back, because the import takes its own turns through
        // VectorSource. A failure here reaches the same handling as the others although the commit
        // stands.
        QCoro::Task<void> importing = vectors_->run(a, listed, current);
        co_await std::move(importing);
        check();
    } catch (...) {
        failure = std::current_exception();
    }

    // Release: the stages go, and the placeholder rows unless the pass committed.
    std::exception_ptr releaseFailure;
    // writeTurn belongs to the service, so without it there is no queue to enter and the step is
    // left out.
    if (self) {
        try {
            QCoro::Task<std::shared_ptr<Turn>> waiting = writeTurn();
            std::shared_ptr<Turn> turn = co_await std::move(waiting);
            QPointer<AttachmentStore> store = env->store();
            for (const auto &[id, s] : staged) {
                if (!store) break;
                // Applies to flipped files as well as to those a failure left half downloaded.
                QCoro::Task<void> releasing = store->releaseRemoteStage(uid, id);
                co_await std::move(releasing);
            }
            // Without a commit the placeholders would stay behind as contexts with no text and be
            // shown by the next refresh.
            if (!committed && self)
                for (const QString &id : placeholders) orgStore_->remove(uid, id);
        } catch (...) {
            releaseFailure = std::current_exception();
        }
    }
    // Takes precedence over a failure of the pass itself, which is then not classified.
    if (releaseFailure) std::rethrow_exception(releaseFailure);
    if (!self) throw Stale();

    if (!failure) {
        // The release step waited, so the account is tested once more before afterCommit is given
        // the same test.
        check();
        env->afterCommit(current);
        co_return;
    }
    PassFailure kind = PassFailure::other;
    try {
        std::rethrow_exception(failure);
    } catch (const Stale &) {
        kind = PassFailure::stale;
    } catch (const firebase::FirebaseFunctionsException &e) {
        // Staleness comes first, so that an error provoked by signing out is not read as lost
        // access. The retry case matches code and message exactly; both must stay the same as in
        // the exception thrown after the second listing.
        if (!current()) kind = PassFailure::stale;
        else if (e.code() == "failed-precondition" && e.message() == "Revision is no longer published") kind = PassFailure::retry;
        else if (company_context_vectors::accessLost(e)) kind = PassFailure::accessLost;
    } catch (...) {
        if (!current()) kind = PassFailure::stale;
    }
    switch (kind) {
    case PassFailure::stale:
        throw Stale();
    case PassFailure::retry:
        // The commit changed the rows, and the second pass uses `local` to decide which contexts
        // are gone and which need a placeholder.
        if (committed) *local = orgStore_->forUser(uid, a.orgId);
        check();
        *retry = true;
        co_return;
    case PassFailure::accessLost: {
        // The turns of this pass have been given back by now, so purge can take its own.
        QCoro::Task<void> purging = purge();
        co_await std::move(purging);
        co_return;
    }
    case PassFailure::none:
    case PassFailure::other:
        break;
    }
    // The original exception goes on to refreshSteps, which logs it and keeps the contexts already
    // shown.
    std::rethrow_exception(failure);
}

QCoro::Task<void> CompanyContextService::refreshIfStale() {
    // An age of exactly kStaleAfterMs already counts as stale. The time is set only by a commit,
    // so a first refresh that failed is tried again on the next call, as is one after a purge or
    // an account change.
    if (visible() && lastRefreshedAtMs_ && nowMs() - *lastRefreshedAtMs_ < kStaleAfterMs) co_return;
    QCoro::Task<void> refreshing = refresh();
    co_await std::move(refreshing);
}
