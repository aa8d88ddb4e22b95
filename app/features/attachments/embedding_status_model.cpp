/*
 * Turns the embedding service's state and one parent's file coverage into the status, texts and
 * form a view shows, and passes download, cancel, retry and removal on to the service. A change of
 * parent, pending files or service status raises a generation counter, drops the held coverage and
 * asks for a new asynchronous read. An answer counts only while the generation and the inputs
 * captured at its start still hold. One read runs at a time, and requests made meanwhile collapse
 * into a single follow-up. The getters compute from current state on each call, so changed() tells
 * a view to ask them again.
 */
#include "features/attachments/embedding_status_model.h"

#include "features/attachments/embedding_service.h"
#include "features/attachments/embedding_speed_test_service.h"
#include "features/attachments/attachment_failure_log.h"
#include "l10n/localization_manager.h"
#include "runtime/task_helpers.h"

#include <algorithm>
#include <stdexcept>

namespace {

std::shared_ptr<EmbeddingStatusModel::Sources> &testSources() {
    static std::shared_ptr<EmbeddingStatusModel::Sources> sources;
    return sources;
}

}  // namespace

// Applies to models built afterwards through the parent-only constructor; those already built keep
// their sources. Passing null brings the registered sources back.
void EmbeddingStatusModel::setSourcesForTesting(std::shared_ptr<Sources> sources) { testSources() = std::move(sources); }

EmbeddingStatusModel::EmbeddingStatusModel(QObject *parent)
    : EmbeddingStatusModel(testSources() ? testSources() : registeredSources(), parent) {}

EmbeddingStatusModel::EmbeddingStatusModel(std::shared_ptr<Sources> sources, QObject *parent) : QObject(parent), sources_(std::move(sources)) {
    // The methods below dereference sources_ without a check, so null is refused before bind()
    // makes the first use of it.
    if (!sources_) throw std::invalid_argument("The embedding status needs its sources");
    bind();
}

EmbeddingStatusModel::~EmbeddingStatusModel() = default;

void EmbeddingStatusModel::setDeviceView(bool deviceView) {
    if (deviceView == deviceView_) return;
    deviceView_ = deviceView;
    // Listeners hear parentChanged() while the old coverage is still held; rebindParent() then
    // clears it and emits changed().
    emit parentChanged();
    rebindParent();
}

void EmbeddingStatusModel::setParentKind(int kind) {
    if (AttachmentParentKind(kind) == parentKind_) return;
    parentKind_ = AttachmentParentKind(kind);
    emit parentChanged();
    rebindParent();
}

void EmbeddingStatusModel::setParentId(const QString &id) {
    if (id == parentId_) return;
    parentId_ = id;
    emit parentChanged();
    rebindParent();
}

void EmbeddingStatusModel::setFilesPending(bool pending) {
    if (pending == filesPending_) return;
    filesPending_ = pending;
    emit parentChanged();
    // The parent is the same, so its watch stays and only the coverage is dropped. While files are
    // pending requestCoverage() declines to read, and the read comes once this turns false.
    invalidate();
}

void EmbeddingStatusModel::setHasSearchableFiles(bool searchable) {
    // The optional starts empty, and an empty optional never equals a bool, so a first call with
    // false still counts as a change.
    if (hasSearchableFiles_ == searchable) return;
    hasSearchableFiles_ = searchable;
    emit parentChanged();
    invalidate();
}

// A new parent (or form): the old coverage and its watch go, a read for the new one follows.
void EmbeddingStatusModel::rebindParent() {
    // Makes a read in flight stale, and keeps a download started for the former parent from
    // marking the new one as failed.
    ++generation_;
    watch_.reset();
    coverage_.reset();
    downloadFailed_ = false;
    AttachmentStore *store = sources_->store();
    const QString user = uid();
    // The device view belongs to no parent and needs no watch. Without a store, user or parent id
    // watch_ also stays empty.
    if (!deviceView_ && !parentId_.isEmpty() && store && !user.isEmpty()) {
        watch_ = store->watchParent(user, parentId_);
        if (watch_) connect(watch_.get(), &AttachmentParentWatch::changed, this, &EmbeddingStatusModel::invalidate);
    }
    requestCoverage();
    emit changed();
}

// Serves the parent watch, the service's status signal and the two file setters. Until the new
// answer arrives the coverage is empty, which preparing() counts as not ready.
void EmbeddingStatusModel::invalidate() {
    ++generation_;
    coverage_.reset();
    downloadFailed_ = false;
    requestCoverage();
    emit changed();
}

