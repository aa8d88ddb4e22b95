#include "sleep_inhibitor.h"

#include "runtime/logger.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>

#include <optional>

#include <unistd.h>

namespace {

// One lock asked of logind: its file descriptor once the answer is in, kept until release. A
// release before the answer lets the answer's descriptor go as soon as it arrives.
struct LogindLock {
    int fd = -1;
    bool released = false;
    void release() {
        released = true;
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

// logind's Inhibit(what, who, why, mode) answers a file descriptor; the lock lasts until every
// copy of it is closed. The call is asynchronous: a logind that is slow to answer must not hold up
// the start of a capture.
class LogindBackend final : public SleepInhibitor::Backend {
public:
    explicit LogindBackend(std::optional<QDBusConnection> bus) : bus_(std::move(bus)) {}

    std::function<void()> acquire(const QString &who, const QString &why) override {
        QDBusConnection bus = bus_ ? *bus_ : QDBusConnection::systemBus();
        if (!bus.isConnected()) {
            warnOnce(warned_, QStringLiteral("[SleepInhibitor] No system bus; the machine may sleep while capture runs"));
            return {};
        }
        QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                                                           QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("Inhibit"));
        call << QStringLiteral("sleep:idle") << who << why << QStringLiteral("block");
        auto lock = std::make_shared<LogindLock>();
        auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call));
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [watcher, lock, warned = warned_] {
            watcher->deleteLater();
            const QDBusPendingReply<QDBusUnixFileDescriptor> reply = *watcher;
            if (reply.isError() || !reply.value().isValid()) {
                warnOnce(warned, QStringLiteral("[SleepInhibitor] Could not take the sleep inhibitor: %1").arg(reply.error().message()));
                return;
            }
            if (lock->released) return;  // the answer's own copy closes with it
            // QDBusUnixFileDescriptor closes its own copy; keep a duplicate until release.
            lock->fd = ::dup(reply.value().fileDescriptor());
        });
        return [lock] { lock->release(); };
    }

private:
    static void warnOnce(const std::shared_ptr<bool> &warned, const QString &line) {
        if (*warned) return;
        *warned = true;
        logger().w(line);
    }

    std::optional<QDBusConnection> bus_;
    std::shared_ptr<bool> warned_ = std::make_shared<bool>(false);
};

std::shared_ptr<SleepInhibitor::Backend> &backendSlot() {
    static std::shared_ptr<SleepInhibitor::Backend> slot;
    return slot;
}

SleepInhibitor::Backend &currentBackend() {
    auto &slot = backendSlot();
    if (!slot) slot = std::make_shared<LogindBackend>(std::nullopt);
    return *slot;
}

// One lock for all holders: the first hold takes it, the last token's death releases it.
struct SharedLock {
    std::function<void()> release;
    ~SharedLock() {
        if (release) release();
    }
};

std::weak_ptr<SharedLock> &sharedLock() {
    static std::weak_ptr<SharedLock> lock;
    return lock;
}

}  // namespace

SleepInhibitor::Backend::~Backend() = default;

std::shared_ptr<void> SleepInhibitor::hold(const QString &who, const QString &why) {
    if (auto existing = sharedLock().lock()) return existing;
    auto lock = std::make_shared<SharedLock>();
    lock->release = currentBackend().acquire(who, why);
    sharedLock() = lock;
    return lock;
}

void SleepInhibitor::setBackend(std::shared_ptr<Backend> backend) { backendSlot() = std::move(backend); }

std::shared_ptr<SleepInhibitor::Backend> SleepInhibitor::logindBackend(const QDBusConnection &bus) {
    return std::make_shared<LogindBackend>(bus);
}
