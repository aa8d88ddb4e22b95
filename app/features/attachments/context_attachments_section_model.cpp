/*
 * Keeps the file list of one parent, a topic or a saved context, in step with the local store, and
 * runs attach, retry and remove for it. A change of parent or signed-in user leads to bind, which
 * clears the shared state, starts the preparation and a store watch, and calls load; the watch
 * calls load again whenever it reports a change. The coroutines write their results into that
 * state, and rebuildRows turns it into rows and emits stateChanged. loadGen_ and prepareGen_ tell
 * current work from outdated work. An attach without paths waits on a PickWait until answerPick,
 * cancelPick or the destructor sets it.
 */
#include "features/attachments/context_attachments_section_model.h"

#include "features/attachments/attachment_failure_log.h"
#include "features/attachments/attachment_file_types.h"
#include "features/attachments/attachment_files.h"
#include "features/attachments/attachment_service.h"
#include "features/attachments/attachment_store.h"
#include "features/attachments/ports.h"
#include "features/attachments/session_attachments_card_model.h"
#include "l10n/localization_manager.h"
#include "runtime/async_event.h"
#include "runtime/task_helpers.h"

#include <algorithm>

namespace {

// Held in a function-local static, so the slot exists from its first use whatever the order in
// which other statics are set up. Sections copy the pointer, so replacing it leaves existing
// sections on the sources they were built with.
std::shared_ptr<ContextAttachmentsSectionModel::Sources> &appSources() {
    static std::shared_ptr<ContextAttachmentsSectionModel::Sources> sources;
    return sources;
}

std::shared_ptr<ContextAttachmentsSectionModel::Sources> &testSources() {
    static std::shared_ptr<ContextAttachmentsSectionModel::Sources> sources;
    return sources;
}

// Stands in when nothing is installed, so the model can call sources_ without a null check. Only
// what store() and service() return has to be tested before use.
class NoSectionSources final : public ContextAttachmentsSectionModel::Sources {
public:
    QString currentUid() const override { return {}; }
    AttachmentStore *store() const override { return nullptr; }
    AttachmentService *service() const override { return nullptr; }
    QCoro::Task<std::optional<QString>> root() override { co_return std::nullopt; }
    QMetaObject::Connection observeUser(QObject *, std::function<void()>) override { return {}; }
    void toast(ContextAttachmentsSectionModel::ToastKind, QString, QString) override {}
};

// Work that has not ended yet. filesPending and hasSearchableFiles share this test, so a new
// unfinished status has to be added here for both to notice it.
bool indexing(const ContextAttachment &row) {
    return row.status == AttachmentStatus::queued || row.status == AttachmentStatus::extracting;
}

}  // namespace

// A pick the view has still to answer; a section that goes away answers it with none.
struct ContextAttachmentsSectionModel::PickWait {
    // The section and the waiting attachSteps both hold the PickWait through a shared_ptr, so the
    // event outlives whichever of them goes first.
    AsyncEvent answered;
    // Unset after a cancel or the end of the section, an empty list when the answer held no local
    // file. attachSteps stops quietly on both.
    std::optional<QStringList> paths;
};

std::shared_ptr<ContextAttachmentsSectionModel::Sources> ContextAttachmentsSectionModel::noSources() {
    return std::make_shared<NoSectionSources>();
}

void ContextAttachmentsSectionModel::setAppSources(std::shared_ptr<Sources> sources) { appSources() = std::move(sources); }

void ContextAttachmentsSectionModel::setSourcesForTesting(std::shared_ptr<Sources> sources) { testSources() = std::move(sources); }

// Every type the intake knows: the documents, the images, then the legacy formats it refuses
// with their own message.
const QStringList &ContextAttachmentsSectionModel::pickerExtensions() {
    static const QStringList extensions = AttachmentFileTypes::documentExtensions() + AttachmentFileTypes::imageExtensions() +
                                          AttachmentFileTypes::legacyOfficeExtensions();
    return extensions;
}

