/*
 * Decides when the embedding model should be fetched in the background and runs that download.
 * Account changes, a session falling idle, download state changes and large topic chats lead to
 * request(), which marks work as pending and keeps a single loop running; run() then calls
 * evaluate() until nothing is pending. evaluate() checks its conditions again after it has waited,
 * because account, session and model can change meanwhile. A generation counter, raised when the
 * account is forgotten, makes older continuations give up. start() must run first, since request()
 * does nothing before it.
 */
#include "features/attachments/search_model_auto_download.h"

#include "core/config/platform_init.h"
#include "features/attachments/attachment_store.h"
#include "features/attachments/embedding_service.h"
#include "runtime/async_event.h"
#include "runtime/clock.h"
#include "runtime/logger.h"
#include "runtime/preferences_store.h"

#include <QTimer>

namespace {

QString typeNameOf(std::exception_ptr error) { return LogError::typeNameOf(error); }

}  // namespace

// The embedding service and the store are kept as QPointers, which turn null when those objects
// die; the other four are plain references and must outlive this object. No signal is connected
// until start().
SearchModelAutoDownload::SearchModelAutoDownload(Collaborators collaborators, QObject *parent)
    : QObject(parent),
      embeddings_(&collaborators.embeddings),
      store_(&collaborators.store),
      preferences_(collaborators.preferences),
      account_(collaborators.account),
      session_(collaborators.session),
      conditions_(collaborators.conditions) {}

SearchModelAutoDownload::~SearchModelAutoDownload() {
    for (const auto &c : sessionObserver_) disconnect(c);
    for (const auto &c : subscriptions_) disconnect(c);
}

bool SearchModelAutoDownload::supported() const {
    return PlatformInit::isSearchModelAutoDownloadSupported();
}

bool SearchModelAutoDownload::sessionBusyNow() const { return session_.ownsMachine(); }

bool SearchModelAutoDownload::promptDismissed() const { return conditions_.promptDismissed(); }

std::optional<QString> SearchModelAutoDownload::signedInUser() const {
    return account_.currentUserId();
}

// Tells a continuation whether the account it began with still stands. The id alone is not enough:
// after signing out and back in as the same user it matches again, but forgetAccount() has raised
// generation_ meanwhile. The live user is compared too, which catches a switch whose signal has
// not arrived yet.
bool SearchModelAutoDownload::current(const QString &id, quint64 generation) const {
    return !closed_ && generation_ == generation && accountId_ == id && signedInUser() == id;
}

void SearchModelAutoDownload::start() {
    if (started_ || closed_ || !supported()) return;
    started_ = true;
    if (EmbeddingService *embeddings = embeddings_) {
        observedEmbeddings_ = embeddings;
        subscriptions_ << connect(embeddings, &EmbeddingService::statusChanged, this, [this] { onDownloadStateChanged(); });
    }
    subscriptions_ << account_.observeUser(this, [this] { accountChanged(); });
    observeSession();
    accountChanged();
}

void SearchModelAutoDownload::onClose() {
    if (closed_) return;
    // Set before the cancel inside forgetAccount(), so status signals caused by it return early in
    // onDownloadStateChanged().
    closed_ = true;
    forgetAccount();
    for (const auto &c : sessionObserver_) disconnect(c);
    sessionObserver_.clear();
    for (const auto &c : subscriptions_) disconnect(c);
    subscriptions_.clear();
}

QCoro::Task<void> SearchModelAutoDownload::resetUserData() {
    // accountId_ ends empty, so the next accountChanged() treats a user still signed in as new and
    // starts the delay again. userStopped_ is kept.
    forgetAccount();
    co_return;
}

void SearchModelAutoDownload::observeSession() {
    // request() calls this as well, so an observation that gave no connections is tried again,
    // while an existing one is not doubled.
    if (!sessionObserver_.isEmpty()) return;
    sessionObserver_ = session_.observe(this, [this] {
        if (closed_) return;
        if (sessionBusyNow()) cancelOwnDownload();
        else request();
    });
}

void SearchModelAutoDownload::onDownloadStateChanged() {
    EmbeddingService *embeddings = observedEmbeddings_;
    if (closed_ || !embeddings) return;
    // Only changes of the download state count; the service signals every status change.
    const int state = embeddings->downloadStateValue();
    if (state == lastDownloadState_) return;
    lastDownloadState_ = state;
    const bool ownRunning = ownDownload_.isValid() && !ownDownload_.isReady();
    if (embeddings->downloadState() == EmbeddingDownloadState::idle && ownRunning && !cancelledOwn_) {
        // Someone else (the user, from the status element) stopped the automatic download.
        userStopped_ = true;
    } else if (embeddings->downloadState() == EmbeddingDownloadState::approvalRequired && !ownRunning) {
        request();
    }
}

