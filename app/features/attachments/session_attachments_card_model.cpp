/*
 * Keeps the rows of the attachments card for one session and one signed-in user. bind() empties
 * the card, subscribes to the store's changes and starts a load; loadTask() then reads the store
 * and replaces the rows in one go. Pasted files and images go through the service's photo intake,
 * and retry and remove go to the service, with later store changes arriving through the watch.
 * This work runs in coroutines that can outlast the call, so they hold the card by QPointer and
 * check after waiting that it is still there.
 */
#include "features/attachments/session_attachments_card_model.h"

#include "features/attachments/attachment_failure_log.h"
#include "features/attachments/attachment_file_types.h"
#include "features/attachments/attachment_files.h"
#include "features/attachments/attachment_service.h"
#include "features/attachments/attachment_staging.h"
#include "features/attachments/attachment_store.h"
#include "l10n/localization_manager.h"
#include "runtime/task_helpers.h"

#include <QFileInfo>
#include <QSet>

namespace {

// Empty unless a test sets it, in which case sources() prefers it over the App's. A model keeps
// the sources it took first, so a test must set them before the model first needs them.
std::shared_ptr<SessionAttachmentSources> &testSources() {
    static std::shared_ptr<SessionAttachmentSources> sources;
    return sources;
}

// Full web storage counts as an error whatever the status, so a row can be ready and still be
// shown as an error.
bool isError(const ContextAttachment &row) {
    return row.status == AttachmentStatus::failed || row.failureReason == AttachmentFailureReason::webStorageFull;
}

// "PDF" for a PDF, else the name's extension upper-cased; without one, an image's subtype.
QString typeLabel(const ContextAttachment &row, const AppLocalizations &t) {
    if (row.mimeType == QLatin1String("application/pdf")) return QStringLiteral("PDF");
    const QString ext = AttachmentFileTypes::extension(row.displayName);
    if (!ext.isEmpty()) return ext.toUpper();
    // The prefix "image/" is six characters long: a name without an extension and the type
    // image/jpeg give "JPEG".
    if (row.mimeType.startsWith(QLatin1String("image/"))) return row.mimeType.mid(6).toUpper();
    return t.attachmentFileTypeOther();
}

// progressTotal serves as the page count once a PDF is ready. With 12 the line has "PDF", the
// localized count for 12 and the status; a failed PDF gives the status alone. An empty status is
// left out, so no separator is left dangling.
QString detailLine(const ContextAttachment &row, const QString &status, const AppLocalizations &t) {
    QStringList parts;
    const bool readyOrPartial = row.status == AttachmentStatus::ready || row.status == AttachmentStatus::partial;
    if (readyOrPartial) parts << typeLabel(row, t);
    if (row.mimeType == QLatin1String("application/pdf") && row.status == AttachmentStatus::ready && row.progressTotal > 0)
        parts << t.attachmentFilePageCount(row.progressTotal);
    if (!status.isEmpty()) parts << status;
    return parts.join(QStringLiteral(" · "));
}

// Reasons without a case of their own, decodeFailed for one, get the general extraction message,
// as does a missing reason.
QString fileFailure(const std::optional<AttachmentFailureReason> &reason, const AppLocalizations &t) {
    if (!reason) return t.attachmentFailureExtractFailed();
    switch (*reason) {
    case AttachmentFailureReason::passwordProtected: return t.attachmentFailurePasswordProtected();
    case AttachmentFailureReason::iworkNoPreview: return t.attachmentFailureIworkNoPreview();
    case AttachmentFailureReason::unsupportedFormat: return t.attachmentUnsupportedFileType();
    case AttachmentFailureReason::originalMissing: return t.attachmentFailureOriginalMissingFile();
    case AttachmentFailureReason::webStorageFull: return t.attachmentWebStorageFull();
    case AttachmentFailureReason::ocrTimeout: return t.attachmentFailureOcrTimeoutFile();
    case AttachmentFailureReason::ocrUnavailable: return t.attachmentFailureOcrUnavailable();
    default: return t.attachmentFailureExtractFailed();
    }
}

// Photos fall back to the message for failed text recognition; passwordProtected and
// iworkNoPreview have no case here and end there too.
QString photoFailure(const std::optional<AttachmentFailureReason> &reason, const AppLocalizations &t) {
    if (!reason) return t.attachmentFailureOcrFailed();
    switch (*reason) {
    case AttachmentFailureReason::unsupportedFormat: return t.attachmentFailureUnsupportedFormat();
    case AttachmentFailureReason::decodeFailed: return t.attachmentFailureDecodeFailed();
    case AttachmentFailureReason::ocrTimeout: return t.attachmentFailureOcrTimeout();
    case AttachmentFailureReason::ocrUnavailable: return t.attachmentFailureOcrUnavailable();
    case AttachmentFailureReason::originalMissing: return t.attachmentFailureOriginalMissing();
    case AttachmentFailureReason::webStorageFull: return t.attachmentWebStorageFull();
    default: return t.attachmentFailureOcrFailed();
    }
}

}  // namespace

