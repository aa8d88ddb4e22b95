#pragma once

#include "local_ai_helper_protocol.h"
#include "runtime/async_event.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

class EventSubscription;

// The result of an exact termination.
struct DesktopLlamaHelperExit {
    int64_t pid = 0;
    int exitCode = 0;
};

// The byte pipe to one helper process. Chunks of the helper's output arrive through bytes() in
// order; the exit result completes once, with the exit code or the error of the wait.
class DesktopLlamaHelperTransport : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual QCoro::Task<void> start(int64_t helperEpoch) = 0;
    // Hands one encoded frame to the host; `modelPath` names a model file that goes with it.
    virtual QCoro::Task<void> send(QByteArray frame, std::optional<QString> modelPath) = 0;
    // Stops listening, asks the host to close its end; no chunk arrives afterwards.
    virtual QCoro::Task<void> close() = 0;
    virtual QCoro::Task<DesktopLlamaHelperExit> terminateExact() = 0;
    // Throws LocalAiHelperProtocolException "pid_mismatch" when the hello names another process.
    void acceptHello(const LocalAiHelperFrame &frame) const;
    int64_t pid() const { return pid_; }

    bool hasExited() const { return exitEvent_.isSet(); }
    // Awaits the exit result: the exit code, or the wait's error.
    QCoro::Task<int> exitResult();
    // Calls `fn` once when the exit result completes (at once when it already has).
    void onExit(std::function<void()> fn) { exitEvent_.onSet(std::move(fn)); }

signals:
    void bytes(const QByteArray &chunk);
    void bytesFailed(const QString &code, const QString &message);

protected:
    void completeExit(int exitCode);
    void failExit(std::exception_ptr error);
    int64_t pid_ = 0;
    bool closed_ = false;

private:
    AsyncEvent exitEvent_;
    int exitCode_ = -1;
    std::exception_ptr exitError_;
};

// The transport through the host's channels "com.rozi.local_ai_helper/control" and
// "com.rozi.local_ai_helper/events".
class HostDesktopLlamaHelperTransport final : public DesktopLlamaHelperTransport {
    Q_OBJECT
public:
    explicit HostDesktopLlamaHelperTransport(QObject *parent = nullptr);
    ~HostDesktopLlamaHelperTransport() override;

    QCoro::Task<void> start(int64_t helperEpoch) override;
    QCoro::Task<void> send(QByteArray frame, std::optional<QString> modelPath) override;
    QCoro::Task<void> close() override;
    QCoro::Task<DesktopLlamaHelperExit> terminateExact() override;

private:
    QCoro::Task<void> waitForExit();
    QPointer<EventSubscription> subscription_;
};
