/*
 * Saves an editor's content once editing pauses, with one save at a time per manager. An edit
 * starts the debounce timer, whose timeout runs saveNow; an edit during a save only sets a flag,
 * and the end of that save starts the follow-up. Managers register in a process-wide list, through
 * which the quit path flushes those with pending or running saves.
 */
#include "ui/controls/auto_save_manager.h"

#include "runtime/logger.h"
#include "runtime/task_helpers.h"

#include <QGuiApplication>
#include <QList>

namespace {
// Never destroyed: a closed editor's manager whose save failed waits here for the quit's retry,
// up to the very end of the process.
QList<QPointer<AutoSaveManager>> &liveManagers() {
    static auto *managers = new QList<QPointer<AutoSaveManager>>();
    return *managers;
}

}  // namespace

AutoSaveManager::AutoSaveManager(AutoSaveController *controller, QObject *parent)
    : QObject(parent),
      controller_(controller),
      debounce_(Clock::instance().createTimer(this)),
      savedIndicator_(Clock::instance().createTimer(this)) {
    debounce_->setSingleShot(true);
    savedIndicator_->setSingleShot(true);
    connect(debounce_, &ClockTimer::timeout, this,
            [this] { fireAndForget(saveNow(), QStringLiteral("[AutoSave] Save failed")); });
    connect(savedIndicator_, &ClockTimer::timeout, this, [this] {
        lastSavedAt_.reset();
        emit changed();
    });
    liveManagers().append(this);
    if (qGuiApp)
        connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, &AutoSaveManager::onApplicationStateChanged);
}

AutoSaveManager::~AutoSaveManager() {
    liveManagers().removeAll(QPointer<AutoSaveManager>(this));
    liveManagers().removeAll(QPointer<AutoSaveManager>());
}

void AutoSaveManager::scheduleSave() {
    if (disposed_ || !controller_->canSave()) return;
    if (isSaving_) {
        // The running save took its content before this edit, so another pass has to follow it.
        resavePending_ = true;
        return;
    }
    hasPendingChanges_ = true;
    errorMessage_.clear();
    emit changed();
    startDebounce();
}

void AutoSaveManager::markDirtyWhileSaving() { resavePending_ = true; }

void AutoSaveManager::startDebounce() { debounce_->start(kDebounce); }

// During a save this only requests a follow-up and returns; flushAndWait is the variant that stays
// until saving has ended.
QCoro::Task<void> AutoSaveManager::flush() {
    debounce_->stop();
    if (disposed_ || !controller_->canSave()) co_return;
    if (isSaving_) {
        resavePending_ = true;
        co_return;
    }
    co_await saveNow();
}

QCoro::Task<void> AutoSaveManager::saveNow() {
    if (disposed_ || !controller_->canSave() || isSaving_) co_return;
    // The manager may be deleted while the save is awaited, so this is checked before a member is
    // touched again.
    QPointer self(this);
    const QString content = controller_->serializedContent();
    // Text changed from A to B and back to A within the debounce ends here without a write.
    if (content == lastSavedContent_) {
        hasPendingChanges_ = false;
        emit changed();
        co_return;
    }
    isSaving_ = true;
    // Cleared before the await, so a true value afterwards means that another pass was requested
    // during this save.
    resavePending_ = false;
    errorMessage_.clear();
    emit changed();
    bool ok = true;
    QString error;
    try {
        co_await controller_->performSave(content);
    } catch (const std::exception &e) {
        ok = false;
        error = QString::fromUtf8(e.what());
    } catch (...) {
        ok = false;
        error = QStringLiteral("Unknown error");
    }
    if (!self) co_return;
    isSaving_ = false;
    if (ok) {
        // Stores the snapshot, not the current content: if A was being saved while B was typed,
        // the follow-up still finds B different and saves it.
        lastSavedContent_ = content;
        hasPendingChanges_ = false;
        lastSavedAt_ = Clock::instance().now().toLocalTime();
        emit changed();
        if (!disposed_) savedIndicator_->start(kSavedIndicatorDuration);
    } else {
        logger().e(QStringLiteral("[AutoSave] Auto-save failed"), error);
        errorMessage_ = error;
        // An earlier save's "Saved" must not stand over this failure.
        lastSavedAt_.reset();
        savedIndicator_->stop();
        emit changed();
    }
    // The follow-up starts before the waiters wake, so isSaving_ may already be true again when
    // they look; flushAndWait therefore waits in a loop.
    runFollowUp();
    // Moved out first, since a woken waiter may wait again and append to the list.
    auto waiters = std::move(saveEndWaiters_);
    saveEndWaiters_.clear();
    for (const auto &w : waiters) w->set();
    emit saveEnded();
}

QCoro::Task<void> AutoSaveManager::waitForSaveEnd() {
    if (!isSaving_) co_return;
    // Shared between this coroutine and the list, so the event lasts as long as either needs it.
    auto event = std::make_shared<AsyncEvent>();
    saveEndWaiters_.push_back(event);
    co_await *event;
}

void AutoSaveManager::runFollowUp() {
    if (!resavePending_ || disposed_) return;
    resavePending_ = false;
    fireAndForget(saveNow(), QStringLiteral("[AutoSave] Save failed"));
}

QCoro::Task<void> AutoSaveManager::flushAndWait() {
    QPointer self(this);
    debounce_->stop();
    // A running save (and the follow-up it starts) may still be behind the newest content.
    while (self && isSaving_) {
        resavePending_ = true;
        co_await waitForSaveEnd();
    }
    if (!self || disposed_ || !controller_->canSave()) co_return;
    co_await saveNow();
    while (self && isSaving_) co_await waitForSaveEnd();  // a follow-up started meanwhile
}

// A save already running still ends and records its result, but starts no follow-up and no
// indicator timer.
void AutoSaveManager::dispose() {
    disposed_ = true;
    debounce_->stop();
    savedIndicator_->stop();
}

void AutoSaveManager::onApplicationStateChanged(Qt::ApplicationState state) {
    // The save starts at once here instead of waiting for the debounce.
    if (state == Qt::ApplicationHidden || state == Qt::ApplicationSuspended)
        fireAndForget(flush(), QStringLiteral("[AutoSave] Flush failed"));
}

QCoro::Task<void> AutoSaveManager::flushAllBeforeQuit(Clock::Duration limit) {
    std::vector<QCoro::Task<void>> saves;
    // Tasks start when called, so the saves run side by side and the limit covers them together,
    // not each in turn.
    for (const QPointer<AutoSaveManager> &m : liveManagers())
        if (m && (m->hasPendingChanges() || m->isSaving())) saves.push_back(m->flushAndWait());
    if (saves.empty()) co_return;
    auto all = [](std::vector<QCoro::Task<void>> tasks) -> QCoro::Task<void> {
        for (auto &t : tasks) {
            // An exception from one task must not keep the rest from being awaited.
            try {
                co_await t;
            } catch (...) {
            }
        }
    };
    try {
        co_await withTimeout(all(std::move(saves)), limit);
    } catch (const std::exception &e) {
        logger().w(QStringLiteral("[AutoSave] Quit went ahead before every save ended"), QString::fromUtf8(e.what()));
    }
}
