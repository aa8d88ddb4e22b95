/*
 * Stands in for the host side of a method channel and an event channel, both registered for the
 * lifetime of the object. A method call is recorded, given to the script, and its Reply played
 * back by a coroutine that can wait, fail or return a value. Events travel the other way, through
 * the sink that the listener's subscription stores in the shared State.
 */
#include "fake_fluid_audio.h"

#include "runtime/async_event.h"
#include "runtime/channel_registry.h"
#include "runtime/event_channel.h"
#include "runtime/method_channel.h"

namespace {

// A coroutine of its own, with everything by value: the handler's closure may be a temporary copy.
QCoro::Task<QVariant> answer(FakeFluidAudio::Reply reply, std::shared_ptr<AsyncEvent> gate) {
    // The steps combine in this order: a hanging reply waits for its release first, then serves
    // its delay, and only then throws or returns.
    if (gate) co_await *gate;
    if (reply.delay) co_await Clock::instance().sleep(*reply.delay);
    if (reply.errorCode) throw PlatformException(*reply.errorCode, QStringLiteral("scripted failure"));
    co_return reply.value;
}

const QString kMethods = QStringLiteral("com.rozi.fluid_audio");
const QString kEvents = QStringLiteral("com.rozi.fluid_audio/events");
}  // namespace

// Held by shared_ptr because the stream handlers capture it by value: a listen or cancel closure
// that outlives the fake still finds valid state.
struct FakeFluidAudio::State {
    std::shared_ptr<EventSink> sink;
    std::vector<std::shared_ptr<AsyncEvent>> hangs;
};

FakeFluidAudio::FakeFluidAudio() : state_(std::make_shared<State>()) {
    script_ = [](const QString &method, const QVariantMap &) -> Reply {
        if (method == QLatin1String("initialize")) return {true};
        if (method == QLatin1String("createSession")) return {QStringLiteral("s1")};
        return {};
    };
    // This closure captures the bare this pointer, so the destructor has to remove the handler.
    // The call is recorded before the script runs, so a script can already see it in calls().
    ChannelRegistry::instance().setMethodHandler(kMethods, [this](QString method, QVariant argument) {
        const QVariantMap args = argument.toMap();
        calls_.push_back({method, args});
        const Reply reply = script_(method, args);
        std::shared_ptr<AsyncEvent> gate;
        if (reply.hang) {
            gate = std::make_shared<AsyncEvent>();
            state_->hangs.push_back(gate);
        }
        return answer(reply, gate);
    });
    ChannelRegistry::StreamHandler stream;
    stream.onListen = [state = state_](const QVariant &, std::shared_ptr<EventSink> sink) { state->sink = std::move(sink); };
    stream.onCancel = [state = state_](const QVariant &) { state->sink.reset(); };
    ChannelRegistry::instance().setStreamHandler(kEvents, stream);
}

FakeFluidAudio::~FakeFluidAudio() {
    releaseHangs();
    ChannelRegistry::instance().removeMethodHandler(kMethods);
    ChannelRegistry::instance().removeStreamHandler(kEvents);
}

std::vector<FakeFluidAudio::Call> FakeFluidAudio::callsOf(const QString &method) const {
    std::vector<Call> out;
    for (const auto &c : calls_) {
        if (c.method == method) out.push_back(c);
    }
    return out;
}

void FakeFluidAudio::pushEvent(const QVariant &event) {
    // Without a listener the event is dropped, not queued for a later one.
    if (state_->sink) state_->sink->success(event);
}

void FakeFluidAudio::pushError(const QString &code, const QString &message) {
    if (state_->sink) state_->sink->error(code, message);
}

void FakeFluidAudio::endStream() {
    if (state_->sink) state_->sink->endOfStream();
    state_->sink.reset();
}

bool FakeFluidAudio::listening() const { return state_->sink && state_->sink->isActive(); }

void FakeFluidAudio::releaseHangs() {
    // The list is moved out first, so a hang added while the events are being set lands in the
    // emptied member and does not disturb this loop.
    auto hangs = std::move(state_->hangs);
    state_->hangs.clear();
    for (auto &h : hangs) h->set();
}