void SessionAttachmentsCardModel::setSourcesForTesting(std::shared_ptr<SessionAttachmentSources> sources) { testSources() = std::move(sources); }

SessionAttachmentsCardModel::SessionAttachmentsCardModel(QObject *parent) : QObject(parent) {}

SessionAttachmentsCardModel::~SessionAttachmentsCardModel() = default;

SessionAttachmentSources &SessionAttachmentsCardModel::sources() {
    if (!sources_) sources_ = testSources() ? testSources() : attachments::appSessionAttachmentSources();
    return *sources_;
}

void SessionAttachmentsCardModel::setSessionId(const QString &id) {
    if (id == sessionId_) return;
    sessionId_ = id;
    emit sessionIdChanged();
    bind();
}

// A new owner does not rebind. The owner enters canAdd() and the paste checks, and bind() reads it
// at its next run to decide about preparing the session.
void SessionAttachmentsCardModel::setOwnerUserId(const QString &id) {
    if (id == ownerUserId_) return;
    ownerUserId_ = id;
    emit ownerUserIdChanged();
    emit rowsChanged();
}

void SessionAttachmentsCardModel::setCanEdit(bool canEdit) {
    if (canEdit == canEdit_) return;
    canEdit_ = canEdit;
    emit canEditChanged();
    // canRetry and canRemove are written into the rows as they are built, so a changed editing
    // right needs a new load.
    bind();
}

void SessionAttachmentsCardModel::setCompact(bool compact) {
    if (compact == compact_) return;
    compact_ = compact;
    emit compactChanged();
    bind();
}

// The const_cast is there because sources() fills its member on first use. Until a load has
// confirmed the session, a matching owner is enough: owner "u1" with "u1" signed in may add while
// parentAlive_ is still false. An empty owner does not count as a match.
bool SessionAttachmentsCardModel::canAdd() const {
    auto *self = const_cast<SessionAttachmentsCardModel *>(this);
    if (!canEdit_ || compact_ || !self->sources().service()) return false;
    const QString uid = self->sources().currentUid();
    return parentAlive_ || (!ownerUserId_.isEmpty() && ownerUserId_ == uid);
}

void SessionAttachmentsCardModel::reload() { bind(); }

