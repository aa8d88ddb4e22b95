/*
 * Stands in for the two outer ends of the meeting prompts: the host that shows notifications and a
 * source that triggers prompts. Calls from GlobalNotificationService reach the fake host over the
 * method channel and are logged in calls; a test takes the id of the last shown prompt and sends
 * its outcome back over the same channel with answer(). ScriptedSource goes the other way: fire()
 * emits a trigger, and what comes back is logged in recorded and released. The fake host is
 * reachable through the shared ChannelRegistry for its own lifetime, so it has to outlive the
 * calls a test makes.
 */
#pragma once

// Shared pieces of the meeting prompt tests: the host's notification side, a prompt source that
// records what it hears, and a switch.
#include "features/meeting_prompts/meeting_prompt_source.h"
#include "features/notifications/global_notification_service.h"
#include "runtime/channel_registry.h"
#include "runtime/method_channel.h"

#include "support/run_task.h"

#include <QObject>
#include <QVariantMap>

#include <optional>
#include <vector>

namespace meeting_prompts_test {

inline QCoro::Task<QVariant> answerNow() { co_return QVariant(); }
// The co_await makes this a coroutine, so the exception is stored in the task and reaches whoever
// awaits it, instead of being thrown while the handler is still being called.
inline QCoro::Task<QVariant> refuse() {
    co_await answerNow();
    throw PlatformException(QStringLiteral("unavailable"), QStringLiteral("no notification server"));
}

// Plays the host's side of "rozi/global_notifications": records every call; answers through
// "onNotificationAction" when the test says so.
class FakeNotificationHost {
public:
    struct Call {
        QString method;
        QVariantMap argument;
    };
    static inline const QString kChannel = QString::fromLatin1(GlobalNotificationService::kChannel);

    FakeNotificationHost() {
        ChannelRegistry::instance().setMethodHandler(kChannel, [this](QString method, QVariant argument) {
            calls.push_back({method, argument.toMap()});
            // The call is logged before it is refused, so prompts() counts refused shows too.
            if (refuseShows && method == QLatin1String("showNotification")) return refuse();
            return answerNow();
        });
        // The handler is in place first, so a call made during initialize() already finds the
        // fake.
        GlobalNotificationService::initialize();
    }
    ~FakeNotificationHost() {
        // Teardown mirrors the constructor. The handler captures this, so it must be unregistered
        // before the object is gone.
        GlobalNotificationService::tearDown();
        ChannelRegistry::instance().removeMethodHandler(kChannel);
    }

    std::vector<Call> callsOf(const QString &method) const {
        std::vector<Call> out;
        for (const Call &c : calls)
            if (c.method == method) out.push_back(c);
        return out;
    }
    std::vector<Call> prompts() const { return callsOf(QStringLiteral("showNotification")); }
    QString lastPromptId() const {
        // Without a shown prompt the result is an empty string, not an access to back() of an
        // empty vector.
        const auto shown = prompts();
        return shown.empty() ? QString() : shown.back().argument.value(QStringLiteral("notificationId")).toString();
    }

    // The host reports how notification `id` ended.
    void answer(const QString &id, const QString &reason, const QString &actionId = {}) {
        QVariantMap argument{{QStringLiteral("notificationId"), id}, {QStringLiteral("reason"), reason}};
        // An empty action leaves the key out of the message altogether.
        if (!actionId.isEmpty()) argument.insert(QStringLiteral("actionId"), actionId);
        rozi::test::runTask(MethodChannel(kChannel).invokeAppMethod(QStringLiteral("onNotificationAction"), argument));
    }

    std::vector<Call> calls;
    bool refuseShows = false;
};

// A prompt source driven by the test; records the answers and releases it is given.
class ScriptedSource final : public MeetingPromptSource {
public:
    explicit ScriptedSource(MeetingPromptSourceKind kind) : kind_(kind) { }
    MeetingPromptSourceKind sourceKind() const override { return kind_; }
    void start() override { ++starts; }
    void stop() override { ++stops; }
    QCoro::Task<void> recordDisposition(PromptTrigger trigger, NotificationReason reason) override {
        recorded.push_back({std::move(trigger), reason});
        co_return;
    }
    void release(const PromptTrigger &trigger) override { released.push_back(trigger); }
    QCoro::Task<void> resetUserData() override { co_return; }

    void fire(const PromptTrigger &trigger) { emit triggered(trigger); }

    struct Recorded {
        PromptTrigger trigger;
        NotificationReason reason;
    };
    std::vector<Recorded> recorded;
    std::vector<PromptTrigger> released;
    int starts = 0;
    int stops = 0;

private:
    MeetingPromptSourceKind kind_;
};

// A user's switch: an observable bool.
class TestSwitch : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool on READ on NOTIFY onChanged)
public:
    explicit TestSwitch(bool on) : on_(on) { }
    bool on() const { return on_; }
    void set(bool on) {
        // Setting the current value emits nothing, so one onChanged stands for one real change.
        if (on_ == on) return;
        on_ = on;
        emit onChanged();
    }
signals:
    void onChanged();

private:
    bool on_;
};

}  // namespace meeting_prompts_test
