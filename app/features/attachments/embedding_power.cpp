/*
 * Decides whether embedding work may run now, from power and thermal maps on one channel and
 * memory maps on another. Both kinds of map arrive as the answer to a request and as events, and a
 * generation counter for each lets an event win over an answer that was requested before it. The
 * gates stay closed until start() has run and close for good after dispose(). Coroutines look at
 * the object's state again after each wait that precedes a write, since it may have changed or
 * been destroyed meanwhile.
 */
#include "features/attachments/embedding_power.h"

#include "runtime/event_channel.h"
#include "runtime/method_channel.h"
#include "runtime/task_helpers.h"

#include <QRegularExpression>

#include <chrono>

using namespace std::chrono_literals;

namespace {

constexpr auto kDeviceLimit = 2s;

// No conversion takes place: the number 1 or the text "true" gives nullopt, so a caller can tell
// false from absent.
std::optional<bool> boolean(const QVariantMap &map, const char *key) {
    const QVariant value = map.value(QString::fromLatin1(key));
    if (value.typeId() != QMetaType::Bool) return std::nullopt;
    return value.toBool();
}

constexpr std::pair<EmbeddingThermalState, const char *> kThermalNames[] = {
    {EmbeddingThermalState::unknown, "unknown"}, {EmbeddingThermalState::nominal, "nominal"},
    {EmbeddingThermalState::fair, "fair"},       {EmbeddingThermalState::serious, "serious"},
    {EmbeddingThermalState::critical, "critical"},
};

// The arguments come by value and the channel object is a local, so the coroutine frame keeps them
// until the reply is in.
QCoro::Task<QVariant> invoke(QString channel, QString method, QVariant argument) {
    const MethodChannel methods(channel);
    QCoro::Task<QVariant> asking = methods.invokeMethod(std::move(method), std::move(argument));
    co_return co_await std::move(asking);
}

}  // namespace

EmbeddingPowerSnapshot EmbeddingPowerSnapshot::fromMap(const QVariantMap &map) {
    EmbeddingPowerSnapshot s;
    s.lowPower = boolean(map, "lowPower");
    s.lowBattery = boolean(map, "lowBattery");
    s.externalPower = boolean(map, "externalPower");
    // False and absent both fail this test and leave the state unknown, as does a name missing
    // from the table. Unknown does not close the gates: "serious" without the flag still allows
    // work.
    if (boolean(map, "thermalAvailable") == true) {
        const QVariant name = map.value(QStringLiteral("thermal"));
        if (name.typeId() == QMetaType::QString)
            for (const auto &[state, text] : kThermalNames)
                if (name.toString() == QLatin1String(text)) s.thermal = state;
    }
    return s;
}

QCoro::Task<QVariantMap> EmbeddingDevicePolicy::snapshot() {
    try {
        auto asking = withTimeout(invoke(kChannel, QStringLiteral("snapshot"), {}), kDeviceLimit);
        const QVariant answer = co_await std::move(asking);
        co_return answer.toMap();
    } catch (...) {
        // An empty map has no "memoryPressure", so refreshMemory() keeps the last known memory
        // state after a failure.
        co_return QVariantMap();
    }
}

QCoro::Task<bool> EmbeddingDevicePolicy::approve(QString digest) {
    static const QRegularExpression hex(QStringLiteral("^[0-9a-f]{64}$"));
    if (!hex.match(digest).hasMatch()) co_return false;
    try {
        auto asking = withTimeout(invoke(kChannel, QStringLiteral("approve"), digest), kDeviceLimit);
        const QVariant answer = co_await std::move(asking);
        // The type is tested first because toBool() would also turn a non-zero number into true.
        co_return answer.typeId() == QMetaType::Bool && answer.toBool();
    } catch (...) {
        co_return false;
    }
}

void EmbeddingDevicePolicy::listen() {
    // The pointer clears itself when the subscription is destroyed, so a later call can subscribe
    // again.
    if (subscription_) return;
    subscription_ = EventChannel(kEvents).listen({}, this);
    connect(subscription_, &EventSubscription::eventReceived, this, [this](const QVariant &e) { emit event(e.toMap()); });
    connect(subscription_, &EventSubscription::error, this, [this](const QString &, const QString &, const QVariant &) {
        emit eventError();
    });
}

EmbeddingPower::EmbeddingPower(EmbeddingDevicePolicy *devicePolicy, QObject *parent)
    : QObject(parent), devicePolicy_(devicePolicy) {}

QCoro::Task<void> EmbeddingPower::start() {
    if (!start_.isValid()) start_ = SharedTask<void>(runStart());
    SharedTask<void> starting = start_;
    co_await starting.get();
}

