#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

class ClockTimer;

// The total number of the signed-in user's cloud sessions (the list holds only loaded pages). It
// is asked of the cloud after list loads, session starts and deletions, listener snapshots that
// add or remove sessions (at most once per 5-minute cool-down), every 30 minutes, and once more
// 5 s after a transient failure. A failure never clears a known count.
class SessionCountTracker : public QObject {
    Q_OBJECT
public:
    // Counts the documents of users/{uid}/sessions on the server.
    using CountQuery = std::function<QCoro::Task<qint64>(QString uid)>;
    using CurrentUser = std::function<QString()>;
    static constexpr std::chrono::seconds kCooldown{300};
    static constexpr std::chrono::seconds kMaxAge{1800};
    static constexpr std::chrono::seconds kRetryDelay{5};

    SessionCountTracker(CountQuery countQuery, CurrentUser currentUser, QObject *parent = nullptr);
    ~SessionCountTracker() override;

    std::optional<qint64> count() const { return count_; }
    QCoro::Task<void> refresh(QString uid, bool allowRetry = true);
    void ensureFresh(const QString &uid, bool force);
    void onListenerSnapshot(const QString &uid, bool membershipChanged, bool fromCache);
    void onListenerResubscribed() { listenerPrimed_ = false; }
    void reset();
    void dispose();
    // Unavailable, deadline-exceeded and aborted cloud errors; nothing else.
    static bool isTransientFirestoreError(const std::exception &error);

signals:
    void countChanged();

private:
    bool isRequestCurrent(const QString &uid, quint64 generation) const;
    void scheduleRetry(const QString &uid);
    void cancelRetry();
    void scheduleRefresh(const QString &uid, std::chrono::milliseconds delay);
    void cancelScheduledRefresh();
    bool isStale() const;
    bool cooldownElapsed() const;
    std::chrono::milliseconds remainingCooldown() const;
    void setCount(std::optional<qint64> count);

    CountQuery countQuery_;
    CurrentUser currentUser_;
    std::optional<qint64> count_;
    quint64 generation_ = 0;
    bool disposed_ = false;
    quint64 requestSequence_ = 0;
    quint64 appliedSequence_ = 0;
    QPointer<ClockTimer> retryTimer_;
    QPointer<ClockTimer> refreshTimer_;
    std::optional<qint64> refreshDueMs_;
    std::optional<qint64> lastAttemptMs_;
    std::optional<qint64> lastSuccessMs_;
    bool listenerPrimed_ = false;
};