// The sources are chosen once: the test's first, then the App's, then the empty ones. The closing
// bind runs with an empty parent id, so it starts no task and listState gives "empty" until a
// parent is set.
ContextAttachmentsSectionModel::ContextAttachmentsSectionModel(QObject *parent) : QObject(parent) {
    sources_ = testSources() ? testSources() : appSources() ? appSources() : noSources();
    watchedUid_ = signedInUid();
    if (sources_->store()) {
        userWatch_ = sources_->observeUser(this, [this] {
            const QString uid = signedInUid();
            // A notice that leaves the uid unchanged must not rebind, since bind clears the list
            // and starts preparation and loading again.
            if (uid == watchedUid_) return;
            watchedUid_ = uid;
            bind();
        });
    }
    bind();
}

ContextAttachmentsSectionModel::~ContextAttachmentsSectionModel() {
    ++loadGen_;
    QObject::disconnect(userWatch_);
    storeWatch_.reset();
    // A pick still open ends with nothing; its attach finds the section gone.
    if (auto wait = std::move(pick_)) wait->answered.set();
}

QString ContextAttachmentsSectionModel::signedInUid() const { return sources_->currentUid(); }

void ContextAttachmentsSectionModel::toast(ToastKind kind, const QString &title, const QString &description) const {
    sources_->toast(kind, title, description);
}

void ContextAttachmentsSectionModel::setParentKind(const QString &kind) {
    // Any value other than "context" counts as a topic, an empty one included. A new kind needs a
    // rebind even with the same id, because it selects another listing and another prepare call.
    const bool topic = kind != QLatin1String("context");
    if (topic == topic_) return;
    topic_ = topic;
    emit parentChanged();
    bind();
}

void ContextAttachmentsSectionModel::setParentId(const QString &id) {
    if (id == parentId_) return;
    parentId_ = id;
    emit parentChanged();
    bind();
}

void ContextAttachmentsSectionModel::setHost(QObject *host) {
    if (host == host_) return;
    host_ = host;
    emit hostChanged();
}

// Builds one filter entry out of a label and all patterns. With the extensions pdf and png it
// would read "Label (*.pdf *.png)".
QStringList ContextAttachmentsSectionModel::nameFilters() const {
    QStringList patterns;
    for (const QString &ext : pickerExtensions()) patterns << QStringLiteral("*.") + ext;
    const AppLocalizations t = LocalizationManager::currentOrEnglish();
    return {t.contextAttachFiles() + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) + QLatin1Char(')')};
}

// A failure shows only while there are no rows; with rows present the answer is "list" even if the
// last load or preparation failed. An empty list still being prepared counts as "loading", unless
// the load has already failed, in which case it is "failed" at once.
QString ContextAttachmentsSectionModel::listState() const {
    if (!loaded_ || (preparing_ && attachments_.isEmpty() && !loadFailed_)) return QStringLiteral("loading");
    if ((!loadFailed_ && !prepareFailed_) || !attachments_.isEmpty())
        return attachments_.isEmpty() ? QStringLiteral("empty") : QStringLiteral("list");
    return QStringLiteral("failed");
}

bool ContextAttachmentsSectionModel::filesPending() const {
    if (!loaded_ || preparing_) return true;
    return std::any_of(attachments_.begin(), attachments_.end(), indexing);
}

// A file still being indexed counts as searchable ahead of time. A finished one needs at least one
// chunk, so a ready file with a count of 0, or with no count at all, does not qualify.
bool ContextAttachmentsSectionModel::hasSearchableFiles() const {
    if (loadFailed_ || prepareFailed_) return false;
    return std::any_of(attachments_.begin(), attachments_.end(), [this](const ContextAttachment &row) {
        const bool usable = row.status == AttachmentStatus::ready || row.status == AttachmentStatus::partial;
        return indexing(row) || (usable && chunkCounts_.value(row.id) > 0);
    });
}