void SessionAttachmentsCardModel::bind() {
    // Makes loads still in flight for the former binding stale. bindGeneration_ is separate
    // because load() raises generation_ too: the prepare started below has to survive reloads of
    // the same binding and become stale only with the next bind().
    ++generation_;
    const quint64 binding = ++bindGeneration_;
    watch_.reset();
    boundUid_ = sources().currentUid();
    rows_.clear();
    textShown_.clear();
    loaded_ = false;
    loadFailed_ = false;
    parentAlive_ = false;
    indexing_ = 0;
    failed_ = 0;
    searchable_ = false;
    // Sent with the rows already empty, so the former session's files do not stay visible while
    // the new load waits, or when the return below ends the binding without one.
    emit rowsChanged();
    AttachmentStore *store = sources().store();
    if (!store || sessionId_.isEmpty() || boundUid_.isEmpty()) return;
    watch_ = store->watchParent(boundUid_, sessionId_);
    // Connected before the first load, so a change signalled while that load waits starts another
    // one, which supersedes it.
    if (watch_) connect(watch_.get(), &AttachmentParentWatch::changed, this, [this] { load(); });
    load();
    // The recap's strip only shows what is here; the notes tab's card prepares the session.
    if (compact_) return;
    AttachmentService *service = sources().service();
    // A session known to belong to someone else is listed but not prepared. An empty owner is not
    // taken for someone else.
    if (!service || (!ownerUserId_.isEmpty() && ownerUserId_ != boundUid_)) return;
    fireAndForget(prepareTask(QPointer<SessionAttachmentsCardModel>(this), boundUid_, sessionId_, binding),
                  QStringLiteral("[Attachments] attachmentCardPrepare failed"), FailureLogLevel::Warning);
}

QCoro::Task<void> SessionAttachmentsCardModel::prepareTask(QPointer<SessionAttachmentsCardModel> self, QString uid, QString sessionId,
                                                           quint64 binding) {
    try {
        QPointer<AttachmentService> service = self->sources().service();
        QCoro::Task<std::optional<bool>> preparing = service->prepareSession(sessionId);
        co_await std::move(preparing);
        // The value the prepare returns is not used: a load follows whatever it was, provided the
        // card still has the same binding, session and user.
        if (!self || self->bindGeneration_ != binding || self->sessionId_ != sessionId || self->sources().currentUid() != uid)
            co_return;
        self->load();
    } catch (...) {
        logAttachmentFailure(QStringLiteral("attachmentCardPrepare"), std::current_exception());
    }
}

// Runs for each change the watch signals. The raised generation makes the newest load win: an
// older one that resumes later finds itself stale and leaves the rows alone.
void SessionAttachmentsCardModel::load() {
    const QString uid = sources().currentUid();
    if (uid.isEmpty() || !sources().store()) return;
    // bind() takes the present user into boundUid_ and calls load() again, so the second round
    // passes this check instead of filling the rows for the former user.
    if (uid != boundUid_) {
        bind();  // another user signed in meanwhile
        return;
    }
    loadTask(QPointer<SessionAttachmentsCardModel>(this), ++generation_);
}

// The error test comes first, so a ready row with full web storage shows the failure and not the
// ready text. chunkCount tells a ready file with text from one in which none was found. While
// extracting, 5 done of 20 gives the progress text; a total of 0 gives the plain reading text.
SessionAttachmentsCardModel::RowTexts SessionAttachmentsCardModel::fileRowTexts(const ContextAttachment &row, qint64 chunkCount,
                                                                                bool originalHere, bool canEdit) {
    const AppLocalizations t = LocalizationManager::currentOrEnglish();
    QString status;
    if (isError(row)) status = fileFailure(row.failureReason, t);
    else if (row.status == AttachmentStatus::ready) status = chunkCount != 0 ? t.attachmentStatusReady() : t.attachmentStatusNoTextFile();
    else if (row.status == AttachmentStatus::partial) status = t.attachmentStatusPartial();
    else if (row.status == AttachmentStatus::extracting && row.progressTotal > 0)
        status = t.attachmentStatusReadingProgress(row.progressDone, row.progressTotal, AttachmentFileTypes::unitNounForMime(row.mimeType));
    else status = t.attachmentStatusReading();
    if (!originalHere) status += QStringLiteral(" · ") + t.attachmentFileStaysOn(row.originDeviceName);
    RowTexts texts;
    texts.detail = detailLine(row, status, t);
    texts.isError = isError(row);
    // A partial file can be retried as well as a failed one, as long as its original is on this
    // device. The two format reasons rule a retry out even when the status is failed.
    texts.canRetry = canEdit && originalHere && (row.status == AttachmentStatus::failed || row.status == AttachmentStatus::partial) &&
                     row.failureReason != AttachmentFailureReason::iworkNoPreview &&
                     row.failureReason != AttachmentFailureReason::unsupportedFormat;
    return texts;
}

