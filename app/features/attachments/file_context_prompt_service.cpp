/*
 * Answers whether a chat session has attached files within reach, and runs the guarded step that
 * could recommend setting up file embedding. The file search asks the attachment store about the
 * session, the reference context, the session's topic and the shown company contexts in turn,
 * stopping at the first match. Each store or topic lookup suspends the coroutine, so the service,
 * the store and the signed-in user are checked again before a result is used. The recommendation
 * step refreshes the embedding model file and reports that nothing was shown.
 */
#include "features/attachments/file_context_prompt_service.h"

#include "features/attachments/attachment_store.h"
#include "features/attachments/embedding_service.h"
#include "runtime/logger.h"

#include <QPointer>

namespace {

const QString kCompanyContextMime = QStringLiteral("text/x-rozi-company-context");

// Deleted entries and session photos do not count, so a list holding only those is treated as
// empty.
bool anyFile(const QList<ContextAttachment> &attachments) {
    for (const ContextAttachment &a : attachments)
        if (!a.tombstone && !a.isSessionPhoto()) return true;
    return false;
}

}  // namespace

FileContextPromptService::FileContextPromptService(Collaborators collaborators, QObject *parent)
    : QObject(parent),
      store_(&collaborators.store),
      embeddings_(collaborators.embeddings),
      account_(collaborators.account),
      topics_(collaborators.topics),
      companyContexts_(collaborators.companyContexts),
      session_(collaborators.session) {}

// An empty id is treated like no user, so callers need to test only the optional.
std::optional<QString> FileContextPromptService::user() const {
    const std::optional<QString> id = account_.currentUserId();
    return id && !id->isEmpty() ? id : std::nullopt;
}

bool FileContextPromptService::sessionIdle() const { return session_.idle(); }

// The ids are taken by value so that they live in the coroutine's frame across every suspension.
QCoro::Task<bool> FileContextPromptService::filesInPlay(QString referenceContextId, QString sessionId) {
    QPointer<FileContextPromptService> self(this);
    const std::optional<QString> uid = user();
    if (!uid) co_return false;
    QPointer<AttachmentStore> store = store_;
    if (!store) co_return false;
    // Tests self first because user() needs a live service. A changed account also fails, since
    // the listing then belongs to the previous user.
    const auto same = [&self, &uid, &store] { return self && store && self->user() == uid; };
    const std::pair<AttachmentParentKind, QString> direct[] = {{AttachmentParentKind::session, sessionId},
                                                               {AttachmentParentKind::context, referenceContextId}};
    for (const auto &[kind, id] : direct) {
        if (id.isEmpty()) continue;
        QCoro::Task<QList<ContextAttachment>> listing = store->forParent(*uid, kind, id);
        const QList<ContextAttachment> attachments = co_await std::move(listing);
        if (!same()) co_return false;
        if (anyFile(attachments)) co_return true;
    }
    if (!sessionId.isEmpty()) {
        QCoro::Task<std::optional<QString>> finding = topics_.topicFileParentIdForSession(sessionId);
        const std::optional<QString> topic = co_await std::move(finding);
        if (!same()) co_return false;
        // A session without a topic skips this step and goes on to the company contexts.
        if (topic && !topic->isEmpty()) {
            QCoro::Task<QList<ContextAttachment>> listing = store->forParent(*uid, AttachmentParentKind::topic, *topic);
            const QList<ContextAttachment> attachments = co_await std::move(listing);
            if (!same()) co_return false;
            if (anyFile(attachments)) {
                // The session must still belong to that topic after the listing.
                QCoro::Task<std::optional<QString>> again = topics_.topicFileParentIdForSession(sessionId);
                const std::optional<QString> still = co_await std::move(again);
                if (!same()) co_return false;
                // If the session moved from topic A to topic B during the listing, A's files no
                // longer count and the search falls through to the company contexts.
                if (still == topic) co_return true;
            }
        }
    }
    const std::optional<QStringList> contexts = companyContexts_.shownContextIds();
    if (contexts) {
        for (const QString &contextId : *contexts) {
            QCoro::Task<QList<ContextAttachment>> listing = store->forParent(*uid, AttachmentParentKind::orgContext, contextId);
            const QList<ContextAttachment> attachments = co_await std::move(listing);
            if (!same()) co_return false;
            // The shown list is read again after the wait, so a context hidden in the meantime is
            // skipped while the remaining ones are still tried.
            const std::optional<QStringList> visible = companyContexts_.shownContextIds();
            if (!visible || !visible->contains(contextId)) continue;
            // Also read after the wait, so ownership is compared with the current organisation. An
            // empty organisation id matches nothing, and attachments of the company-context type
            // are not counted as files.
            const QString org = companyContexts_.organisationId();
            for (const ContextAttachment &a : attachments)
                if (!a.tombstone && a.ownerScope == AttachmentOwnerScope::org && !org.isEmpty() && a.orgId == org &&
                    a.mimeType != kCompanyContextMime)
                    co_return true;
        }
    }
    co_return false;
}

QCoro::Task<bool> FileContextPromptService::maybeShow(std::function<bool()> stillMounted, bool filesInPlay) {
    // An empty callback counts as mounted. The lambda refers to the parameter itself, so it must
    // not be called after the parameter is moved into showing().
    const auto mounted = [&stillMounted] { return !stillMounted || stillMounted(); };
    if (showing_ || !sessionIdle() || !mounted() || !embeddings_ || !user()) co_return false;
    QPointer<FileContextPromptService> self(this);
    // Set before the first suspension, so a second call made while this one waits returns false at
    // the guard above.
    showing_ = true;
    bool shown = false;
    try {
        QCoro::Task<bool> asking = showing(std::move(stillMounted), filesInPlay);
        shown = co_await std::move(asking);
    } catch (const std::exception &e) {
        // Failures are logged and not passed on; the result stays false and control still reaches
        // the reset of showing_ below.
        logger().w(QStringLiteral("[FileContextPrompt] Could not show recommendation"), e);
    } catch (...) {
        logger().w(QStringLiteral("[FileContextPrompt] Could not show recommendation"), LogError::fromCurrentException());
    }
    // The service may have been destroyed during the wait, and its member may be written only if
    // it still exists.
    if (self) showing_ = false;
    co_return shown;
}

QCoro::Task<bool> FileContextPromptService::showing(std::function<bool()>, bool) {
    // Kept in a local guarded pointer, and no member is touched after the wait, so this coroutine
    // needs no liveness check of its own when it resumes.
    QPointer<EmbeddingService> embeddings = embeddings_;
    if (!embeddings) co_return false;
    QCoro::Task<void> refreshing = embeddings->refreshModelFile();
    co_await std::move(refreshing);
    // The recommendation is only for platforms with on-device embedding but without automatic
    // download; this one downloads automatically wherever it embeds, so nothing is shown.
    co_return false;
}
