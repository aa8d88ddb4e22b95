/*
 * Keeps dialog requests in a first-in, first-out queue whose front is the dialog on screen. show()
 * appends a request and suspends its caller on that request's own event; closeFront(), reached
 * from answer() or withdraw(), stores the result and sets the event, which lets the caller go on.
 * Changes to the front emit changed(), upon which a view can read kind() and arguments() again.
 */
#include "audio_capture_dialogs.h"

#include "runtime/async_event.h"
#include "runtime/logger.h"

// Owned jointly by the queue and the coroutine waiting in show(). The result must be in place
// before the event is set.
struct AudioCaptureDialogs::Pending {
    QString kind;
    QVariantMap arguments;
    AsyncEvent closed;
    QString result;
};

namespace {
std::function<bool(const QString &)> &launcher() {
    static std::function<bool(const QString &)> l;
    return l;
}
}  // namespace

// Made on first use and not deleted, so it stays usable while other static objects are destroyed
// at exit.
AudioCaptureDialogs &AudioCaptureDialogs::instance() {
    static AudioCaptureDialogs *dialogs = new AudioCaptureDialogs();
    return *dialogs;
}

QCoro::Task<QString> AudioCaptureDialogs::show(QString kind, QVariantMap arguments) {
    auto pending = std::make_shared<Pending>();
    pending->kind = std::move(kind);
    pending->arguments = std::move(arguments);
    queue_.push_back(pending);
    // A request that finds others waiting is neither counted nor announced yet; closeFront() does
    // both when it reaches the front. Two requests in a row give a count of 1, then 2 once the
    // first closes.
    if (queue_.size() == 1) {
        ++shown_;
        emit changed();
    }
    // The local pointer keeps the request alive after the queue has dropped it, so the result can
    // still be read.
    co_await pending->closed;
    co_return pending->result;
}

void AudioCaptureDialogs::update(const QString &kind, const QString &key, const QVariant &value) {
    if (queue_.empty() || queue_.front()->kind != kind) return;
    // An unchanged value emits nothing, which spares the view a needless refresh.
    if (queue_.front()->arguments.value(key) == value) return;
    queue_.front()->arguments.insert(key, value);
    emit changed();
}

void AudioCaptureDialogs::withdraw(const QString &kind) {
    if (!queue_.empty() && queue_.front()->kind == kind) closeFront(QString());
    // A queued dialog of that kind has not been seen yet; it goes quietly.
    for (auto it = queue_.begin(); it != queue_.end();) {
        if (it != queue_.begin() && (*it)->kind == kind) {
            // This copy keeps the request alive past the erase. Its result is still empty, so the
            // waiting show() answers "".
            auto p = *it;
            it = queue_.erase(it);
            p->closed.set();
        } else {
            ++it;
        }
    }
}

void AudioCaptureDialogs::answer(const QString &result) {
    if (queue_.empty()) return;
    closeFront(result);
}

// Needs a queue that is not empty; both callers check. The request leaves the queue and gets its
// result before its event is set, so the resumed caller finds its answer and no longer sees its
// own dialog at the front.
void AudioCaptureDialogs::closeFront(const QString &result) {
    auto front = queue_.front();
    queue_.pop_front();
    front->result = result;
    if (!queue_.empty()) ++shown_;
    emit changed();
    front->closed.set();
}

void AudioCaptureDialogs::requestAction(const QString &action) {
    if (queue_.empty()) return;
    emit actionRequested(queue_.front()->kind, action);
}

void AudioCaptureDialogs::attachView() {
    ++views_;
    emit changed();
}

void AudioCaptureDialogs::detachView() {
    // An unmatched detach leaves the count at zero, so the next attachView() still makes hasView()
    // true.
    if (views_ > 0) --views_;
    emit changed();
}

QString AudioCaptureDialogs::kind() const { return queue_.empty() ? QString() : queue_.front()->kind; }

QVariantMap AudioCaptureDialogs::arguments() const { return queue_.empty() ? QVariantMap() : queue_.front()->arguments; }

bool AudioCaptureDialogs::openSystemSettings(const QString &url) {
    if (launcher()) return launcher()(url);
    logger().i(QStringLiteral("[AudioManager] No System Settings pane for %1 on this desktop").arg(url));
    return false;
}

void AudioCaptureDialogs::setSettingsLauncher(std::function<bool(const QString &)> l) { launcher() = std::move(l); }

void AudioCaptureDialogs::resetForTesting() {
    // Moved out first, so a caller that wakes and asks for a new dialog adds to the fresh queue,
    // not to the one being emptied. The shown count is kept.
    auto queue = std::move(queue_);
    queue_.clear();
    views_ = 0;
    launcher() = nullptr;
    emit changed();
    for (auto &p : queue) p->closed.set();
}