QString SessionAttachmentsCardModel::fileDetailLine(const ContextAttachment &row, const QString &status) {
    return detailLine(row, status, LocalizationManager::currentOrEnglish());
}

// The tests run in order and look for parts of the type, so
// "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet" is a spreadsheet by the word
// inside it. An empty or unmatched type becomes a document.
QString SessionAttachmentsCardModel::fileKind(const QString &mime) {
    if (mime.startsWith(QLatin1String("image/"))) return QStringLiteral("image");
    if (mime.contains(QLatin1String("spreadsheet")) || mime == QLatin1String("text/csv") || mime.contains(QLatin1String("numbers")))
        return QStringLiteral("spreadsheet");
    if (mime.contains(QLatin1String("presentation")) || mime.contains(QLatin1String("keynote"))) return QStringLiteral("presentation");
    return QStringLiteral("document");
}

QString SessionAttachmentsCardModel::photoDelivery(const ContextAttachment &row, bool originalHere) {
    // A photo whose original is elsewhere, or that is not ready yet, gets an empty text. For the
    // rest, dirty decides between waiting and synced.
    if (!originalHere || row.status != AttachmentStatus::ready) return {};
    const AppLocalizations t = LocalizationManager::currentOrEnglish();
    return row.dirty ? t.sessionPhotoWaitingToSync() : t.sessionPhotoSyncedToAccount();
}

// A ready photo with text adds no reading status, so its line is the type and the note that it is
// saved here. Unlike a file, a photo offers a retry only when its status is failed.
SessionAttachmentsCardModel::RowTexts SessionAttachmentsCardModel::photoRowTexts(const ContextAttachment &row, const QString &extractedText,
                                                                                 bool originalHere, bool canEdit) {
    const AppLocalizations t = LocalizationManager::currentOrEnglish();
    QStringList parts;
    if (isError(row)) parts << photoFailure(row.failureReason, t);
    else if (row.status != AttachmentStatus::ready) parts << t.attachmentStatusReading();
    else if (extractedText.isEmpty()) parts << t.attachmentStatusNoText();
    if (!originalHere) parts << t.attachmentPhotoStaysOn(row.originDeviceName);
    else if (row.status == AttachmentStatus::ready) parts << t.sessionPhotoSavedHere();
    RowTexts texts;
    texts.detail = detailLine(row, parts.join(QStringLiteral(" · ")), t);
    texts.isError = isError(row);
    texts.canRetry = canEdit && originalHere && row.status == AttachmentStatus::failed;
    return texts;
}

