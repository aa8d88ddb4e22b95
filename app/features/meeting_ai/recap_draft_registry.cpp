/*
 * Hands out numbered grants for showing and storing streamed recaps, and ignores what a superseded
 * holder still tries to do. A manual regeneration takes a commit token and a draft lease for its
 * key, streams partials into the draft under the lease, then stores through
 * commitLatestManualRecapResult, which asks about the token before storing and again before
 * applying. The two grants are separate because a screen has one draft but one token per key:
 * starting session B hides the draft of A, yet the result of A can still be stored.
 */
#include "features/meeting_ai/recap_draft_registry.h"

#include "runtime/logger.h"

#include <memory>
#include <stdexcept>

QString sessionRecapDraftKey(const QString &firestoreId, const std::optional<qint64> &localId) {
    if (!firestoreId.isEmpty()) return firestoreId;
    return localId ? QString::number(*localId) : QString();
}

// ---- background drafts

RecapDraftBoard *makeRecapDraftBoard(QObject *parent) { return new RecapDraftRegistry(parent); }

QString RecapDraftRegistry::resolveRecapDraftKey(const std::optional<QString> &firestoreId, const QString &processingKey,
                                                 const std::optional<qint64> &sessionId) {
    if (!processingKey.isEmpty()) return processingKey;
    // A cloud id that is present but empty is returned as it is, without falling back to the local
    // id, so beginResolved then grants nothing; sessionRecapDraftKey does fall back.
    if (firestoreId) return *firestoreId;
    return sessionId ? QString::number(*sessionId) : QString();
}

RecapDraftLease RecapDraftRegistry::begin(const QString &key) {
    if (key.isEmpty()) throw std::invalid_argument("key: must not be empty");
    const quint64 number = ++counter_;
    latest_.insert(key, number);
    drafts_.insert(key, QString());
    emit draftsChanged();
    return RecapDraftLease{key, number};
}

std::optional<RecapDraftLease> RecapDraftRegistry::beginResolved(const std::optional<QString> &firestoreId,
                                                                 const QString &processingKey,
                                                                 const std::optional<qint64> &sessionId) {
    const QString key = resolveRecapDraftKey(firestoreId, processingKey, sessionId);
    if (key.isEmpty()) return std::nullopt;
    return begin(key);
}

// With leases 1 and 2 given for one key, latest_ holds 2 and lease 1 is refused. Once lease 2
// finishes the entry is gone, so lease 1 stays stale instead of becoming current again.
bool RecapDraftRegistry::isLatest(const RecapDraftLease &lease) const {
    const auto it = latest_.constFind(lease.key);
    return it != latest_.constEnd() && *it == lease.number;
}

bool RecapDraftRegistry::update(const RecapDraftLease &lease, const QString &text) {
    if (!isLatest(lease)) return false;
    drafts_.insert(lease.key, text);
    emit draftsChanged();
    return true;
}

bool RecapDraftRegistry::finish(const RecapDraftLease &lease) {
    if (!isLatest(lease)) return false;
    // Both entries go together: without the draft entry, resolveSessionRecapPresentation falls
    // through to the stored recap.
    latest_.remove(lease.key);
    drafts_.remove(lease.key);
    emit draftsChanged();
    return true;
}

void RecapDraftRegistry::clear() {
    // counter_ is deliberately not reset below: a lease numbered 1 from before the clear would
    // otherwise match a new lease 1 of the same key.
    const bool had = !drafts_.isEmpty() || !latest_.isEmpty();
    drafts_.clear();
    latest_.clear();
    if (had) emit draftsChanged();
}

std::optional<QString> RecapDraftRegistry::draft(const QString &key) const {
    const auto it = drafts_.constFind(key);
    if (it == drafts_.constEnd()) return std::nullopt;
    return *it;
}

QVariantMap RecapDraftRegistry::drafts() const {
    QVariantMap out;
    for (auto it = drafts_.constBegin(); it != drafts_.constEnd(); ++it) out.insert(it.key(), it.value());
    return out;
}

// ---- the manual draft of a details screen

ManualRecapDraftLease ManualRecapDraftOwner::begin(const QString &key) {
    const ManualRecapDraftLease lease{key, ++counter_};
    if (closed_) return lease;  // a closed screen shows nothing: the lease is stale from the start
    // Replaces the current lease whatever its key was, so a draft of another session on this
    // screen stops here too.
    current_ = lease;
    setDraft(QString());
    return lease;
}

bool ManualRecapDraftOwner::owns(const ManualRecapDraftLease &lease) const { return current_ && *current_ == lease; }

bool ManualRecapDraftOwner::update(const ManualRecapDraftLease &lease, const QString &text) {
    if (!owns(lease)) return false;
    setDraft(text);
    return true;
}

