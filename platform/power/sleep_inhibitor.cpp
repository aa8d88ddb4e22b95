#include "sleep_inhibitor.h"

#include "runtime/logger.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>
#include <QDBusUnixFileDescriptor>

#include <unistd.h>

namespace {

// logind's Inhibit(what, who, why, mode) answers a file descriptor; the lock lasts until every
// copy of it is closed.
class LogindBackend final : public SleepInhibitor::Backend {
public:
    std::function<void()> acquire(const QString &who, const QString &why) override {
        QDBusConnection bus = QDBusConnection::systemBus();
        if (!bus.isConnected()) {
            if (!warned_) {
                warned_ = true;
                logger().w(QStringLiteral("[SleepInhibitor] No system bus; the machine may sleep while capture runs"));
            }
            return {};
        }
        QDBusInterface manager(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                               QStringLiteral("org.freedesktop.login1.Manager"), bus);
        QDBusReply<QDBusUnixFileDescriptor> reply =
            manager.call(QStringLiteral("Inhibit"), QStringLiteral("sleep:idle"), who, why, QStringLiteral("block"));
        if (!reply.isValid() || !reply.value().isValid()) {
            if (!warned_) {
                warned_ = true;
                logger().w(QStringLiteral("[SleepInhibitor] Could not take the sleep inhibitor: %1").arg(reply.error().message()));
            }
            return {};
        }
        // QDBusUnixFileDescriptor closes its own copy; keep a duplicate until release.
        const int fd = ::dup(reply.value().fileDescriptor());
        if (fd < 0) return {};
        return [fd] { ::close(fd); };
    }

private:
    bool warned_ = false;
};

std::shared_ptr<SleepInhibitor::Backend> &backendSlot() {
    static std::shared_ptr<SleepInhibitor::Backend> slot;
    return slot;
}

SleepInhibitor::Backend &currentBackend() {
    auto &slot = backendSlot();
    if (!slot) slot = std::make_shared<LogindBackend>();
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