// Resets everything that belongs to the previous parent or user, then starts again. Both counters
// go up before any return, so tasks still running for the old parent find their generation
// outdated even when the new parent id is empty. busy_ is left alone, because each running retry
// or remove clears its own entry.
void ContextAttachmentsSectionModel::bind() {
    ++loadGen_;
    storeWatch_.reset();
    const quint64 generation = ++prepareGen_;
    const QString uid = signedInUid();
    const QString pid = parentId_;
    AttachmentStore *store = sources_->store();
    AttachmentService *service = sources_->service();
    attachments_.clear();
    chunkCounts_.clear();
    localOriginals_.clear();
    loadFailed_ = false;
    prepareFailed_ = false;
    // With no parent or no store there is nothing to wait for, so the list counts as loaded
    // straight away.
    loaded_ = pid.isEmpty() || !store;
    preparing_ = !pid.isEmpty() && service;
    // The cleared rows are published before any task starts. A QCoro task runs as soon as it is
    // created and may finish before fireAndForget is even called, so the flags have to be in place
    // by then or they would overwrite its result.
    rebuildRows();
    if (pid.isEmpty()) return;
    if (preparing_)
        fireAndForget(prepareTask(QPointer<ContextAttachmentsSectionModel>(this), pid, uid, generation),
                      QStringLiteral("[Attachments] prepareContextEditor failed"), FailureLogLevel::Warning);
    if (!store || uid.isEmpty()) return;
    // The watch is set up before the first read, so a change that arrives during that read starts
    // another load instead of being missed. Destroying the old watch above also dropped its
    // connection.
    storeWatch_ = store->watchParent(uid, pid);
    if (storeWatch_) connect(storeWatch_.get(), &AttachmentParentWatch::changed, this, [this] { load(); });
    load();
}

QCoro::Task<void> ContextAttachmentsSectionModel::prepareTask(QPointer<ContextAttachmentsSectionModel> self, QString parentId, QString uid,
                                                              quint64 generation) {
    bool failed = false;
    try {
        QPointer<AttachmentService> service = self->sources_->service();
        QCoro::Task<std::optional<bool>> preparing = self->topic_ ? service->prepareTopic(parentId) : service->prepareContext(parentId);
        const std::optional<bool> result = co_await std::move(preparing);
        // Tests whether there is a result, not its value: an answer of false is still a success,
        // and only an absent one counts as a failure.
        failed = !result;
    } catch (...) {
        failed = true;
        logAttachmentFailure(QStringLiteral("prepareContextEditor"), std::current_exception());
    }
    // The section may have been destroyed during the wait, so self is tested before any member is
    // read. The uid is asked for again because the generation rises on an account change only once
    // the user watch has led to bind.
    if (!self || self->prepareGen_ != generation || self->signedInUid() != uid || self->parentId_ != parentId) co_return;
    self->preparing_ = false;
    self->prepareFailed_ = failed;
    self->rebuildRows();
}

void ContextAttachmentsSectionModel::load() {
    // Raised before the early return, so even a call that starts nothing makes an earlier load
    // outdated. When store changes come in quick succession, only the newest load may write its
    // result.
    const quint64 generation = ++loadGen_;
    if (signedInUid().isEmpty() || parentId_.isEmpty() || !sources_->store()) return;
    if (attachments_.isEmpty() && loaded_) {
        loaded_ = false;  // the loading text shows while the list is still empty
        rebuildRows();
    }
    fireAndForget(loadTask(QPointer<ContextAttachmentsSectionModel>(this), generation), QStringLiteral("[Attachments] loadContextFiles failed"),
                  FailureLogLevel::Warning);
}