bool ManualRecapDraftOwner::finish(const ManualRecapDraftLease &lease) {
    if (!owns(lease)) return false;
    current_.reset();
    setDraft(std::nullopt);
    return true;
}

void ManualRecapDraftOwner::invalidate() {
    ++counter_;
    // Dropping the current lease is what makes the earlier ones stale, since owns() needs one to
    // compare with.
    current_.reset();
    setDraft(std::nullopt);
}

bool ManualRecapDraftOwner::isActiveFor(const QString &key) const { return current_ && current_->key == key; }

void ManualRecapDraftOwner::close() {
    invalidate();
    closed_ = true;
}

void ManualRecapDraftOwner::setDraft(std::optional<QString> text) {
    // A null draft and an empty one differ here, so beginning on a hidden draft does notify, while
    // a repeated partial with the same text does not.
    if (draft_ == text) return;
    draft_ = std::move(text);
    emit draftChanged();
}

// ---- commit tokens

ManualRecapCommitToken ManualRecapCommitTracker::begin(const QString &key) {
    const ManualRecapCommitToken token{key, ++counter_};
    // Staleness is per key: tokens A/1 and B/2 are both the latest of their keys, and A/3 then
    // outdates A/1 but not B/2.
    latest_.insert(key, token.number);
    return token;
}

bool ManualRecapCommitTracker::isLatest(const ManualRecapCommitToken &token) const {
    const auto it = latest_.constFind(token.key);
    return it != latest_.constEnd() && *it == token.number;
}

bool ManualRecapCommitTracker::finish(const ManualRecapCommitToken &token) {
    // A stale token leaves the entry alone, so an older run that ends late cannot take away the
    // newer run's right to store.
    if (!isLatest(token)) return false;
    latest_.remove(token.key);
    return true;
}

// ---- which recap a screen shows

SessionRecapPresentation resolveSessionRecapPresentation(const QString &key, const QString &persistedRecap,
                                                         const RecapDraftRegistry *backgroundDrafts,
                                                         const ManualRecapDraftOwner *manualDrafts) {
    // An active manual draft wins even while its text is still empty, so the stored recap
    // disappears as soon as a regeneration begins.
    if (manualDrafts && manualDrafts->isActiveFor(key))
        return {manualDrafts->draft().value_or(QString()), RecapPresentationSource::manualDraft};
    if (!key.isEmpty() && backgroundDrafts) {
        if (const std::optional<QString> draft = backgroundDrafts->draft(key))
            return {*draft, RecapPresentationSource::backgroundDraft};
    }
    return {persistedRecap, RecapPresentationSource::persisted};
}

QCoro::Task<bool> commitLatestManualRecapResult(std::function<bool()> stillLatest, std::function<QCoro::Task<bool>()> store,
                                                std::function<void()> apply) {
    // An unset check counts as stale, so nothing is stored without one.
    if (!stillLatest || !stillLatest()) co_return false;
    auto storing = store();
    const bool stored = co_await std::move(storing);
    if (!stored) co_return false;
    // Asked again because a newer generation may have begun while the store was suspended. The
    // result is then stored but not applied, and the answer is still true.
    if (apply && stillLatest()) apply();
    co_return true;
}

// ---- manual regeneration

namespace {

// Stores through `save` and notes a discarded artefact.
QCoro::Task<bool> saveNoting(std::function<QCoro::Task<bool>(QVariant, QString, std::optional<QString>)> save, QVariant sessionId,
                             QString recap, std::optional<QString> title, std::shared_ptr<bool> discarded) {
    // The commit answers false both for a stale token and for a discarded artefact; the shared
    // flag lets regenerateWith tell them apart. If the save throws, the flag stays false and the
    // exception goes on to the caller.
    auto saving = save(std::move(sessionId), std::move(recap), std::move(title));
    const bool stored = co_await std::move(saving);
    *discarded = !stored;
    co_return stored;
}

}  // namespace

std::unique_ptr<ManualRecapRegenerator> makeManualRecapRegenerator(std::shared_ptr<ManualRecapRegenerator::Sources> sources) {
    return std::make_unique<ManualRecapRegeneration>(std::move(sources));
}

ManualRecapRegeneration::ManualRecapRegeneration(std::shared_ptr<Sources> sources, QObject *parent)
    : QObject(parent), sources_(std::move(sources)) {
    if (!sources_) throw std::invalid_argument("ManualRecapRegeneration: sources must not be null");
}

// Closing here hides a visible draft, with its signal, while the members still exist.
ManualRecapRegeneration::~ManualRecapRegeneration() { drafts_.close(); }

QCoro::Task<ManualRecapRegeneration::Outcome> ManualRecapRegeneration::regenerate(
    MeetingSummaryRequest request, std::function<void(nlohmann::ordered_json result)> apply) {
    Hooks hooks;
    // An unset callback must leave the hook unset: a wrapper around it would pass the later null
    // test and throw when called.
    if (apply) hooks.apply = [apply](const nlohmann::ordered_json &result, const QString &, const std::optional<QString> &) { apply(result); };
    auto running = regenerateWith(std::move(request), std::move(hooks));
    co_return (co_await std::move(running)).outcome;
}

