/*
 * Drives the helper process through the host's control channel and passes its output on as bytes()
 * signals. start() has to succeed first, because acceptHello() and terminateExact() compare
 * against the pid it stores. The exit result has two sources, the wait begun by start() and the
 * reply to terminateExact(). Whichever arrives first settles it, and later results are ignored.
 */
#include "desktop_llama_helper_transport.h"

#include "core/ai/llm_exception.h"
#include "runtime/event_channel.h"
#include "runtime/method_channel.h"
#include "runtime/variant_checks.h"

#include <QVariantMap>

namespace {

const QString kControl = QStringLiteral("com.rozi.local_ai_helper/control");
const QString kEvents = QStringLiteral("com.rozi.local_ai_helper/events");
const QString kPid = QStringLiteral("pid");
const QString kExitCode = QStringLiteral("exitCode");

// Gives nullopt both for a missing key and for a value that is no whole number, so an exit code of
// 0 stays distinct from no code at all.
std::optional<int64_t> integerOf(const QVariantMap &map, const QString &key) {
    const auto it = map.constFind(key);
    if (it == map.constEnd() || !ChannelValues::isWholeNumber(*it)) return std::nullopt;
    return it->toLongLong();
}

}  // namespace

void DesktopLlamaHelperTransport::acceptHello(const LocalAiHelperFrame &frame) const {
    const auto it = frame.fields.find("pid");
    if (it == frame.fields.end() || !it->is_number_integer() || it->get<int64_t>() != pid_)
        throw LocalAiHelperProtocolException(QStringLiteral("pid_mismatch"));
}

QCoro::Task<int> DesktopLlamaHelperTransport::exitResult() {
    co_await exitEvent_;
    // The error is looked at first, because exitCode_ keeps its initial -1 when the wait failed.
    if (exitError_) std::rethrow_exception(exitError_);
    co_return exitCode_;
}

void DesktopLlamaHelperTransport::completeExit(int exitCode) {
    if (exitEvent_.isSet()) return;
    // Stored before the event is set, since whoever the event wakes reads exitCode_ next.
    exitCode_ = exitCode;
    exitEvent_.set();
}

void DesktopLlamaHelperTransport::failExit(std::exception_ptr error) {
    if (exitEvent_.isSet()) return;
    exitError_ = std::move(error);
    exitEvent_.set();
}

HostDesktopLlamaHelperTransport::HostDesktopLlamaHelperTransport(QObject *parent)
    : DesktopLlamaHelperTransport(parent) {}

HostDesktopLlamaHelperTransport::~HostDesktopLlamaHelperTransport() {
    if (subscription_) subscription_->cancel();
}

QCoro::Task<void> HostDesktopLlamaHelperTransport::start(int64_t helperEpoch) {
    // Listening first, so no early output of the new process is missed.
    subscription_ = EventChannel(kEvents).listen({}, this);
    connect(subscription_, &EventSubscription::eventReceived, this, [this](const QVariant &event) {
        // Events that carry no bytes are ignored rather than reported as a failure.
        if (closed_ || !ChannelValues::isBytes(event)) return;
        emit bytes(event.toByteArray());
    });
    connect(subscription_, &EventSubscription::error, this,
            [this](const QString &code, const QString &message, const QVariant &) {
                if (!closed_) emit bytesFailed(code, message);
            });
    // The object may be destroyed while the reply is awaited, so it is checked before pid_ is
    // written.
    QPointer<HostDesktopLlamaHelperTransport> self(this);
    const QVariantMap argument{{QStringLiteral("helperEpoch"), qlonglong(helperEpoch)}};
    QCoro::Task<QVariant> call = MethodChannel(kControl).invokeMethod(QStringLiteral("start"), argument);
    const QVariant reply = co_await std::move(call);
    if (!self) throw LLMException::local(QStringLiteral("local_helper_launch_failed"));
    const auto pid = ChannelValues::isMap(reply) ? integerOf(reply.toMap(), kPid) : std::nullopt;
    // Zero and negative pids are refused; pid_ itself starts at 0, which therefore never names a
    // started helper.
    if (!pid || *pid <= 0) throw LLMException::local(QStringLiteral("local_helper_launch_failed"));
    pid_ = *pid;
    waitForExit();  // settles the exit result; never fails
}

// start() does not await this, so it runs on beside the other calls. A reply without a whole exit
// code settles the result as -1, while a failed call reaches exitResult() as its error.
QCoro::Task<void> HostDesktopLlamaHelperTransport::waitForExit() {
    QPointer<HostDesktopLlamaHelperTransport> self(this);
    try {
        QCoro::Task<QVariant> call = MethodChannel(kControl).invokeMethod(QStringLiteral("wait"));
        const QVariant reply = co_await std::move(call);
        if (!self) co_return;
        const auto code = ChannelValues::isMap(reply) ? integerOf(reply.toMap(), kExitCode)
                                                                    : std::nullopt;
        completeExit(code ? int(*code) : -1);
    } catch (...) {
        if (self) failExit(std::current_exception());
    }
}

QCoro::Task<void> HostDesktopLlamaHelperTransport::send(QByteArray frame, std::optional<QString> modelPath) {
    QVariantMap argument{{QStringLiteral("frame"), frame}};
    if (modelPath) argument.insert(QStringLiteral("modelPath"), *modelPath);
    // Handed over at once: the host only writes the frame to the helper's socket, and what the
    // helper answers arrives as events on later turns.
    QCoro::Task<QVariant> call = MethodChannel(kControl).invokeMethodAtOnce(QStringLiteral("send"), std::move(argument));
    co_await std::move(call);
}

QCoro::Task<void> HostDesktopLlamaHelperTransport::close() {
    // Set before anything else, so an event that still gets through during the close is dropped by
    // the handlers from start().
    closed_ = true;
    if (subscription_) subscription_->cancel();
    QCoro::Task<QVariant> call = MethodChannel(kControl).invokeMethod(QStringLiteral("close"));
    co_await std::move(call);
}

QCoro::Task<DesktopLlamaHelperExit> HostDesktopLlamaHelperTransport::terminateExact() {
    QPointer<HostDesktopLlamaHelperTransport> self(this);
    // Copied before the wait, because the object may be gone when the reply comes.
    const int64_t startedPid = pid_;
    QCoro::Task<QVariant> call = MethodChannel(kControl).invokeMethod(QStringLiteral("terminateExact"));
    const QVariant reply = co_await std::move(call);
    const QVariantMap map = reply.toMap();
    const auto pid = ChannelValues::isMap(reply) ? integerOf(map, kPid) : std::nullopt;
    const auto code = integerOf(map, kExitCode);
    // The reply must name the very process that was started. With pid 4711 started, {pid: 4711,
    // exitCode: 0} returns {4711, 0}, whereas pid 4712 or a missing exit code throws. A reply that
    // is no map ends here too, as toMap() then yields an empty map.
    if (!pid || *pid != startedPid || !code) throw LLMException::local(QStringLiteral("local_helper_terminated"));
    if (self) completeExit(int(*code));
    co_return DesktopLlamaHelperExit{*pid, int(*code)};
}