void EmbeddingStatusModel::requestCoverage() {
    if (reading_) {
        // The running read is left to finish. Three calls during it set the same flag and cost one
        // further read, not three.
        readAgain_ = true;
        return;
    }
    EmbeddingService *s = service();
    // These checks also protect readCoverage(), which uses the service without testing it for
    // null.
    if (deviceView_ || !s || !s->selectedProfile() || filesPending_ || uid().isEmpty() || parentId_.isEmpty()) return;
    // Set before the call because a QCoro task runs at once up to its first suspension. A read
    // that ends without suspending clears the flag itself, and setting it afterwards would block
    // later reads.
    reading_ = true;
    readAgain_ = false;
    fireAndForget(readCoverage(QPointer<EmbeddingStatusModel>(this), generation_), QStringLiteral("[Attachments] Coverage read failed"),
                  FailureLogLevel::Warning);
}

// Works through self instead of this, because the element can be destroyed while the read is
// suspended. The values copied here, before the wait, are what the answer is later checked
// against.
QCoro::Task<void> EmbeddingStatusModel::readCoverage(QPointer<EmbeddingStatusModel> self, quint64 generation) {
    QPointer<EmbeddingService> embeddings = self->service();
    const QString user = self->uid();
    const QString parent = self->parentId_;
    const AttachmentParentKind kind = self->parentKind_;
    const std::optional<QString> tag = embeddings->selectedProfile() ? std::optional<QString>(embeddings->selectedProfile()->tag()) : std::nullopt;
    // The same element, binding, user, parent, service and profile, with no files pending.
    const std::function<bool()> current = [self, generation, user, parent, embeddings, tag] {
        // The generation catches changes this model was told about; the other comparisons catch a
        // user, service or profile that changed without invalidate() being called. The pointers
        // come first because the rest dereferences them.
        return self && embeddings && self->generation_ == generation && !self->filesPending_ && self->uid() == user &&
               self->parentId_ == parent && self->service() == embeddings.data() &&
               (embeddings->selectedProfile() ? std::optional<QString>(embeddings->selectedProfile()->tag()) : std::nullopt) == tag;
    };
    std::optional<AttachmentStore::Coverage> coverage;
    bool read = false;
    try {
        QCoro::Task<std::optional<AttachmentStore::Coverage>> reading = embeddings->coverageForParent(parent, kind, current, user);
        coverage = co_await std::move(reading);
        read = true;
    } catch (...) {
        // The exception must end here: if it escaped, reading_ would stay true and no later read
        // could start.
        logAttachmentFailure(QStringLiteral("embeddingCoverage"), std::current_exception());
    }
    if (!self) co_return;
    // A stale answer is dropped without a signal, but the code below still runs to release the
    // reading slot.
    if (current()) {
        self->coverage_ = coverage;
        // A read that answered nothing shows the unavailable status.
        if (!coverage || !read) self->downloadFailed_ = true;
        emit self->changed();
    }
    // Cleared before requestCoverage(), which would otherwise only raise the flag again. Say a
    // read runs at generation 4 and the parent changes: the generation becomes 5 and readAgain_ is
    // set. The old answer fails current(), and the read for generation 5 starts here.
    self->reading_ = false;
    if (self->readAgain_) {
        self->readAgain_ = false;
        self->requestCoverage();
    }
}

EmbeddingService *EmbeddingStatusModel::service() const { return sources_->embeddings(); }

// Runs at construction and again from download(), so a service that appears later is still picked
// up. The bound_ check prevents a second connection, which would handle each status change twice.
void EmbeddingStatusModel::bind() {
    EmbeddingService *s = service();
    if (!s || s == bound_) return;
    bound_ = s;
    connect(s, &EmbeddingService::statusChanged, this, [this] {
        // The device view reads no coverage, so having its getters asked again is enough.
        if (deviceView_) emit changed();
        else invalidate();  // the coverage is read again after every status change
    });
    fireAndForget(s->refreshModelFile(), QStringLiteral("[Embedding] Model file check failed"), FailureLogLevel::Warning);
}

bool EmbeddingStatusModel::available() const {
    EmbeddingService *s = service();
    const QString uid = sources_->currentUid();
    return s && s->selectedProfile() && s->catalogEntry() && !uid.isEmpty();
}