// The user and session are copied before the first wait, so the whole load reads for one pair even
// if the card moves on. Each wait is followed by a current() check before its result is used; a
// load that fails it ends without changing the card.
QCoro::Task<void> SessionAttachmentsCardModel::loadTask(QPointer<SessionAttachmentsCardModel> self, quint64 generation) {
    const QString uid = self->boundUid_;
    const QString sessionId = self->sessionId_;
    const auto current = [self, generation, uid, sessionId] {
        return self && self->generation_ == generation && self->sessionId_ == sessionId && self->sources().currentUid() == uid;
    };
    QPointer<AttachmentStore> store = self->sources().store();
    try {
        QCoro::Task<bool> checking = store->parentAlive(uid, AttachmentParentKind::session, sessionId);
        const bool alive = co_await std::move(checking);
        if (!current() || !store) co_return;
        QCoro::Task<QList<ContextAttachment>> listing = store->forParent(uid, AttachmentParentKind::session, sessionId);
        QList<ContextAttachment> list = co_await std::move(listing);
        if (!current() || !store) co_return;
        // Newest first. The id settles equal times, so such rows do not swap places between two
        // loads.
        std::sort(list.begin(), list.end(), [](const ContextAttachment &a, const ContextAttachment &b) {
            return a.createdAt != b.createdAt ? a.createdAt > b.createdAt : a.id < b.id;
        });
        QStringList ids;
        QStringList photoIds;
        for (const ContextAttachment &row : list) {
            ids << row.id;
            if (row.isSessionPhoto()) photoIds << row.id;
        }
        QCoro::Task<QHash<QString, qint64>> counting = store->chunkCounts(uid, ids);
        const QHash<QString, qint64> counts = co_await std::move(counting);
        if (!current() || !store) co_return;
        QHash<QString, QStringList> texts;
        // Passages are read for photos alone, because their text is put into the row; for files
        // the chunk count is enough.
        if (!photoIds.isEmpty()) {
            QCoro::Task<QList<AttachmentChunk>> reading = store->chunksFor(uid, photoIds);
            const QList<AttachmentChunk> passages = co_await std::move(reading);
            if (!current()) co_return;
            for (const AttachmentChunk &chunk : passages) texts[chunk.attachmentId] << chunk.text;
        }
        QHash<QString, QString> here;  // id -> its original on this device
        // A root that cannot be had is logged and does not end the load: the map stays empty and
        // the rows are built as for originals that are not here.
        try {
            QCoro::Task<QString> rooting = self->sources().root();
            const QString root = co_await std::move(rooting);
            if (!current()) co_return;
            for (const ContextAttachment &row : list)
                if (const std::optional<QString> path = IoAttachmentFiles::resolveOriginal(row.localPath, root)) here.insert(row.id, *path);
        } catch (const std::exception &e) {
            logAttachmentFailure(QStringLiteral("attachmentCardRoot"), e);
        }
        if (!current()) co_return;
        // Nothing waits from here to the signal. Rows, counters and flags are gathered in locals
        // and handed over together, so a reader does not meet new rows with old counters.
        QVariantList rows;
        int indexing = 0;
        int failed = 0;
        bool searchable = false;
        QSet<QString> listed;
        const bool compact = self->compact_;
        const bool canEdit = self->canEdit_ && !compact;
        for (const ContextAttachment &row : list) {
            // The recap's strip lists only what has been read.
            if (compact && row.status != AttachmentStatus::ready) continue;
            listed.insert(row.id);
            // Rows still queued or extracting count already, while finished ones need at least one
            // chunk: a ready file with 0 chunks does not make the session searchable.
            if (row.status == AttachmentStatus::queued || row.status == AttachmentStatus::extracting ||
                ((row.status == AttachmentStatus::ready || row.status == AttachmentStatus::partial) && counts.value(row.id) > 0))
                searchable = true;
            const bool photo = row.isSessionPhoto();
            const QString photoText = photo ? texts.value(row.id).join(QLatin1Char('\n')) : QString();
            const RowTexts t = photo ? photoRowTexts(row, photoText, here.contains(row.id), canEdit)
                                     : fileRowTexts(row, counts.value(row.id), here.contains(row.id), canEdit);
            if (row.status == AttachmentStatus::queued || row.status == AttachmentStatus::extracting) ++indexing;
            if (row.status == AttachmentStatus::failed) ++failed;
            // The maps are made anew by each load, so the busy mark and the opened text are taken
            // from the sets kept on the card. Without that, a reload during a retry would clear
            // the row's busy mark.
            rows.push_back(QVariantMap{{"id", row.id},
                                       {"name", row.displayName},
                                       {"detail", t.detail},
                                       {"isError", t.isError},
                                       {"isPhoto", photo},
                                       {"photoPath", photo ? here.value(row.id) : QString()},
                                       {"canRetry", t.canRetry},
                                       {"canRemove", canEdit},
                                       {"busy", self->busy_.contains(row.id)},
                                       {"text", photoText},
                                       {"textShown", !photoText.isEmpty() && self->textShown_.contains(row.id)},
                                       {"delivery", photo ? photoDelivery(row, here.contains(row.id)) : QString()}});
        }
        // Only the listed rows keep their open text.
        self->textShown_.intersect(listed);
        self->rows_ = rows;
        self->indexing_ = indexing;
        self->failed_ = failed;
        self->searchable_ = searchable;
        self->parentAlive_ = alive;
        self->loaded_ = true;
        self->loadFailed_ = false;
        emit self->rowsChanged();
    } catch (const std::exception &e) {
        logAttachmentFailure(QStringLiteral("attachmentCardLoad"), e);
        // A stale load logs its failure but leaves the card alone. For the present one, rows_
        // keeps its former content and loadFailed_ is set beside loaded_.
        if (!current()) co_return;
        self->loaded_ = true;
        self->loadFailed_ = true;
        emit self->rowsChanged();
    }
}