// Reads the listing, then the chunk counts, then the root if a row has a local path, checking
// current() after each wait. Results stay in locals until the last wait is over, so the rows never
// combine a new list with old counts.
QCoro::Task<void> ContextAttachmentsSectionModel::loadTask(QPointer<ContextAttachmentsSectionModel> self, quint64 generation) {
    const QString uid = self->signedInUid();
    const QString parentId = self->parentId_;
    const AttachmentParentKind kind = self->topic_ ? AttachmentParentKind::topic : AttachmentParentKind::context;
    // Captures the values from the start of the load by copy. self comes first in the test, since
    // the other conditions read through it.
    const auto current = [self, generation, uid, parentId] {
        return self && self->loadGen_ == generation && self->signedInUid() == uid && self->parentId_ == parentId;
    };
    QPointer<AttachmentStore> store = self->sources_->store();
    try {
        QCoro::Task<QList<ContextAttachment>> listing = store->forParent(uid, kind, parentId);
        QList<ContextAttachment> list = co_await std::move(listing);
        if (!current() || !store) co_return;
        list.erase(std::remove_if(list.begin(), list.end(), [](const ContextAttachment &row) { return row.tombstone; }), list.end());
        // Newest first, with equal times ordered by id. Without the second key, files added at the
        // same moment could change places between loads.
        std::sort(list.begin(), list.end(), [](const ContextAttachment &a, const ContextAttachment &b) {
            return a.createdAt != b.createdAt ? a.createdAt > b.createdAt : a.id < b.id;
        });
        QStringList ids;
        bool anyLocal = false;
        for (const ContextAttachment &row : list) {
            ids << row.id;
            anyLocal = anyLocal || (row.localPath && !row.localPath->isEmpty());
        }
        QCoro::Task<QHash<QString, qint64>> counting = store->chunkCounts(uid, ids);
        QHash<QString, qint64> counts = co_await std::move(counting);
        if (!current()) co_return;
        QSet<QString> here;
        // A root that cannot be resolved fails the whole load.
        if (anyLocal) {
            QCoro::Task<std::optional<QString>> rooting = self->sources_->root();
            const std::optional<QString> root = co_await std::move(rooting);
            if (!current()) co_return;
            // Having no root is not an error: no id enters the set, and the rows are built as
            // having no local original.
            if (root)
                for (const ContextAttachment &row : list)
                    if (IoAttachmentFiles::resolveOriginal(row.localPath, *root)) here.insert(row.id);
        }
        self->attachments_ = std::move(list);
        self->chunkCounts_ = std::move(counts);
        self->localOriginals_ = std::move(here);
        self->loadFailed_ = false;
        self->loaded_ = true;
        self->rebuildRows();
    } catch (const std::exception &e) {
        logAttachmentFailure(QStringLiteral("loadContextFiles"), e);
        if (!current()) co_return;
        self->loadFailed_ = true;  // a list loaded earlier stays
        self->loaded_ = true;
        self->rebuildRows();
    }
}

// Derives rows_ from the attachments, counts, local originals and busy ids, then emits
// stateChanged, which also covers listState, filesPending and hasSearchableFiles. Callers
// therefore set their flags first; a flag changed afterwards would not reach the view.
void ContextAttachmentsSectionModel::rebuildRows() {
    QVariantList rows;
    for (const ContextAttachment &row : attachments_) {
        const auto texts =
            SessionAttachmentsCardModel::fileRowTexts(row, chunkCounts_.value(row.id), localOriginals_.contains(row.id), /*canEdit=*/true);
        rows.push_back(QVariantMap{{"id", row.id},
                                   {"name", row.displayName},
                                   {"detail", texts.detail},
                                   {"isError", texts.isError},
                                   {"canRetry", texts.canRetry},
                                   {"canRemove", true},
                                   {"busy", busy_.contains(row.id)},
                                   {"kind", SessionAttachmentsCardModel::fileKind(row.mimeType)}});
    }
    rows_ = rows;
    emit stateChanged();
}

