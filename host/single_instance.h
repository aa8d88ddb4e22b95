#pragma once

#include <QByteArray>
#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

// One running instance per user. Whoever holds the lock file <runtime folder>/<key>.lock owns the
// local socket named `key` and listens on it; a later launch hands its arguments over that socket
// and ends. The socket is replaced only when its owner's lock is stale (the owner is gone), never
// because the owner is slow to answer. Main thread, before and after the event loop starts.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    enum class Role {
        Primary,     // this launch holds the lock and listens
        HandedOver,  // the running instance took the arguments; this launch ends
        Unanswered,  // an instance holds the lock but never answered; this launch must end too
    };

    // The largest hand-over accepted, encoded; larger ones are refused by both sides.
    static constexpr qint64 kMaxMessageBytes = 64 * 1024;

    // `key` names the socket and the lock (per user and application); the lock lives in `lockFolder`.
    explicit SingleInstance(QString key, QString lockFolder = defaultLockFolder(), QObject *parent = nullptr);

    // Decides this launch's role. While another instance holds the lock, its answer is awaited in
    // slices of `slice` (stillWaiting() after each silent one) for at most `patience` in all; an
    // owner that goes away meanwhile is replaced. Arguments too large to hand over are logged and
    // replaced by none, so the running instance still comes forward.
    Role claim(const QStringList &arguments, std::chrono::milliseconds slice = std::chrono::seconds(1),
               std::chrono::milliseconds patience = std::chrono::seconds(20));

    // Sends `arguments` to a running instance; true when one received them (this launch then ends).
    bool handOver(const QStringList &arguments, int timeoutMs = 2000);
    // Takes the lock and listens, replacing a socket its last owner left behind; false when another
    // instance holds the lock or the socket cannot be created.
    bool listen();
    // This launch holds the lock: no other instance runs for this user.
    bool holdsLock() const { return lock_.isLocked(); }

    // The hand-over's wire form (a QDataStream string list), or nullopt above kMaxMessageBytes.
    static std::optional<QByteArray> encode(const QStringList &arguments);
    enum class DecodeStatus { Complete, Incomplete, Bad };
    // Reads one hand-over from the bytes received so far; the count is checked against the bound
    // before anything is allocated, and bytes after the list make it Bad.
    static DecodeStatus decode(const QByteArray &bytes, QStringList &arguments);

    static QString defaultKey();
    // The per-user runtime folder ($XDG_RUNTIME_DIR, else Qt's per-user fallback).
    static QString defaultLockFolder();

signals:
    // A later launch handed over its arguments.
    void argumentsReceived(const QStringList &arguments);
    // claim(): one slice passed without an answer from the instance holding the lock.
    void stillWaiting();

private:
    enum class Lock { Taken, HeldElsewhere, Unusable };
    Lock takeLock();
    bool listenHoldingLock();
    void serve();

    QString key_;  // the socket's full path: <runtime folder>/<key>.socket
    QLockFile lock_;
    QLocalServer server_;
};
