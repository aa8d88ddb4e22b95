#pragma once

#include "runtime/async_event.h"
#include "runtime/shared_task.h"
#include "core/config/settings_enums.h"

#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

// The cancel token of one HTTP request: cancelling it aborts the request at once.
class DownloadCancelToken {
public:
    void cancel(const QString &reason);
    bool isCancelled() const { return cancelled_; }
    const QString &reason() const { return reason_; }
    // Called once on cancel (at once when already cancelled).
    void onCancel(std::function<void()> fn);

private:
    bool cancelled_ = false;
    QString reason_;
    std::vector<std::function<void()>> listeners_;
};

// A cancelled speech or model download.
struct SpeechModelDownloadCancelled : std::exception {
    const char *what() const noexcept override { return "Speech model download cancelled"; }
};

// A failed download and its reason.
struct SpeechModelDownloadFailure : std::exception {
    explicit SpeechModelDownloadFailure(DesktopSpeechDownloadReason reason) : reason(reason) {}
    const char *what() const noexcept override { return "Speech model download failed"; }
    DesktopSpeechDownloadReason reason;
};

// Whether `error` is a SpeechModelDownloadCancelled.
bool isSpeechModelDownloadCancel(const std::exception_ptr &error);
// The reason of a SpeechModelDownloadFailure; unknown for any other error.
DesktopSpeechDownloadReason speechModelDownloadReasonOf(const std::exception_ptr &error);

// Pause, resume and cancel of one model transfer. The transfer calls checkpoint() at safe points,
// takes a token for every request and installs a stop hook that halts the work it started.
class SpeechModelDownloadControl : public std::enable_shared_from_this<SpeechModelDownloadControl> {
public:
    using StopHook = std::function<QCoro::Task<void>(bool cancelled)>;

    static std::shared_ptr<SpeechModelDownloadControl> create();

    bool isPaused() const { return paused_; }
    bool isCancelled() const { return cancelled_; }
    void setStopHook(StopHook hook) { stopHook_ = std::move(hook); }
    // The token of the transfer's own request, when it made one itself.
    void setRequestToken(std::shared_ptr<DownloadCancelToken> token) { requestToken_ = std::move(token); }

    QCoro::Task<void> checkpoint();
    std::shared_ptr<DownloadCancelToken> tokenForRequest();
    QCoro::Task<void> pause();
    void resume();
    QCoro::Task<void> cancel();

private:
    SpeechModelDownloadControl() = default;
    SharedTask<void> joinStop(bool cancelled);
    static QCoro::Task<void> runStop(std::shared_ptr<SpeechModelDownloadControl> self, SharedTask<void> previous,
                                     StopHook hook, bool cancelled, std::shared_ptr<SharedTask<void>> slot);

    bool paused_ = false;
    bool cancelled_ = false;
    std::shared_ptr<DownloadCancelToken> requestToken_;
    std::shared_ptr<AsyncEvent> resumeSignal_;
    SharedTask<void> pendingStop_;
    std::shared_ptr<SharedTask<void>> pendingSlot_;  // identifies the pending stop
    SharedTask<void> cancelCompletion_;
    StopHook stopHook_;
};