// Folds the outcomes of one attach into a single toast. Two added and one duplicate give the count
// of 2 as title, the duplicate text as description and the kind success. Two duplicates alone give
// that text once as title, no description and the kind info. A failed or refused file makes it a
// warning, even beside added ones.
std::optional<ContextAttachmentsSectionModel::Summary> ContextAttachmentsSectionModel::attachSummary(bool topic,
                                                                                                    const QList<AddFileOutcome> &outcomes) {
    const AppLocalizations t = LocalizationManager::currentOrEnglish();
    int added = 0;
    bool warning = false;
    QStringList messages;
    for (const AddFileOutcome outcome : outcomes) {
        QString message;
        switch (outcome) {
        case AddFileOutcome::added: ++added; break;
        case AddFileOutcome::duplicate: message = topic ? t.attachmentFileDuplicateHere() : t.attachmentFileDuplicate(); break;
        case AddFileOutcome::legacyFormat: message = t.attachmentLegacyOfficeRefused(); break;
        case AddFileOutcome::iworkPackage: message = t.attachmentFailureIworkNoPreview(); break;
        case AddFileOutcome::unsupportedType: message = t.attachmentUnsupportedFileType(); break;
        case AddFileOutcome::contextGone: message = t.attachmentContextGone(); break;
        case AddFileOutcome::topicGone: message = t.attachmentTopicGone(); break;
        case AddFileOutcome::failed: message = t.attachmentFileAddFailed(); break;
        // These outcomes add no message, so an attach that yields nothing else ends without a
        // toast.
        case AddFileOutcome::sessionGone:
        case AddFileOutcome::stopped:
        case AddFileOutcome::notSignedIn: break;
        }
        warning = warning || outcome == AddFileOutcome::failed || outcome == AddFileOutcome::legacyFormat ||
                  outcome == AddFileOutcome::iworkPackage || outcome == AddFileOutcome::unsupportedType;
        if (!message.isEmpty() && !messages.contains(message)) messages << message;
    }
    if (added == 0 && messages.isEmpty()) return std::nullopt;
    Summary summary;
    // takeFirst has an element here, because no added file and no message returned above. It has
    // to run before the join, or the title would be repeated in the description.
    summary.title = added >= 1 ? t.attachmentFilesAdded(added) : messages.takeFirst();
    summary.description = messages.join(QLatin1Char('\n'));
    summary.kind = warning ? ToastKind::warning : (added == 0 ? ToastKind::info : ToastKind::success);
    return summary;
}

// attaching_ stays set while the picker is open, so the view has to call answerPick or cancelPick;
// until then further attaches are ignored.
void ContextAttachmentsSectionModel::attachPaths(const QStringList &paths) {
    if (attaching_) return;
    attaching_ = true;
    emit stateChanged();
    fireAndForget(attachTask(QPointer<ContextAttachmentsSectionModel>(this), paths), QStringLiteral("[Attachments] attachContextFilesControl failed"),
                  FailureLogLevel::Warning);
}

// Wraps attachSteps so that each of its early returns and exceptions ends in the same place. The
// flag is cleared even if the user or parent changed meanwhile, since attaching would otherwise
// stay blocked; only the error toast depends on the same user.
QCoro::Task<void> ContextAttachmentsSectionModel::attachTask(QPointer<ContextAttachmentsSectionModel> self, QStringList paths) {
    const QString uid = self->signedInUid();
    const QString parentId = self->parentId_;
    try {
        QCoro::Task<void> steps = attachSteps(self, std::move(paths), uid, parentId);
        co_await std::move(steps);
    } catch (...) {
        logAttachmentFailure(QStringLiteral("attachContextFilesControl"), std::current_exception());
        if (self && self->signedInUid() == uid)
            self->toast(ToastKind::error, LocalizationManager::currentOrEnglish().attachmentFileAddFailed());
    }
    if (!self) co_return;
    self->attaching_ = false;
    emit self->stateChanged();
}

// The order is: ask the host, get the paths, let the host provide the parent, then add the files.
// The host can decline before a picker opens, and its parent is requested only once there is
// something to attach.
QCoro::Task<void> ContextAttachmentsSectionModel::attachSteps(QPointer<ContextAttachmentsSectionModel> self, QStringList paths, QString uid,
                                                              QString parentId) {
    const auto gone = [self, uid] { return !self || self->signedInUid() != uid; };
    if (gone()) co_return;
    auto *host = dynamic_cast<attachments::FileParentHost *>(self->host_.data());
    if (host && !host->validateFileAttach()) co_return;
    std::optional<QStringList> chosen = paths;
    if (paths.isEmpty()) {
        auto wait = std::make_shared<PickWait>();
        // Has to be stored before pickRequested is emitted, since a view may answer from inside
        // the signal and answerPick would then find no wait.
        self->pick_ = wait;
        emit self->pickRequested();
        co_await wait->answered;
        chosen = wait->paths;
    }
    if (gone() || self->parentId_ != parentId || !chosen || chosen->isEmpty()) co_return;

    std::optional<QString> id;
    // The host is looked up again, because the pointer taken before the pick may refer to an
    // object destroyed during the wait.
    QPointer<QObject> hostObject = self->host_;
    host = dynamic_cast<attachments::FileParentHost *>(hostObject.data());
    if (host) {
        QCoro::Task<std::optional<QString>> ensuring = host->ensureFileParent();
        id = co_await std::move(ensuring);
    } else if (!parentId.isEmpty()) {
        id = parentId;
    }
    if (gone() || !id || id->isEmpty()) co_return;
    // An empty parentId_ is accepted, as the host may have just saved a new context whose id has
    // not reached the section. If ensureFileParent gives "c7", a section at "" or "c7" goes on and
    // one moved to "c9" stops.
    if (!self->parentId_.isEmpty() && self->parentId_ != *id) co_return;

    QPointer<AttachmentService> service = self->sources_->service();
    // Caught in attachTask, which logs it and shows the general error toast.
    if (!service) throw std::runtime_error("AttachmentService is not registered");
    const bool topic = self->topic_;
    QCoro::Task<QList<AddFileOutcome>> adding = topic ? service->addTopicFiles(*id, *chosen) : service->addFiles(*id, *chosen);
    const QList<AddFileOutcome> outcomes = co_await std::move(adding);
    if (gone()) co_return;
    // The new rows arrive through the store watch.
    if (const std::optional<Summary> summary = attachSummary(topic, outcomes)) self->toast(summary->kind, summary->title, summary->description);
}