bool SessionAttachmentsCardModel::addPastedFiles(const QStringList &paths) {
    // An empty list has to stop here, because startPaste() without paths means the clipboard
    // image.
    if (paths.isEmpty()) return false;
    return startPaste(paths);
}

bool SessionAttachmentsCardModel::pasteImage() {
    if (!sources().clipboardHasImage()) return false;
    return startPaste({});
}

bool SessionAttachmentsCardModel::startPaste(QStringList paths) {
    // A paste while another runs is taken as well (the intake answers a file pasted twice as
    // already there); refusing it would paste a copied file's path into the notes as text.
    if (sessionId_.isEmpty() || !canAdd()) return false;
    // pastes_ counts the pastes running at once. The signal goes out on the step from 0 to 1 here
    // and from 1 to 0 in pasteTask(), so two overlapping pastes give one pair of signals.
    if (pastes_++ == 0) emit addingChanged();
    fireAndForget(pasteTask(QPointer<SessionAttachmentsCardModel>(this), sessionId_, ownerUserId_, std::move(paths)),
                  QStringLiteral("[Attachments] pasteSessionFiles failed"), FailureLogLevel::Warning);
    // True says that the paste was taken, not that something was added; the added names follow
    // later through filesAdded.
    return true;
}

// One paste's add: current while the paste is, its copied files or clipboard image, the names
// added, the card's "View" and its toasts.
class SessionAttachmentsCardModel::PasteAdd final : public AddToSessionCaller {
public:
    // The added names and the staged path are shared with pasteTask(), which reads them after the
    // intake has ended and must not depend on this object still existing.
    PasteAdd(QPointer<SessionAttachmentsCardModel> card, std::function<bool()> current, QStringList paths,
             std::shared_ptr<ClipboardImageReader> reader, std::shared_ptr<QStringList> added, std::shared_ptr<std::optional<QString>> staged)
        : card_(std::move(card)), current_(std::move(current)), paths_(std::move(paths)), reader_(std::move(reader)), added_(std::move(added)),
          staged_(std::move(staged)) {}
    QCoro::Task<std::optional<QList<PickedItem>>> pickFiles() override { return pickPasted(card_, paths_, reader_, staged_, current_); }
    bool isCurrent() const override { return current_(); }
    void onAdded(QString name) override { *added_ << name; }
    void onAdmission(SessionPhotoAdmission) override {}
    void onOutcome(AddPhotoOutcome) override {}
    bool offersView() const override { return true; }
    void viewFiles() override {
        if (card_) emit card_->viewFilesRequested();
    }
    void toast(AddToSessionToast kind, const QString &title, const QString &description, const std::function<void()> &view) override {
        if (card_) card_->sources().photoToast(kind, title, description, view);
    }

private:
    QPointer<SessionAttachmentsCardModel> card_;
    std::function<bool()> current_;
    QStringList paths_;
    std::shared_ptr<ClipboardImageReader> reader_;
    std::shared_ptr<QStringList> added_;
    std::shared_ptr<std::optional<QString>> staged_;
};

