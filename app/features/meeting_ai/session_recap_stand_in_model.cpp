/*
 * Keeps the recap, notes and to-dos of the selected session ready for a view and emits changed()
 * when they differ. Selection and store changes lead to reload(), an asynchronous read whose
 * answer counts while generation_ and the selection are still the ones it started with. Draft
 * changes go straight to present(), which merges draft and stored data into the shown fields. The
 * environment's functions may be unset; the matching part is then left out.
 */
#include "features/meeting_ai/session_recap_stand_in_model.h"

#include "features/meeting_ai/recap_draft_registry.h"
#include "features/meeting_ai/recap_markdown.h"
#include "features/meeting_ai/session_recap_text.h"
#include "runtime/logger.h"
#include "runtime/task_helpers.h"

#include <utility>

namespace {

using Json = nlohmann::ordered_json;

SessionRecapStandInModel::Environment &appEnvironmentSlot() {
    static SessionRecapStandInModel::Environment environment;
    return environment;
}

}  // namespace

void SessionRecapStandInModel::setAppEnvironment(Environment environment) { appEnvironmentSlot() = std::move(environment); }

// Copies the installed environment, so setAppEnvironment() must run first; a later call does not
// reach models already built.
SessionRecapStandInModel::SessionRecapStandInModel(QObject *parent) : SessionRecapStandInModel(appEnvironmentSlot(), parent) { }

SessionRecapStandInModel::SessionRecapStandInModel(Environment environment, QObject *parent)
    : QObject(parent), env_(std::move(environment)) {
    if (env_.watchSelectedSession) selectionObserver_ = env_.watchSelectedSession(this, [this] { followSelection(); });
    if (env_.watchStoredSessions) {
        storeObserver_ = env_.watchStoredSessions(this, [this] { requestReload(); });
    }
    // Drafts are hooked up before the first selection is taken, so the first present() can already
    // show a running draft.
    watchDrafts();
    followSelection();
}

SessionRecapStandInModel::~SessionRecapStandInModel() {
    QObject::disconnect(selectionObserver_);
    QObject::disconnect(storeObserver_);
    QObject::disconnect(draftsObserver_);
}

// Older recaps stored "Header:" lines over "• " bullets; they show as sections like new ones.
QString SessionRecapStandInModel::displayRecap(const QString &storedRecap) { return recapMarkdownForDisplay(storedRecap); }

QString SessionRecapStandInModel::renderMarkdown(const QString &markdown) { return sessionRecapRichText(markdown); }

QVariantList SessionRecapStandInModel::todoRows(const Json &todos) { return sessionRecapTodoRows(todos); }

void SessionRecapStandInModel::watchDrafts() {
    drafts_ = env_.backgroundDrafts ? env_.backgroundDrafts() : nullptr;
    if (!drafts_) return;
    draftsObserver_ = QObject::connect(drafts_, &RecapDraftRegistry::draftsChanged, this, [this] {
        // Saved first because present() overwrites hadDraft_.
        const bool had = hadDraft_;
        present();
        // The draft ended: the finalize job has stored what it had by now.
        if (had && !hadDraft_) requestReload();
    });
}

void SessionRecapStandInModel::followSelection() {
    std::optional<Selected> selected = env_.selectedSession ? env_.selectedSession() : std::nullopt;
    // A selection with neither id cannot be loaded and counts as none.
    if (selected && !selected->localId && selected->firestoreId.isEmpty()) selected.reset();
    if (selected == selected_) return;
    selected_ = std::move(selected);
    stored_.reset();
    ++generation_;  // an answer for the session before is dropped
    // Forced, because picking a first session changes hasSession while the texts may all stay
    // empty.
    present(true);
    reloadAgain_ = false;
    startReload();
}

// A burst of store changes reads the session once more after the read under way, not once each.
void SessionRecapStandInModel::requestReload() {
    if (reloading_) {
        reloadAgain_ = true;
        return;
    }
    startReload();
}

void SessionRecapStandInModel::startReload() {
    fireAndForget(reload(), QStringLiteral("[SessionRecap] Reading the session failed"), FailureLogLevel::Warning);
}

QCoro::Task<void> SessionRecapStandInModel::reload() {
    if (!selected_ || !env_.loadSession) co_return;
    const quint64 generation = ++generation_;
    const Selected session = *selected_;
    QPointer self(this);
    std::optional<Stored> stored;
    bool failed = false;
    reloading_ = true;
    try {
        auto loading = env_.loadSession(session);
        stored = co_await std::move(loading);
    } catch (const std::exception &e) {
        failed = true;
        logger().w(QStringLiteral("[SessionRecap] Could not read the selected session"), e);
    }
    if (!self) co_return;
    reloading_ = false;
    if (reloadAgain_) {
        reloadAgain_ = false;
        // The new read starts at once and raises generation_, so the answer just received fails
        // the check below and the newer one is shown.
        startReload();
    }
    if (generation_ != generation || selected_ != session) co_return;
    if (failed) co_return;  // what was shown stays
    // An empty answer is stored too: a session that is gone clears the view and leaves loaded()
    // false.
    stored_ = std::move(stored);
    present();
}

void SessionRecapStandInModel::present(bool selectionMoved) {
    QString recap, minutes;
    QVariantList todos;
    bool streaming = false;
    bool hasDraft = false;
    if (selected_) {
        const QString key = sessionRecapDraftKey(selected_->firestoreId, selected_->localId);
        const QString persisted = stored_ ? displayRecap(stored_->recap) : QString();
        // A draft can be shown before the stored session has been read; to-dos and notes then stay
        // empty until it has.
        const SessionRecapPresentation shown = resolveSessionRecapPresentation(key, persisted, drafts_.data());
        hasDraft = shown.source == RecapPresentationSource::backgroundDraft;
        streaming = hasDraft;
        recap = renderMarkdown(shown.recap);
        if (stored_) {
            todos = todoRows(stored_->todos);
            minutes = renderMarkdown(stored_->minutes);
        }
    }
    hadDraft_ = hasDraft;
    // The loaded state is compared as well: a first read that finds an empty recap changes no
    // text, yet the view must learn that reading is done.
    const bool loaded = stored_.has_value();
    if (!selectionMoved && recap == recapText_ && minutes == minutesText_ && todos == todos_ && streaming == streaming_ &&
        loaded == shownLoaded_) {
        return;
    }
    shownLoaded_ = loaded;
    recapText_ = std::move(recap);
    minutesText_ = std::move(minutes);
    todos_ = std::move(todos);
    streaming_ = streaming;
    emit changed();
}