void ContextAttachmentsSectionModel::answerPick(const QList<QUrl> &files) {
    // Moving the pointer out empties pick_, so a second answer or a late cancel finds nothing to
    // do. The paths are written before the event is set, because the waiting coroutine reads them
    // as soon as it resumes.
    auto wait = std::move(pick_);
    if (!wait) return;
    QStringList paths;
    for (const QUrl &url : files)
        if (url.isLocalFile() && !url.toLocalFile().isEmpty()) paths << url.toLocalFile();  // entries without a path are dropped
    wait->paths = paths;
    wait->answered.set();
}

void ContextAttachmentsSectionModel::cancelPick() {
    if (auto wait = std::move(pick_)) wait->answered.set();
}

void ContextAttachmentsSectionModel::setBusy(const QString &id, bool busy) {
    if (busy) busy_.insert(id);
    else busy_.remove(id);
    rebuildRows();
}

// Shares busy_ with remove, so a file has at most one of the two actions running, while different
// files can be handled at the same time.
void ContextAttachmentsSectionModel::retry(const QString &attachmentId) {
    if (busy_.contains(attachmentId)) return;
    setBusy(attachmentId, true);
    fireAndForget(actTask(QPointer<ContextAttachmentsSectionModel>(this), attachmentId, false),
                  QStringLiteral("[Attachments] retryContextFileControl failed"), FailureLogLevel::Warning);
}

void ContextAttachmentsSectionModel::remove(const QString &attachmentId) {
    if (busy_.contains(attachmentId)) return;
    setBusy(attachmentId, true);
    fireAndForget(actTask(QPointer<ContextAttachmentsSectionModel>(this), attachmentId, true),
                  QStringLiteral("[Attachments] removeContextFileControl failed"), FailureLogLevel::Warning);
}

// A missing service is treated like a failed call and ends in the error toast. The busy mark is
// removed on success and failure alike. attachments_ is not touched here; the row changes with the
// next load.
QCoro::Task<void> ContextAttachmentsSectionModel::actTask(QPointer<ContextAttachmentsSectionModel> self, QString attachmentId, bool remove) {
    QPointer<AttachmentService> service = self->sources_->service();
    bool failed = !service;
    if (service) {
        try {
            QCoro::Task<void> acting = remove ? service->deleteAttachment(attachmentId) : service->retry(attachmentId);
            co_await std::move(acting);
        } catch (...) {
            logAttachmentFailure(remove ? QStringLiteral("removeContextFileControl") : QStringLiteral("retryContextFileControl"),
                                 std::current_exception());
            failed = true;
        }
    }
    if (!self) co_return;
    self->setBusy(attachmentId, false);
    if (failed) {
        const AppLocalizations t = LocalizationManager::currentOrEnglish();
        self->toast(ToastKind::error, remove ? t.attachmentFileRemoveFailed() : t.attachmentFileRetryFailed());
    }
}
