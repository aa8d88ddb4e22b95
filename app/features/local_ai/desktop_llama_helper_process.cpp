/*
 * Runs the helper process under a numbered epoch and turns its transport's bytes and exit into
 * events for the driver. open() raises the epoch, and the callbacks it installs carry that number,
 * so acceptBytes() and handleExit() can drop what comes from an earlier helper. An exit counts as
 * a failure unless expectExit() named its epoch beforehand. release() stops the listening before
 * it closes the transport.
 */
#include "desktop_llama_helper_process.h"

#include "core/ai/llm_exception.h"
#include "runtime/task_helpers.h"

#include <QPointer>

#include <chrono>

using namespace std::chrono_literals;

namespace {

constexpr auto kTerminateLimit = 10s;

}  // namespace

LocalAiHelperProcess::LocalAiHelperProcess(TransportFactory factory, LocalAiHelperProcessEvents &events)
    : factory_(std::move(factory)), events_(events) {
    if (!factory_) factory_ = [] { return std::make_shared<HostDesktopLlamaHelperTransport>(); };
}

LocalAiHelperProcess::~LocalAiHelperProcess() {
    if (transport_) detach();
}

int64_t LocalAiHelperProcess::open() {
    const int64_t epoch = ++epoch_;
    // A fresh decoder, so bytes the previous helper left undecoded cannot run into the new stream.
    decoder_ = LocalAiHelperFrameDecoder();
    std::shared_ptr<DesktopLlamaHelperTransport> transport = factory_();
    transport_ = transport;
    subscription_.push_back(connect(transport.get(), &DesktopLlamaHelperTransport::bytes, this,
                                    [this, epoch](const QByteArray &chunk) { acceptBytes(epoch, chunk); }));
    subscription_.push_back(connect(transport.get(), &DesktopLlamaHelperTransport::bytesFailed, this,
                                    [this, epoch](const QString &, const QString &) {
                                        events_.helperFailed(epoch, QStringLiteral("local_helper_protocol_failure"), false);
                                    }));
    // The exit callback is no Qt connection, so detach() does not remove it; the QPointer and the
    // epoch check guard it instead.
    QPointer<LocalAiHelperProcess> self(this);
    transport->onExit([self, epoch] {
        if (self) self->handleExit(epoch);
    });
    return epoch;
}

QCoro::Task<DesktopLlamaHelperExit> LocalAiHelperProcess::terminateExact(
    std::shared_ptr<DesktopLlamaHelperTransport> transport) {
    try {
        auto awaited = withTimeout(transport->terminateExact(), kTerminateLimit);
        co_return co_await std::move(awaited);
    } catch (const TimeoutError &) {
        throw LLMException::local(QStringLiteral("local_helper_terminated"), std::current_exception());
    }
}

QCoro::Task<bool> LocalAiHelperProcess::release(std::shared_ptr<DesktopLlamaHelperTransport> transport) {
    QPointer<LocalAiHelperProcess> self(this);
    detach();
    bool closed = true;
    try {
        co_await transport->close();
    } catch (...) {
        closed = false;
    }
    // open() may have installed another transport while the close was awaited, and that one must
    // stay.
    if (self && transport_ == transport) transport_.reset();
    co_return closed;
}

void LocalAiHelperProcess::acceptBytes(int64_t epoch, const QByteArray &chunk) {
    if (epoch != epoch_ || retired_) return;
    try {
        for (const auto &frame : decoder_.add(chunk)) {
            // Handling a frame may replace or release the helper, hence the check before every
            // frame. If the first of three frames leads to a restart, the other two are dropped.
            if (epoch != epoch_ || !transport_) return;
            events_.helperFrame(epoch, frame);
        }
    } catch (const LocalAiHelperProtocolException &e) {
        events_.helperFailed(epoch,
                             e.code() == QLatin1String("version_mismatch") ? QStringLiteral("local_helper_version_mismatch")
                                                                           : QStringLiteral("local_helper_protocol_failure"),
                             false);
    } catch (...) {
        events_.helperFailed(epoch, QStringLiteral("local_helper_protocol_failure"), false);
    }
}

void LocalAiHelperProcess::handleExit(int64_t epoch) {
    if (epoch != epoch_ || retired_) return;
    // erase() returns 1 for an exit that was asked for and uses the entry up: with {3} stored, the
    // exit of epoch 3 passes silently.
    if (expectedExits_.erase(epoch)) return;
    events_.helperFailed(epoch, QStringLiteral("local_helper_terminated"), true);
}

void LocalAiHelperProcess::detach() {
    for (const auto &connection : subscription_) disconnect(connection);
    subscription_.clear();
}
