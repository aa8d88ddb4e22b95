/*
 * Runs each question as a coroutine that waits on an entry in pending_, keyed by a request number.
 * A request registers its entry, signals the view and suspends; the view's answer, a newer
 * question or the end of an upload goes through finish(), which stores the result and wakes the
 * waiter. An entry that is uploading ignores answers and newer questions, so only runUpload() ends
 * it.
 */
#include "features/topics/team_topic_prompts.h"

#include "l10n/localization_manager.h"
#include "runtime/async_event.h"
#include "runtime/logger.h"
#include "runtime/task_helpers.h"
#include "ui/theme/toast_service.h"

// Shared between the map and the suspended coroutine, so the result can still be read after
// finish() has erased the entry.
struct TeamTopicPrompts::Pending {
    AsyncEvent closed;
    bool yes = false;
    std::optional<Upload> upload;
    bool uploading = false;
};

TeamTopicPrompts &TeamTopicPrompts::instance() {
    static TeamTopicPrompts *prompts = new TeamTopicPrompts();
    return *prompts;
}

// The loop walks a copy of the map because finish() erases from pending_, which would invalidate
// the iterator. Earlier questions end before the new number is given out, so the view sees the old
// one closed first.
int TeamTopicPrompts::open(std::shared_ptr<Pending> pending) {
    // One question at a time: an earlier one still open ends with no, unless it is uploading.
    for (const auto &[id, earlier] : std::map(pending_))
        if (!earlier->uploading) finish(id, false);
    // Numbers are not reused, so a late answer to a replaced question finds no entry and is
    // dropped.
    const int request = ++nextRequest_;
    pending_[request] = std::move(pending);
    return request;
}

QCoro::Task<bool> TeamTopicPrompts::confirm(QString title, QString body, QString confirmLabel) {
    if (!hasView()) co_return false;
    auto pending = std::make_shared<Pending>();
    const int request = open(pending);
    // The entry has to be registered by now, since a view may answer from inside its handler.
    emit confirmRequested(request, title, body, confirmLabel);
    co_await pending->closed;
    co_return pending->yes;
}

QCoro::Task<bool> TeamTopicPrompts::upload(Upload upload) {
    if (!hasView() || upload.sessions.empty() || !upload.assignConfirmed) co_return false;
    const AppLocalizations t = LocalizationManager::currentOrEnglish();
    const bool many = upload.sessions.size() > 1;
    // With three sessions of which two need uploading, the headline says 3 and the body says 2.
    const QString headline = many ? t.teamTopicUploadConfirmTitleMany(int(upload.sessions.size()), upload.topicName)
                                  : t.teamTopicUploadConfirmTitle(upload.topicName);
    const QString body = many ? t.teamTopicUploadConfirmBodyMany(upload.needingUpload) : t.teamTopicUploadConfirmBody();
    auto pending = std::make_shared<Pending>();
    // Moved only after the texts are built, as they read the topic name and the sessions.
    pending->upload = std::move(upload);
    const int request = open(pending);
    emit uploadRequested(request, headline, body);
    co_await pending->closed;
    co_return pending->yes;
}

void TeamTopicPrompts::answer(int request, bool yes) {
    const auto found = pending_.find(request);
    if (found == pending_.end() || found->second->uploading) return;
    // An upload dialog says yes only by uploading.
    finish(request, yes && !found->second->upload);
}

bool TeamTopicPrompts::isUploading(int request) const {
    const auto found = pending_.find(request);
    return found != pending_.end() && found->second->uploading;
}

void TeamTopicPrompts::startUpload(int request) {
    const auto found = pending_.find(request);
    if (found == pending_.end() || !found->second->upload || found->second->uploading) return;
    // Set before the signal and the first upload step, so isUploading() is already true for
    // handlers and a second click returns above.
    found->second->uploading = true;  // never cleared: the dialog closes at the end
    emit uploadingChanged(request, true);
    fireAndForget(runUpload(request, found->second), QStringLiteral("[TeamTopics] Upload and assign failed"));
}

QCoro::Task<void> TeamTopicPrompts::runUpload(int request, std::shared_ptr<Pending> pending) {
    const std::size_t total = pending->upload->sessions.size();
    QCoro::Task<int> running = uploadAndAssign(*pending->upload);
    const int failures = co_await std::move(running);
    // Closing with yes tells the caller the sessions were added: not when every one failed.
    pending->uploading = false;
    // With three sessions, two failures still give yes (2 < 3); three failures give no.
    finish(request, std::size_t(failures) < total);
}

QCoro::Task<int> TeamTopicPrompts::uploadAndAssign(Upload upload) {
    int failures = 0;
    for (const Session &session : upload.sessions) {
        try {
            QCoro::Task<void> assigning = upload.assignConfirmed(session);
            co_await std::move(assigning);
        } catch (const std::exception &e) {
            logger().w(QStringLiteral("Could not upload and assign Session to Team Topic"), e);
            ++failures;
        }
    }
    // Read after the uploads, so the toast uses the language current when they end.
    const AppLocalizations t = LocalizationManager::currentOrEnglish();
    if (failures == 0)
        ToastService::showSuccess(t.success(), ToastService::described(t.teamTopicUploadAdded(upload.topicName)));
    else if (upload.sessions.size() == 1)
        (void)ToastService::showError(t.error(), ToastService::described(t.teamTopicUploadFailed(upload.topicName)));
    else
        (void)ToastService::showError(t.error(), ToastService::described(t.teamTopicUploadFailedMany(failures, upload.topicName)));
    co_return failures;
}

void TeamTopicPrompts::finish(int request, bool yes) {
    const auto found = pending_.find(request);
    if (found == pending_.end()) return;
    std::shared_ptr<Pending> pending = found->second;
    // Erased before the signal, so a handler that answers this request again does nothing. The
    // result is stored before the event is set, because the woken coroutine reads it.
    pending_.erase(found);
    pending->yes = yes;
    emit closed(request);
    pending->closed.set();
}