void SearchModelAutoDownload::accountChanged() {
    if (closed_) return;
    const std::optional<QString> id = signedInUser();
    // evaluate() and noteBigTopicChat() also call this to catch up, so an unchanged id must leave
    // the running timer and the generation alone.
    if (id == accountId_) return;
    forgetAccount();
    accountId_ = id;
    if (!id || id->isEmpty()) return;
    // Read after forgetAccount() raised it; an earlier value would make current() fail when the
    // timer fires.
    const quint64 generation = generation_;
    accountTimer_ = Clock::instance().createTimer(this);
    accountTimer_->setSingleShot(true);
    ClockTimer *timer = accountTimer_;
    connect(timer, &ClockTimer::timeout, this, [this, timer, id = *id, generation] {
        if (accountTimer_ != timer) return;
        accountTimer_ = nullptr;
        timer->deleteLater();
        if (current(id, generation)) request();
    });
    timer->start(kAccountDelay);
}

void SearchModelAutoDownload::forgetAccount() {
    // Raised first so that evaluations suspended for the old account fail current() when they
    // resume. The remembered big topic is dropped from memory below, while its stored preference
    // stays for that user's next sign-in.
    ++generation_;
    if (accountTimer_) {
        accountTimer_->stop();
        accountTimer_->deleteLater();
        accountTimer_ = nullptr;
    }
    pending_ = false;
    cancelOwnDownload();
    accountId_.reset();
    bigTopicAccountId_.reset();
}

void SearchModelAutoDownload::cancelOwnDownload() {
    if (!ownDownload_.isValid() || ownDownload_.isReady()) return;
    // Must precede cancelDownload(): the idle state that follows would otherwise be taken in
    // onDownloadStateChanged() for a stop by the user and turn automatic downloads off.
    cancelledOwn_ = true;
    if (EmbeddingService *embeddings = embeddings_) embeddings->cancelDownload();
}

void SearchModelAutoDownload::request() {
    if (closed_ || !started_ || !supported()) return;
    observeSession();
    pending_ = true;
    if (runFuture_.isValid()) return;
    // The loop starts on a fresh turn of the event loop, never inside the caller's signal.
    runFuture_ = SharedTask<void>([](QPointer<SearchModelAutoDownload> self) -> QCoro::Task<void> {
        auto turn = std::make_shared<AsyncEvent>();
        QTimer::singleShot(0, [turn] { turn->set(); });
        co_await *turn;
        if (!self) co_return;
        QCoro::Task<void> running = self->run();
        co_await std::move(running);
        if (!self) co_return;
        // A request made after run()'s last look at pending_ found runFuture_ still valid and
        // started nothing, so the flag is looked at once more after clearing it.
        self->runFuture_ = SharedTask<void>();
        if (self->pending_ && !self->closed_) self->request();
    }(QPointer<SearchModelAutoDownload>(this)));
}

QCoro::Task<void> SearchModelAutoDownload::run() {
    QPointer<SearchModelAutoDownload> self(this);
    while (self && self->pending_ && !self->closed_) {
        // Cleared before evaluating, so a request arriving during the evaluation leads to another
        // pass. Three such requests merge into one.
        self->pending_ = false;
        try {
            QCoro::Task<void> evaluating = self->evaluate();
            co_await std::move(evaluating);
        } catch (...) {
            logger().w(QStringLiteral("[SearchModelAutoDownload] Download deferred (") + typeNameOf(std::current_exception()) + QStringLiteral(")"));
        }
    }
}

