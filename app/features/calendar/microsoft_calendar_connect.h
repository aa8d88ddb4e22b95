#pragma once

#include "core/models/calendar_connection_state.h"
#include "features/calendar/calendar_auth_result.h"

#include <QObject>
#include <QString>
#include <QUrl>

#include <firebase/value.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

class ClockTimer;

// One server-driven Outlook connect at a time: a cloud function begins the attempt and returns the
// Microsoft sign-in address, the default browser opens it, and the outcome arrives as the connect
// attempt of the user document. The App never sees Microsoft's tokens.
class MicrosoftCalendarConnect : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::seconds kAttemptLimit{600};

    struct Environment {
        std::function<QCoro::Task<firebase::Map>(QString name, firebase::Map data)> call;
        // Opens the address in the external default browser; false when it did not open.
        std::function<bool(const QUrl &)> launch;
        std::function<CalendarConnectionState()> state;
        std::function<QMetaObject::Connection(QObject *context, std::function<void()> changed)> watchState;
        QString signInHost;  // the only host a sign-in address may name
    };

    explicit MicrosoftCalendarConnect(Environment environment, QObject *parent = nullptr);
    ~MicrosoftCalendarConnect() override;

    // The primary calendar; `reconnectPrimary` disconnects it first. A call while an attempt runs
    // joins that attempt. Never throws.
    QCoro::Task<CalendarAuthResult> connect(bool reconnectPrimary = false);
    // An extra account: no id adds one, an id reconnects it.
    QCoro::Task<CalendarAuthResult> connectExtra(std::optional<QString> connectionId);
    // Ends a running attempt as cancelled.
    void cancel();

    // The result for a server failure reason.
    static CalendarAuthResult resultForReason(const std::optional<QString> &reason);

    // Readable after the attempt ended, until the next one starts.
    const std::optional<QString> &attemptId() const { return attemptId_; }
    const std::optional<QString> &adminConsentUrl() const { return adminConsentUrl_; }
    bool isRunning() const { return pending_ != nullptr; }

private:
    struct Attempt;
    QCoro::Task<CalendarAuthResult> begin(std::optional<QString> connectionId, bool extra, bool reconnectPrimary);
    QCoro::Task<void> start(std::shared_ptr<Attempt> attempt);
    void observe(const std::shared_ptr<Attempt> &attempt);
    void finish(std::shared_ptr<Attempt> attempt, CalendarAuthResult result);
    bool isLive(const std::shared_ptr<Attempt> &attempt) const;

    Environment env_;
    std::shared_ptr<Attempt> pending_;
    std::optional<QString> attemptId_;
    std::optional<QString> adminConsentUrl_;
    std::optional<CalendarConnectionState> lastState_;
    ClockTimer *timeout_ = nullptr;
    QMetaObject::Connection stateSubscription_;
};
