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

    // What an attempt reaches: the cloud functions, the default browser and the user document's
    // connection state.
    class Sources {
    public:
        virtual ~Sources() = default;
        virtual QCoro::Task<firebase::Map> call(QString name, firebase::Map data) = 0;
        // Opens the address in the external default browser; false when it did not open.
        virtual bool launch(const QUrl &url) = 0;
        virtual CalendarConnectionState state() const = 0;
        // Calls `changed` whenever the state changes while `context` lives.
        virtual QMetaObject::Connection watchState(QObject *context, std::function<void()> changed) = 0;
    };
    struct Environment {
        std::shared_ptr<Sources> sources;  // required
        QString signInHost;                // the only host a sign-in address may name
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