QCoro::Task<void> SessionAttachmentsCardModel::pasteTask(QPointer<SessionAttachmentsCardModel> self, QString sessionId, QString ownerUid,
                                                         QStringList paths) {
    QPointer<AttachmentService> service = self->sources().service();
    auto reader = std::make_shared<ClipboardImageReader>(self->sources().clipboard());
    auto added = std::make_shared<QStringList>();
    auto staged = std::make_shared<std::optional<QString>>();
    // Held apart from the card, so the staged image can be released even if the card is destroyed
    // during the paste.
    const QPointer<AttachmentStaging> staging = self->sources().staging();
    if (service) {
        try {
            // The leading arguments are bound here; the intake supplies the last one,
            // intakeCurrent, its own test of whether this run still counts.
            QCoro::Task<void> running = service->runPhotoIntake(
                std::bind_front(&SessionAttachmentsCardModel::pasteBody, self, sessionId, ownerUid, paths, reader, added, staged));
            co_await std::move(running);
        } catch (...) {
            // Ending the failure here lets the code below still release the staged image and lower
            // the count of running pastes.
            logAttachmentFailure(QStringLiteral("pasteSessionFiles"), std::current_exception());
        }
    }
    // The staged image belonged to this paste only.
    if (*staged && staging) {
        try {
            QCoro::Task<void> releasing = staging->release(**staged);
            co_await std::move(releasing);
        } catch (...) {
            logAttachmentFailure(QStringLiteral("releaseNotesPaste"), std::current_exception());
        }
    }
    if (!self) co_return;
    // Also reached when the service was missing or the intake failed; otherwise the card would go
    // on reporting an add in progress.
    if (--self->pastes_ == 0) emit self->addingChanged();
    // The names are announced only if the card still shows the session they were pasted into.
    if (!added->isEmpty() && self->sessionId_ == sessionId) emit self->filesAdded(*added, true);
}

QCoro::Task<void> SessionAttachmentsCardModel::pasteBody(QPointer<SessionAttachmentsCardModel> self, QString sessionId, QString ownerUid,
                                                         QStringList paths, std::shared_ptr<ClipboardImageReader> reader,
                                                         std::shared_ptr<QStringList> added, std::shared_ptr<std::optional<QString>> staged,
                                                         std::function<bool()> intakeCurrent) {
    // Still this paste: the intake's run, the card there, the same session, owner and editing right.
    const std::function<bool()> current = [self, sessionId, ownerUid, intakeCurrent] {
        return intakeCurrent() && self && self->sessionId_ == sessionId && self->ownerUserId_ == ownerUid && self->canEdit_;
    };
    if (!current()) co_return;
    AddToSessionRequest request;
    request.sessionId = sessionId;
    // An unknown owner is left unset instead of being passed on as an empty id.
    if (!ownerUid.isEmpty()) request.expectedOwnerUid = ownerUid;
    request.caller = std::make_shared<PasteAdd>(self, current, std::move(paths), reader, added, staged);
    QCoro::Task<void> adding = addToSession(self->sources().service(), std::move(request));
    co_await std::move(adding);
}

