#pragma once

#include <QString>

#include <memory>

// Detects that the signed-in account changed while asynchronous work waited. The owner bumps the
// generation whenever per-account state is dropped or the account is switched; work captures a
// ticket before it waits and, after every co_await, uses its result only while
// ticket.stillCurrent() holds (same generation, same user id, guard still alive).
class AccountGuard {
public:
    class Ticket {
    public:
        Ticket() = default;
        bool stillCurrent() const;
        quint64 generation() const { return generation_; }
        QString userId() const { return userId_; }

    private:
        friend class AccountGuard;
        std::weak_ptr<const struct AccountGuardState> state_;
        quint64 generation_ = 0;
        QString userId_;
    };

    AccountGuard();
    AccountGuard(const AccountGuard &) = delete;
    AccountGuard &operator=(const AccountGuard &) = delete;

    Ticket capture() const;

    quint64 generation() const;
    QString userId() const;

    // Makes every earlier ticket stale; returns the new generation.
    quint64 bump();
    // Records the signed-in user (empty when signed out). Tickets of another user become stale.
    void setUserId(const QString &userId);
    // Both at once: the account switched to `userId`.
    quint64 bump(const QString &userId);

    // The process-wide guard that the authentication repository advances.
    static AccountGuard &instance();

private:
    std::shared_ptr<struct AccountGuardState> state_;
};