QCoro::Task<ManualRecapRegeneration::Result> ManualRecapRegeneration::regenerateWith(MeetingSummaryRequest request, Hooks hooks) {
    using Json = nlohmann::ordered_json;
    // The ids are copied out now because the request is moved into generate() below.
    const QString firestoreId = request.firestoreId.value_or(QString());
    const std::optional<qint64> localId = request.sessionId;
    const QString key = hooks.draftKey.value_or(sessionRecapDraftKey(firestoreId, localId));
    // The screen may be destroyed while this coroutine is suspended, so members are reached
    // through this pointer and it is tested first after the generation.
    QPointer self(this);
    const ManualRecapCommitToken token = commits_.begin(key);
    const ManualRecapDraftLease lease = drafts_.begin(key);
    // Every path: the token and the lease end, while the screen is still there.
    struct Finish {
        QPointer<ManualRecapRegeneration> screen;
        ManualRecapCommitToken token;
        ManualRecapDraftLease lease;
        // Also runs when the generation or the store throws. For a superseded run both calls do
        // nothing, so the newer draft and token survive. On success it runs after the apply, so
        // the draft is still held while the new recap is handed over.
        ~Finish() {
            if (!screen) return;
            screen->commits_.finish(token);
            screen->drafts_.finish(lease);
        }
    } finishing{self, token, lease};

    request.onPartial = [self, lease, key](const QString &text) {
        // Partials are dropped while another session is shown, but the lease is kept, so they
        // reach the draft again if the screen returns to this key before a newer grant.
        if (!self || self->shownKey() != key) return;
        self->drafts_.update(lease, text);
    };
    // A local share keeps the sources alive for the generation and the save even if the screen
    // goes away.
    const std::shared_ptr<Sources> sources = sources_;
    auto generating = sources->generate(std::move(request));
    const Json result = co_await std::move(generating);
    if (!self) co_return Result{Outcome::superseded, result};
    const std::function<bool()> sameAccount = hooks.sameAccount;
    // The order of these checks decides the outcome: a failure after an account change reports
    // accountChanged, and a failed run reports failed even when a newer one has begun.
    if (sameAccount && !sameAccount()) co_return Result{Outcome::accountChanged, result};
    if (result.value("generation_failed", false) == true) co_return Result{Outcome::failed, result};
    if (!commits_.isLatest(token)) co_return Result{Outcome::superseded, result};

    // Reading the field as Json first lets a missing or non-string recap become an empty text
    // instead of a type error.
    const QString recap = result.value("recap", Json()).is_string() ? QString::fromStdString(result.at("recap").get<std::string>()) : QString();
    std::optional<QString> title;
    if (hooks.title) {
        // The hook has the last word: when it returns none, the result's own title is not used and
        // the stored one stays.
        title = hooks.title(result);
    } else {
        const std::string titleText = result.value("title", Json()).is_string() ? result.at("title").get<std::string>() : std::string();
        // An empty title keeps the stored one.
        if (!titleText.empty()) title = QString::fromStdString(titleText);
    }
    // The store prefers the local id, while the default draft key prefers the cloud id: with cloud
    // id "abc" and local id 42 the draft runs under "abc" and the save gets 42 as a qint64.
    const QVariant sessionId = localId ? QVariant(*localId) : QVariant(firestoreId);
    std::function<QCoro::Task<bool>(QVariant, QString, std::optional<QString>)> save = hooks.save;
    if (!save)
        save = [sources](QVariant id, QString text, std::optional<QString> storedTitle) {
            return sources->save(std::move(id), std::move(text), std::move(storedTitle));
        };
    auto discarded = std::make_shared<bool>(false);
    // The account is checked again with the token, since it can change while the store is
    // suspended; the result is then not applied.
    auto committing = commitLatestManualRecapResult(
        [self, token, sameAccount] { return self && self->commits_.isLatest(token) && (!sameAccount || sameAccount()); },
        [save, sessionId, recap, title, discarded] { return saveNoting(save, sessionId, recap, title, discarded); },
        // The result is the session's it began for: a screen showing another one by now is left alone.
        [self, key, apply = hooks.apply, result, recap, title] {
            if (apply && self && self->shownKey() == key) apply(result, recap, title);
        });
    const bool committed = co_await std::move(committing);
    if (committed) {
        logger().i(QStringLiteral("[ManualRecap] Stored a regenerated recap (%1 characters)").arg(recap.size()));
        co_return Result{Outcome::stored, result};
    }
    // An unset flag here means the check refused before the store ran.
    co_return Result{*discarded ? Outcome::discarded : Outcome::superseded, result};
}