QCoro::Task<void> EmbeddingPower::runStart() {
    QPointer<EmbeddingPower> self(this);
    if (disposed_) co_return;
    // Set before the first wait: from here the gates answer from the default snapshot, which
    // blocks nothing, until the host reports.
    started_ = true;
    if (devicePolicy_) {
        devicePolicy_->listen();
        deviceEvents_ = connect(devicePolicy_, &EmbeddingDevicePolicy::event, this, [this](const QVariantMap &e) {
            if (disposed_ || e.value(QStringLiteral("type")).toString() != QLatin1String("memory")) return;
            // An event without a boolean here is ignored before the counter moves, so it cannot
            // discard a pending answer.
            if (!boolean(e, "memoryPressure")) return;
            ++memoryGeneration_;
            applyMemory(e);
        });
    }
    powerEvents_ = EventChannel(kEvents).listen({}, this);
    connect(powerEvents_, &EventSubscription::eventReceived, this, [this](const QVariant &e) {
        if (disposed_) return;
        ++powerGeneration_;
        snapshot_ = EmbeddingPowerSnapshot::fromMap(e.toMap());
        fire();
    });
    // Subscribing comes first, so a change during the request is seen. If the counter is 0 here
    // and an event makes it 1 before the answer arrives, the older answer is dropped.
    const quint64 powerAt = powerGeneration_;
    try {
        QCoro::Task<QVariant> asking = invoke(kChannel, QStringLiteral("snapshot"), {});
        const QVariant answer = co_await std::move(asking);
        if (self && !disposed_ && powerGeneration_ == powerAt) {
            snapshot_ = EmbeddingPowerSnapshot::fromMap(answer.toMap());
            fire();
        }
    } catch (...) {
    }
    if (!self) co_return;
    QCoro::Task<void> refreshing = refreshMemory();
    co_await std::move(refreshing);
}

QCoro::Task<void> EmbeddingPower::refreshMemory() {
    QPointer<EmbeddingPower> self(this);
    if (!devicePolicy_) co_return;
    const quint64 at = memoryGeneration_;
    QCoro::Task<QVariantMap> asking = devicePolicy_->snapshot();
    const QVariantMap map = co_await std::move(asking);
    // The same rule for memory: an event or system warning during the wait makes this answer
    // stale.
    if (!self || disposed_ || memoryGeneration_ != at || !boolean(map, "memoryPressure")) co_return;
    applyMemory(map);
}

void EmbeddingPower::applyMemory(const QVariantMap &map) {
    // The dereference relies on both callers having checked that the value is a boolean.
    memoryPressure_ = *boolean(map, "memoryPressure");
    memoryCritical_ = boolean(map, "memoryCritical") == true;
    fire();
}

QCoro::Task<bool> EmbeddingPower::refreshForWork() {
    QPointer<EmbeddingPower> self(this);
    QCoro::Task<void> starting = start();
    co_await std::move(starting);
    co_return self && allowsIndexing();
}

// Any memory pressure stops indexing, while absent power readings do not.
bool EmbeddingPower::allowsIndexing() const {
    if (!started_ || disposed_ || memoryPressure_) return false;
    if (snapshot_.lowPower == true || snapshot_.lowBattery == true) return false;
    return snapshot_.thermal != EmbeddingThermalState::serious && snapshot_.thermal != EmbeddingThermalState::critical;
}

// Differs from allowsIndexing() in memory alone: under pressure that is not critical, queries go
// on while indexing stops.
bool EmbeddingPower::allowsQueries() const {
    if (!started_ || disposed_ || memoryCritical_) return false;
    if (snapshot_.lowPower == true || snapshot_.lowBattery == true) return false;
    return snapshot_.thermal != EmbeddingThermalState::serious && snapshot_.thermal != EmbeddingThermalState::critical;
}

void EmbeddingPower::didChangeAppLifecycleState(bool resumed) {
    if (disposed_) return;
    if (resumed) fireAndForget(refreshMemory(), QStringLiteral("[Embedding] Memory refresh failed"), FailureLogLevel::Warning);
    fire();
}

void EmbeddingPower::didHaveMemoryPressure() {
    if (disposed_) return;
    // Discards an answer still pending from before the warning, which could otherwise clear the
    // pressure again. The critical flag is left as it was, so queries are not stopped here.
    ++memoryGeneration_;
    memoryPressure_ = true;
    fire();
}

void EmbeddingPower::fire() {
    if (!disposed_) emit changed();
}

void EmbeddingPower::dispose() {
    if (disposed_) return;
    // Set before the disconnects, so that coroutines still waiting drop their answers and fire()
    // stays silent.
    disposed_ = true;
    disconnect(deviceEvents_);
    if (powerEvents_) powerEvents_->cancel();
}
