/*
 * Holds the fields of one context editor and writes them through the contexts' controller. Saving
 * and attaching files share persistContext(), which creates a context while contextId_ is empty
 * and updates it afterwards. saving_ blocks a second write and closing while one runs; a view that
 * goes away in that time leaves abandoned_ set, and the write closes the dialog when it ends.
 */
#include "features/sessions/session_context_editor_state.h"

#include "features/sessions/session_context_controller.h"
#include "l10n/localization_manager.h"
#include "runtime/logger.h"
#include "runtime/task_helpers.h"

#include <QLocale>
#include <QTextBoundaryFinder>

#include <stdexcept>
#include <typeinfo>

SessionContextEditorState::SessionContextEditorState(std::shared_ptr<SessionContextEditorNeighbours> neighbours,
                                                     std::optional<SessionContext> editing, QObject *parent)
    : QObject(parent), neighbours_(std::move(neighbours)) {
    if (!neighbours_) throw std::invalid_argument("SessionContextEditorState needs its neighbours");
    // Without a context to edit, contextId_ stays empty, which makes the first save a creation.
    // For an edited one resultId_ stays empty, as only a creation sets it.
    if (!editing) return;
    editing_ = true;
    contextId_ = editing->id;
    title_ = editing->title;
    content_ = editing->content;
    isDefault_ = editing->isDefault;
}

int SessionContextEditorState::visibleLength(const QString &text) {
    if (text.isEmpty()) return 0;
    // The finder starts at 0 and reports the end of each cluster, then -1: "ab" gives 1, 2, -1 and
    // counts 2. An "e" followed by a combining accent is two code units but counts 1.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (finder.toNextBoundary() != -1) ++count;
    return count;
}

QString SessionContextEditorState::counterText() const {
    const QString name = neighbours_->localeName();
    const QLocale locale = name.isEmpty() ? QLocale(QLocale::English) : QLocale(name);
    return locale.toString(visibleLength(content_)) + QStringLiteral(" / ") + locale.toString(kContentLimit);
}

void SessionContextEditorState::setTitle(const QString &title) {
    if (title == title_) return;
    // Measured in UTF-16 code units, unlike the content: an emoji outside the basic plane takes
    // two, so 25 of them fill the 50.
    if (title.size() > kTitleLimit) {
        emit changed();  // the field goes back to the kept text
        return;
    }
    title_ = title;
    emit changed();
}

void SessionContextEditorState::setContent(const QString &content) {
    if (content == content_) return;
    if (visibleLength(content) > kContentLimit) {
        emit changed();
        return;
    }
    content_ = content;
    emit changed();
}

void SessionContextEditorState::setIsDefault(bool value) {
    if (value == isDefault_) return;
    isDefault_ = value;
    emit changed();
}

bool SessionContextEditorState::validateTitle() {
    // Trimming is for the test only; the title is stored with its spaces.
    if (!title_.trimmed().isEmpty()) return true;
    neighbours_->errorToast(QStringLiteral("Error"), LocalizationManager::currentOrEnglish().sessionContextTitleRequired());
    return false;
}

void SessionContextEditorState::save() { fireAndForget(saveContext(), QStringLiteral("[SessionContexts] Saving the context failed")); }

QCoro::Task<void> SessionContextEditorState::saveContext() {
    QPointer self(this);
    QCoro::Task<std::optional<QString>> persisting = persistContext();
    const std::optional<QString> id = co_await std::move(persisting);
    // An abandoned dialog was already finished inside persistContext(); without the finished_
    // test, finished() would be emitted twice.
    if (!self || !id || finished_) co_return;
    finish();
}

QCoro::Task<std::optional<QString>> SessionContextEditorState::persistContext() {
    QPointer self(this);
    // The saving_ test comes first, so a second press during a save raises no title toast.
    if (saving_ || !validateTitle()) co_return std::nullopt;
    // Set before the first suspension, so that a call arriving during the write is turned away.
    saving_ = true;
    emit changed();
    // Fixed here because contextId_ is filled in by a creation, while the error text below still
    // has to match what was attempted.
    const bool creating = !contextId_;
    std::optional<QString> saved;
    try {
        QPointer<SessionContextController> controller = neighbours_->controller();
        // Thrown rather than returned, so that a missing controller takes the same path as a
        // failed write: log, toast, saving_ cleared.
        if (!controller) throw std::runtime_error(creating ? "Context creation failed" : "Context update failed");
        if (creating) {
            QCoro::Task<std::optional<QString>> writing = controller->createContext(title_, content_, isDefault_);
            const std::optional<QString> id = co_await std::move(writing);
            if (!self) co_return std::nullopt;
            if (!id) throw std::runtime_error("Context creation failed");
            // A dialog that has already finished keeps the result it ended with. Otherwise the new
            // id turns the next save into an update instead of a second creation.
            if (!finished_) {
                contextId_ = id;
                resultId_ = id;
            }
            saved = id;
        } else {
            QCoro::Task<bool> writing = controller->updateContext(*contextId_, isDefault_, title_, content_);
            const bool updated = co_await std::move(writing);
            if (!self) co_return std::nullopt;
            if (!updated) throw std::runtime_error("Context update failed");
            saved = contextId_;
        }
    } catch (const std::exception &e) {
        if (!self) co_return std::nullopt;
        logger().w(QStringLiteral("[Attachments] saveContextEditor failed (") + QString::fromUtf8(typeid(e).name()) + u')');
        if (!finished_)
            neighbours_->errorToast(QStringLiteral("Error"), creating ? LocalizationManager::currentOrEnglish().sessionContextCreateError()
                                                                 : LocalizationManager::currentOrEnglish().sessionContextUpdateError());
        // Has to be cleared before close(), which does nothing while saving_ is set. An abandoned
        // dialog ends here even though its save failed.
        saving_ = false;
        emit changed();
        if (abandoned_) close();
        co_return std::nullopt;
    }
    saving_ = false;
    emit changed();
    if (abandoned_) close();
    co_return saved;
}

QCoro::Task<std::optional<QString>> SessionContextEditorState::ensureFileParent() {
    // An existing context's id is returned without writing pending edits of the fields.
    if (contextId_) {
        const std::optional<QString> id = contextId_;  // a member would be moved out by co_return
        co_return id;
    }
    // Not saveContext(), which would end the dialog: it has to stay open for the files being
    // attached. While another save runs, this yields none.
    QCoro::Task<std::optional<QString>> persisting = persistContext();
    co_return co_await std::move(persisting);
}

void SessionContextEditorState::close() {
    if (saving_ || finished_) return;
    finish();
}

void SessionContextEditorState::abandon() {
    // Remembered because close() is ignored during a save; persistContext() then calls it again.
    abandoned_ = true;
    close();
}

void SessionContextEditorState::finish() {
    // Set before the signal, so that a listener calling close() in response does not finish the
    // dialog again.
    finished_ = true;
    emit finished();
}