int EmbeddingStatusModel::sizeMb() const {
    EmbeddingService *s = service();
    // Zero means there is no catalog entry; through the rounding below even a single byte gives 1.
    if (!s || !s->catalogEntry()) return 0;
    return int((s->catalogEntry()->sizeBytes + 999'999) / 1'000'000);  // rounded up: 310 for 309,855,456 bytes
}

bool EmbeddingStatusModel::downloading() const {
    EmbeddingService *s = service();
    // An acquisition still running after the state has reached downloaded no longer counts as
    // downloading, though transferring() includes it.
    return s && s->isAcquiring() && s->downloadState() != EmbeddingDownloadState::downloaded;
}

bool EmbeddingStatusModel::modelPresent() const {
    EmbeddingService *s = service();
    // Any one of the three signs is enough, so a failed state with a model file on disk still
    // counts as present.
    return s && (s->downloadState() == EmbeddingDownloadState::downloaded || s->isPrepared() || s->hasModelFile());
}

bool EmbeddingStatusModel::showProgress() const {
    EmbeddingService *s = service();
    // downloading() is false without a service, so it must stay first to guard the dereference
    // after it.
    return downloading() && s->downloadState() == EmbeddingDownloadState::downloading;
}

double EmbeddingStatusModel::progress() const {
    EmbeddingService *s = service();
    return s ? std::clamp(s->downloadProgress(), 0.0, 1.0) : 0.0;
}

bool EmbeddingStatusModel::failed() const {
    EmbeddingService *s = service();
    return s && s->downloadState() == EmbeddingDownloadState::failed;
}

bool EmbeddingStatusModel::paused() const {
    EmbeddingService *s = service();
    return s && s->isPausedForResources();
}

bool EmbeddingStatusModel::acquiring() const {
    EmbeddingService *s = service();
    return s && s->isAcquiring();
}

// The first match wins, so the order is the priority: a paused download reads "paused" even while
// it is also waiting or downloading. An empty answer means nothing to report, which covers a
// missing service as well as a usable model.
QString EmbeddingStatusModel::status() const {
    EmbeddingService *s = service();
    if (!s) return {};
    const auto state = s->downloadState();
    if (state == EmbeddingDownloadState::failed && !modelPresent()) return QStringLiteral("failed");
    if (state == EmbeddingDownloadState::unsupported) return QStringLiteral("unavailable");
    if (s->isPausedForResources()) return QStringLiteral("paused");
    // Must come before the downloading check, since downloading() is also true for an acquisition
    // that waits for an unmetered network.
    if (state == EmbeddingDownloadState::waitingForUnmetered) return QStringLiteral("waiting");
    if (downloading()) return QStringLiteral("downloading");
    // A device download that ended without the model (a cancel among them) leaves it off.
    if (!modelPresent()) return QStringLiteral("off");
    // Reached only with the model present. Without it the same failure reads "off", which leaves
    // room for a download offer.
    if (downloadFailed_) return QStringLiteral("unavailable");
    return {};
}

bool EmbeddingStatusModel::offerDownload() const {
    EmbeddingService *s = service();
    if (!s || downloading() || s->isAcquiring() || s->isRemovingModel() || s->isPausedForResources() || !s->catalogEntry()) return false;
    const auto state = s->downloadState();
    // A model already here needs no offer unless the service asks for approval. A failed state
    // without a model passes both checks and is offered again.
    if (modelPresent() && state != EmbeddingDownloadState::approvalRequired) return false;
    return state != EmbeddingDownloadState::unsupported && state != EmbeddingDownloadState::downloaded;
}

bool EmbeddingStatusModel::liveLine() const {
    EmbeddingService *s = service();
    EmbeddingSpeedTestService *q = sources_->qualification();
    if (!s || !q) return false;
    // Stricter than modelPresent(): a prepared model alone does not count here.
    if (s->downloadState() != EmbeddingDownloadState::downloaded && !s->hasModelFile()) return false;
    return q->qualification() == EmbeddingSpeedTestService::LiveQualification::prequalified;
}

void EmbeddingStatusModel::download() {
    // Connects first, so status changes of a service that appeared after construction reach this
    // model during the download.
    bind();
    EmbeddingService *s = service();
    const QString uid = sources_->currentUid();
    if (!s || uid.isEmpty() || !s->catalogEntry() || s->isAcquiring()) return;
    downloadFailed_ = false;
    emit changed();
    QPointer<EmbeddingStatusModel> self(this);
    // The waiting card's "Download now" allows a metered connection.
    const bool allowMetered = waiting();
    // The lambda captures nothing and takes everything as parameters, which are copied into the
    // coroutine frame. Captures would live in the temporary lambda, gone at the end of this
    // statement while the task may still be suspended.
    fireAndForget([](QPointer<EmbeddingStatusModel> model, QPointer<EmbeddingService> embeddings, QString user, bool device,
                     bool metered, QString parent, AttachmentParentKind kind, quint64 generation) -> QCoro::Task<void> {
        if (!embeddings) co_return;
        bool ok = false;
        try {
            // The device download takes neither the metered choice nor a parent, so allowMetered
            // matters only in the parent view.
            QCoro::Task<bool> downloading = device ? embeddings->downloadModelForDevice(user)
                                                   : embeddings->downloadModelForExistingAttachments(metered, parent, kind, user);
            ok = co_await std::move(downloading);
        } catch (...) {
            ok = false;
        }
        if (!model) co_return;
        // The failure is noted only for the same user and an unchanged generation. In the parent
        // view a status change raises the generation too, and then the flag stays clear.
        const QString now = model->sources_->currentUid();
        // A failure the service reports itself (its download state) speaks for itself.
        if (!ok && now == user && model->generation_ == generation && embeddings &&
            embeddings->downloadState() != EmbeddingDownloadState::failed &&
            embeddings->downloadState() != EmbeddingDownloadState::waitingForUnmetered)
            model->downloadFailed_ = true;
        // Sent after success and failure alike, since the getters read the service's state afresh.
        emit model->changed();
    }(self, QPointer<EmbeddingService>(s), uid, deviceView_, allowMetered, parentId_, parentKind_, generation_),
                  QStringLiteral("[Embedding] Device download failed"), FailureLogLevel::Warning);
}

void EmbeddingStatusModel::cancel() {
    if (EmbeddingService *s = service()) s->cancelDownload();
}

void EmbeddingStatusModel::retry() {
    EmbeddingService *s = service();
    if (!s || s->isAcquiring()) return;
    fireAndForget([](QPointer<EmbeddingService> embeddings) -> QCoro::Task<void> {
        if (!embeddings) co_return;
        // The bool result is dropped; what the view shows next comes from the service's own state.
        QCoro::Task<bool> retrying = embeddings->retryAfterResourceRecovery();
        co_await std::move(retrying);
    }(QPointer<EmbeddingService>(s)), QStringLiteral("[Embedding] Recovery failed"), FailureLogLevel::Warning);
}

bool EmbeddingStatusModel::removing() const {
    EmbeddingService *s = service();
    // removing_ also spans the open confirmation, while the service's flag covers a removal
    // started elsewhere.
    return removing_ || (s && s->isRemovingModel());
}

bool EmbeddingStatusModel::canRemove() const {
    EmbeddingService *s = service();
    return deviceView_ && s && s->catalogEntry() && modelPresent();
}

// First half of a two-step removal: it claims the removal before the user is asked. After true,
// finishRemove() must follow whatever the answer, or removing_ stays set and further attempts are
// refused.
bool EmbeddingStatusModel::beginRemove() {
    EmbeddingService *s = service();
    if (removing() || !s || s->isAcquiring() || uid().isEmpty() || !s->catalogEntry()) return false;
    removing_ = true;
    removeUid_ = uid();
    removeService_ = s;
    emit changed();
    return true;
}

void EmbeddingStatusModel::finishRemove(bool confirmed) {
    if (!removing_) return;
    EmbeddingService *s = service();
    // The answer holds only for the user and the service it was asked for (a sign-out or another
    // account may have come while the confirmation was open).
    if (!confirmed || !s || s != removeService_ || uid() != removeUid_) {
        // A refused or outdated answer releases the claim here; on the confirmed path removeTask()
        // releases it when the removal ends.
        removing_ = false;
        emit changed();
        return;
    }
    fireAndForget(removeTask(QPointer<EmbeddingStatusModel>(this), QPointer<EmbeddingService>(s), uid()),
                  QStringLiteral("[Embedding] Model removal failed"), FailureLogLevel::Warning);
}

QCoro::Task<void> EmbeddingStatusModel::removeTask(QPointer<EmbeddingStatusModel> self, QPointer<EmbeddingService> embeddings, QString user) {
    // Taken before the wait, so the toast uses the language in force when the removal began.
    const AppLocalizations t = LocalizationManager::currentOrEnglish();
    bool failed = false;
    try {
        QCoro::Task<void> removing = embeddings->removeModel();
        co_await std::move(removing);
    } catch (...) {
        logAttachmentFailure(QStringLiteral("removeEmbeddingModel"), std::current_exception());
        failed = true;
    }
    if (!self) co_return;
    // Another user who has signed in meanwhile gets no toast, but the claim below is released in
    // either case.
    if (self->uid() == user)
        self->sources_->toast(failed ? t.attachmentSemanticRemoveFailed() : t.attachmentSemanticRemoved(), failed);
    self->removing_ = false;
    emit self->changed();
}

bool EmbeddingStatusModel::searchable() const {
    // An answer set from outside wins even when it is false: with false set and a coverage total
    // of 5, the result is false.
    if (hasSearchableFiles_) return *hasSearchableFiles_;
    return filesPending_ || (coverage_ && coverage_->total > 0);
}

bool EmbeddingStatusModel::waiting() const {
    EmbeddingService *s = service();
    return s && s->downloadState() == EmbeddingDownloadState::waitingForUnmetered;
}

bool EmbeddingStatusModel::transferring() const {
    EmbeddingService *s = service();
    // With the state at downloaded and the acquisition still running this is true while
    // downloading() is false; a waiting acquisition is left out.
    return s && (s->downloadState() == EmbeddingDownloadState::downloading || (s->isAcquiring() && !waiting()));
}

// Preparing: the model is here but the parent's files are not all covered yet.
bool EmbeddingStatusModel::preparing() const {
    if (deviceView_ || !status().isEmpty()) return false;
    // 3 ready of 5 is preparing; 5 of 5 and 0 of 0 are not. Unknown coverage counts as preparing,
    // so a view does not report completion before the first answer.
    return filesPending_ || !coverage_ || coverage_->ready < coverage_->total;
}

QString EmbeddingStatusModel::inlineTitle() const {
    const AppLocalizations t = LocalizationManager::currentOrEnglish();
    const QString state = status();
    if (state == QLatin1String("failed")) return failureText();
    if (state == QLatin1String("unavailable")) return t.attachmentSemanticUnavailable();
    if (state == QLatin1String("paused")) return t.attachmentSemanticPaused();
    if (state == QLatin1String("waiting")) return t.attachmentSemanticWaitingWifi();
    if (state == QLatin1String("downloading")) return t.attachmentSemanticDownloading();
    if (state == QLatin1String("off")) return t.attachmentSemanticMissingHere();
    // Only an empty status gets this far, which leaves the choice between preparing and done.
    if (preparing()) return t.attachmentSemanticInlinePreparing();
    return t.attachmentSemanticSavedHere();
}

QString EmbeddingStatusModel::failureText() const {
    const AppLocalizations t = LocalizationManager::currentOrEnglish();
    // A file of the wrong model says so rather than blaming the connection.
    if (EmbeddingService *s = service(); s && s->refusedModelDimensions())
        return t.attachmentSemanticModelRefused(*s->refusedModelDimensions());
    return t.attachmentSemanticDownloadFailed();
}

QString EmbeddingStatusModel::inlineText() const {
    const AppLocalizations t = LocalizationManager::currentOrEnglish();
    const QString state = status();
    if (state == QLatin1String("failed")) {
        // A file of the wrong model says so rather than blaming the connection.
        if (EmbeddingService *s = service(); s && s->refusedModelDimensions())
            return t.attachmentSemanticModelRefused(*s->refusedModelDimensions());
        // Differs from failureText() only in this fallback, which has its own inline wording.
        return t.attachmentSemanticInlineFailed();
    }
    if (state == QLatin1String("unavailable")) return t.attachmentSemanticInlineUnavailable();
    if (state == QLatin1String("paused")) return t.attachmentSemanticInlinePaused();
    if (state == QLatin1String("off")) return t.attachmentSemanticInlineOff();
    if (preparing()) return t.attachmentSemanticInlinePreparing();
    // Waiting, downloading and fully covered files have no separate text and repeat the title.
    return inlineTitle();
}

bool EmbeddingStatusModel::offerInlineDownload() const {
    // removing() is asked in addition to offerDownload(), which knows the service's removal but
    // not this model's open confirmation.
    return !deviceView_ && searchable() && offerDownload() && !removing();
}

// Picks the layout: empty for nothing, "ready", a plain "status" line, or a "card" with something
// to act on or follow.
QString EmbeddingStatusModel::inlineForm() const {
    EmbeddingService *s = service();
    if (deviceView_ || !available() || !searchable() || !s) return {};
    const QString state = status();
    // An empty status alone is not enough: with 3 of 5 files ready the model is usable, yet the
    // form goes on to the checks below.
    if (state.isEmpty() && !preparing()) return QStringLiteral("ready");
    // With the model downloaded and 3 of 5 files ready there is no offer and no download, giving
    // "status". A missing model that can be offered, or one on its way, gives "card".
    if (state == QLatin1String("unavailable") || state == QLatin1String("paused") || (!offerInlineDownload() && !downloading()))
        return QStringLiteral("status");
    return QStringLiteral("card");
}
