/*
 * Works out whether the add button is shown and what its tooltip says. A change of session or
 * owner goes through bind(), which clears the old state, watches the session's attachments and
 * starts a load; each change seen by the watch starts another load. Loads run asynchronously and
 * carry a generation number, so only the newest may publish its result through setAvailable(). The
 * tooltip depends on separate state: the last admission answer first, then the two mode flags.
 */
#include "features/attachments/session_photo_control_model.h"

#include "features/attachments/attachment_failure_log.h"
#include "features/attachments/attachment_service.h"
#include "features/attachments/attachment_store.h"
#include "features/attachments/session_photo_service.h"
#include "l10n/localization_manager.h"


namespace {

std::shared_ptr<SessionAttachmentSources> &testSources() {
    static std::shared_ptr<SessionAttachmentSources> sources;
    return sources;
}

}  // namespace

// Reaches only models that have not used their sources yet, since sources() keeps its first choice
// for the life of the model.
void SessionPhotoControlModel::setSourcesForTesting(std::shared_ptr<SessionAttachmentSources> sources) { testSources() = std::move(sources); }

SessionPhotoControlModel::SessionPhotoControlModel(QObject *parent) : QObject(parent) {}

SessionPhotoControlModel::~SessionPhotoControlModel() = default;

SessionAttachmentSources &SessionPhotoControlModel::sources() {
    if (!sources_) sources_ = testSources() ? testSources() : attachments::appSessionAttachmentSources();
    return *sources_;
}

void SessionPhotoControlModel::setSessionId(const QString &id) {
    if (id == sessionId_) return;
    sessionId_ = id;
    emit sessionIdChanged();
    bind();
}

void SessionPhotoControlModel::setOwnerUid(const QString &uid) {
    if (uid == ownerUid_) return;
    ownerUid_ = uid;
    emit ownerUidChanged();
    bind();
}

void SessionPhotoControlModel::setSyncHint(bool hint) {
    if (hint == syncHint_) return;
    syncHint_ = hint;
    emit syncHintChanged();
    emit tooltipChanged();
}

void SessionPhotoControlModel::setFilesMode(bool filesMode) {
    if (filesMode == filesMode_) return;
    filesMode_ = filesMode;
    emit filesModeChanged();
    emit tooltipChanged();
}

void SessionPhotoControlModel::setAvailable(bool available, bool loaded) {
    // Both values share one signal, so a change of loaded alone must also notify.
    if (available == available_ && loaded == loaded_) return;
    available_ = available;
    loaded_ = loaded;
    emit availableChanged();
}

QString SessionPhotoControlModel::tooltip() const {
    const AppLocalizations t = LocalizationManager::currentOrEnglish();
    // A refusal outranks the mode texts. ready and stopped have no text of their own and fall
    // through to them.
    if (admission_) {
        switch (SessionPhotoAdmission(*admission_)) {
        case SessionPhotoAdmission::syncOffHereForPreparation: return t.sessionPhotoPrepareSync();
        case SessionPhotoAdmission::offlineOrUnverified: return t.sessionPhotoUnverified();
        case SessionPhotoAdmission::sessionGone: return t.attachmentSessionGone();
        case SessionPhotoAdmission::ready:
        case SessionPhotoAdmission::stopped: break;
        }
    }
    if (filesMode_) return t.sessionFilesAdd();
    if (syncHint_) return t.sessionPhotoSyncHint();
    return t.addPhotoTooltip();
}

void SessionPhotoControlModel::admitted(int admission) {
    admission_ = admission;
    emit tooltipChanged();
}

void SessionPhotoControlModel::bind() {
    // Makes a load still running for the previous binding stale before any state is reset.
    ++loadGeneration_;
    ++bindGeneration_;
    watch_.reset();
    setAvailable(false, false);
    // The answer belonged to the previous session or owner and would mislead in the new one's
    // tooltip.
    if (admission_) {
        admission_.reset();
        emit tooltipChanged();
    }
    AttachmentStore *store = sources().store();
    AttachmentService *service = sources().service();
    const QString uid = sources().currentUid();
    // An empty ownerUid_ means the owner is not known and does not hide the button here; load()
    // then decides by the local row.
    if (!store || !service || sessionId_.isEmpty() || uid.isEmpty() || (!ownerUid_.isEmpty() && ownerUid_ != uid)) {
        setAvailable(false, true);  // nothing to show: no session, nobody signed in, or another owner's session
        return;
    }
    watch_ = store->watchParent(uid, sessionId_);
    if (watch_) connect(watch_.get(), &AttachmentParentWatch::changed, this, [this] { load(); });
    load();
}

void SessionPhotoControlModel::load() {
    const QString uid = sources().currentUid();
    if (uid.isEmpty() || !sources().store()) return;
    // The available state is left alone until the result arrives, so a reload caused by the watch
    // does not make the button flicker.
    loadTask(QPointer<SessionPhotoControlModel>(this), ++loadGeneration_, uid);
}

QCoro::Task<void> SessionPhotoControlModel::loadTask(QPointer<SessionPhotoControlModel> self, quint64 generation, QString uid) {
    const QString sessionId = self->sessionId_;
    QPointer<AttachmentStore> store = self->sources().store();
    try {
        QCoro::Task<bool> checking = store->parentAlive(uid, AttachmentParentKind::session, sessionId);
        const bool alive = co_await std::move(checking);
        // Example: two quick changes start loads 4 and 5. When 4 resumes, loadGeneration_ is 5 and
        // it leaves without publishing, whichever finishes first.
        if (!self || !store || self->loadGeneration_ != generation || self->sessionId_ != sessionId || self->sources().currentUid() != uid)
            co_return;
        const bool fenced = store->isParentFenced(uid, AttachmentParentKind::session, sessionId);
        // A session missing here is still offered when the host names the signed-in user as owner.
        // With no owner given, the row must be alive. A fence overrules both.
        self->setAvailable((self->ownerUid_ == uid || alive) && !fenced, true);
    } catch (...) {
        logAttachmentFailure(QStringLiteral("sessionPhotoControlLoad"), std::current_exception());
        // Keeps the last known availability, but sets loaded so that whoever waits for the first
        // load is not held up by a failure.
        if (self && self->loadGeneration_ == generation) self->setAvailable(self->available_, true);  // as it was
    }
}