QCoro::Task<void> SearchModelAutoDownload::evaluate() {
    QPointer<SearchModelAutoDownload> self(this);
    accountChanged();
    const quint64 gen = generation_;
    const QString id = accountId_.value_or(QString());
    if (id.isEmpty() || userStopped_ || sessionBusyNow() || promptDismissed()) co_return;
    QPointer<EmbeddingService> embeddings = embeddings_;
    if (!embeddings) co_return;
    if (embeddings->isAcquiring() && embeddings->downloadState() == EmbeddingDownloadState::approvalRequired) {
        // Work that wants the model is waiting for approval: let it settle first.
        QCoro::Task<void> draining = embeddings->drain();
        co_await std::move(draining);
        if (!self || !embeddings) co_return;
    }
    if (!current(id, gen) || embeddings->isAcquiring() || embeddings->hasModelFile()) co_return;
    if (!current(id, gen)) co_return;
    QCoro::Task<bool> asking = wanted(id, gen);
    const bool want = co_await std::move(asking);
    if (!self || !current(id, gen) || !want || sessionBusyNow()) co_return;
    QCoro::Task<bool> checking = checkDisk();
    const bool room = co_await std::move(checking);
    if (!self || !current(id, gen) || !embeddings) co_return;
    if (!supported() || embeddings->hasModelFile() || embeddings->isAcquiring() || sessionBusyNow() || !room || promptDismissed() ||
        userStopped_)
        co_return;
    cancelledOwn_ = false;
    // Taken before the download starts, so that a cancel during it shows as a changed number
    // below.
    const quint64 cancelsBefore = embeddings->cancelGeneration();
    SharedTask<bool> mine(embeddings->downloadModelAutomatically(id));
    ownDownload_ = mine;
    const quint64 own = ++ownDownloadCount_;
    std::exception_ptr error;
    try {
        QCoro::Task<bool> downloading = mine.get();
        co_await std::move(downloading);
    } catch (...) {
        error = std::current_exception();
    }
    if (!self) co_return;
    // A cancel by someone else can end the download before its idle state is signalled: an own
    // download cancelled meanwhile, not by this object, was stopped by the user.
    if (ownDownloadCount_ == own && !cancelledOwn_ && embeddings && embeddings->cancelGeneration() != cancelsBefore) userStopped_ = true;
    if (ownDownloadCount_ == own) {
        ownDownload_ = SharedTask<bool>();
        cancelledOwn_ = false;
    }
    // A failed automatic attempt leaves no failure on screen.
    if (current(id, gen) && embeddings && !embeddings->isAcquiring() && embeddings->downloadState() == EmbeddingDownloadState::failed)
        embeddings->resetFailedDownloadState();
    // Thrown on only after the own-download state and the failed state are dealt with; run() logs
    // it, and a later request may try again.
    if (error) std::rethrow_exception(error);
}

// Goes from cheap to costly: the topic noted in memory, the stored flag, then a store query for a
// usable file. The store's answer counts only if the account is unchanged after the wait.
QCoro::Task<bool> SearchModelAutoDownload::wanted(QString id, quint64 generation) {
    if (bigTopicAccountId_ == id) co_return true;
    if (preferences_.getBool(searchModelBigTopicKeyFor(id)).value_or(false)) co_return true;
    AttachmentStore *store = store_;
    if (!store) co_return false;
    QPointer<SearchModelAutoDownload> self(this);
    QCoro::Task<std::optional<AttachmentStore::ParentRef>> finding = store->firstUsableFileEmbeddingParent(id);
    const std::optional<AttachmentStore::ParentRef> parent = co_await std::move(finding);
    co_return self && current(id, generation) && parent.has_value();
}

QCoro::Task<bool> SearchModelAutoDownload::checkDisk() {
    EmbeddingService *embeddings = embeddings_;
    if (!supported() || !embeddings || !embeddings->catalogEntry()) co_return false;
    const std::optional<SpaceCheck> space = conditions_.checkSpace(embeddings->catalogEntry()->filename(), embeddings->modelsDirectory());
    // With space judged sufficient, 345 MB free is refused and 346 accepted; unreadable free space
    // gives false.
    co_return space && space->sufficient && space->availableMB >= kMinimumFreeMB;
}

void SearchModelAutoDownload::noteBigTopicChat() {
    if (closed_) return;
    try {
        if (!supported()) return;
        accountChanged();
        if (!accountId_ || accountId_->isEmpty()) return;
        // Set before the preference is written: if the store refuses, rememberBigTopic() throws
        // before its request(), yet a later evaluation still finds the topic here.
        bigTopicAccountId_ = accountId_;
        rememberBigTopic(*accountId_, generation_);
    } catch (...) {
        logger().w(QStringLiteral("[SearchModelAutoDownload] Topic flag deferred (") + typeNameOf(std::current_exception()) + QStringLiteral(")"));
    }
}

void SearchModelAutoDownload::rememberBigTopic(const QString &id, quint64 generation) {
    if (!current(id, generation)) return;
    const QString key = searchModelBigTopicKeyFor(id);
    if (!preferences_.getBool(key).value_or(false) && !preferences_.setBool(key, true)) throw std::logic_error("search_model_topic_preference");
    if (current(id, generation)) request();
}