// Copied files are handed on by their own paths without staging, while a clipboard image is first
// written to the staging. The result is none when the card is gone, when the paste is no longer
// current after the read, or when no image was read.
QCoro::Task<std::optional<QList<PickedItem>>> SessionAttachmentsCardModel::pickPasted(QPointer<SessionAttachmentsCardModel> self,
                                                                                      QStringList paths,
                                                                                      std::shared_ptr<ClipboardImageReader> reader,
                                                                                      std::shared_ptr<std::optional<QString>> staged,
                                                                                      std::function<bool()> current) {
    if (!self) co_return std::nullopt;
    // Copied files keep their names; without files the clipboard image is staged as a PNG.
    if (!paths.isEmpty()) {
        QList<PickedItem> items;
        for (const QString &path : paths) items << PickedItem{QFileInfo(path).fileName(), path};
        co_return items;
    }
    AttachmentStaging *staging = self->sources().staging();
    QCoro::Task<std::optional<QString>> reading = reader->readToStaged(staging, current);
    const std::optional<QString> path = co_await std::move(reading);
    *staged = path;
    // Checked after the path was recorded in staged: a paste that went stale meanwhile still
    // leaves its file for pasteTask() to release.
    if (!current()) co_return std::nullopt;
    const AppLocalizations t = LocalizationManager::currentOrEnglish();
    // pasteImage() saw an image before starting, but the clipboard can change until it is read, so
    // the user is told here.
    if (!path) {
        self->sources().photoToast(AddToSessionToast::error, t.addPhotoNoClipboardImage(), QString(), {});
        co_return std::nullopt;
    }
    co_return QList<PickedItem>{PickedItem{pastedPhotoName(), *path}};
}

void SessionAttachmentsCardModel::setBusy(const QString &id, bool busy) { setRowFlag(busy_, id, "busy", busy); }

void SessionAttachmentsCardModel::toggleText(const QString &attachmentId) {
    setRowFlag(textShown_, attachmentId, "textShown", !textShown_.contains(attachmentId));
}

// Changes both the set, which later loads read, and the rows on show, so the store need not be
// read again. toMap() returns a copy, which is why the changed map is written back into the row.
// An id that is not listed changes the set alone, and the signal still goes out.
void SessionAttachmentsCardModel::setRowFlag(QSet<QString> &ids, const QString &id, const char *key, bool on) {
    if (on) ids.insert(id);
    else ids.remove(id);
    for (QVariant &row : rows_) {
        QVariantMap map = row.toMap();
        if (map.value("id").toString() != id) continue;
        map.insert(QString::fromLatin1(key), on);
        row = map;
    }
    emit rowsChanged();
}

void SessionAttachmentsCardModel::retry(const QString &attachmentId) {
    // Only where the rows offer it: not for someone else's session, not under the recap.
    if (!canEdit_ || compact_ || busy_.contains(attachmentId)) return;
    // Set before actTask() starts, as the task can reach its end without waiting and clear the
    // mark within this very call. While set, it turns away a second retry or a remove of the same
    // row.
    setBusy(attachmentId, true);
    actTask(QPointer<SessionAttachmentsCardModel>(this), attachmentId, false);
}

void SessionAttachmentsCardModel::remove(const QString &attachmentId) {
    // Only where the rows offer it: not for someone else's session, not under the recap.
    if (!canEdit_ || compact_ || busy_.contains(attachmentId)) return;
    setBusy(attachmentId, true);
    actTask(QPointer<SessionAttachmentsCardModel>(this), attachmentId, true);
}

// Without a service nothing is attempted: the busy mark is cleared and no toast appears. The task
// does not reload the rows itself; a change in the store reaches the card through its watch.
QCoro::Task<void> SessionAttachmentsCardModel::actTask(QPointer<SessionAttachmentsCardModel> self, QString attachmentId, bool remove) {
    QPointer<AttachmentService> service = self->sources().service();
    bool failed = false;
    if (service) {
        try {
            QCoro::Task<void> acting = remove ? service->deleteAttachment(attachmentId) : service->retry(attachmentId);
            co_await std::move(acting);
        } catch (const std::exception &e) {
            logAttachmentFailure(remove ? QStringLiteral("removeContextFileControl") : QStringLiteral("retryContextFileControl"), e);
            failed = true;
        }
    }
    if (!self) co_return;
    self->setBusy(attachmentId, false);
    if (failed) {
        const AppLocalizations t = LocalizationManager::currentOrEnglish();
        self->sources().toast(remove ? t.attachmentFileRemoveFailed() : t.attachmentFileRetryFailed(), true);
    }
}
