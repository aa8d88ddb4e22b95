#pragma once

#include "desktop_llama_helper_transport.h"
#include "local_ai_helper_protocol.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <vector>

#include <qcoro/qcorotask.h>

// What the running helper process tells its driver.
class LocalAiHelperProcessEvents {
public:
    virtual ~LocalAiHelperProcessEvents() = default;
    // A whole frame from the helper of `epoch`; what it throws is a protocol failure.
    virtual void helperFrame(int64_t epoch, const LocalAiHelperFrame &frame) = 0;
    // The helper of `epoch` failed with `code`; `alreadyExited` when its process is gone.
    virtual void helperFailed(int64_t epoch, const QString &code, bool alreadyExited) = 0;
};

// The helper process as the driver sees it: the current transport and its epoch, the frames
// decoded from its bytes, and the exits the driver asked for, which are no failure.
class LocalAiHelperProcess : public QObject {
public:
    using TransportFactory = std::function<std::shared_ptr<DesktopLlamaHelperTransport>()>;

    // An empty factory makes the host's transport.
    LocalAiHelperProcess(TransportFactory factory, LocalAiHelperProcessEvents &events);
    ~LocalAiHelperProcess() override;

    int64_t epoch() const { return epoch_; }
    const std::shared_ptr<DesktopLlamaHelperTransport> &transport() const { return transport_; }

    // Makes a new transport current under the next epoch and listens to it; returns the epoch.
    int64_t open();
    // The exit of the helper of `epoch` is asked for.
    void expectExit(int64_t epoch) { expectedExits_.insert(epoch); }
    // Ends the process exactly, within a bound; "local_helper_terminated" when it does not.
    static QCoro::Task<DesktopLlamaHelperExit> terminateExact(std::shared_ptr<DesktopLlamaHelperTransport> transport);
    // Stops listening to `transport`, closes it and forgets it when current; false when closing failed.
    QCoro::Task<bool> release(std::shared_ptr<DesktopLlamaHelperTransport> transport);
    // Nothing more is heard from any helper (the driver is disposed of).
    void retire() { retired_ = true; }

private:
    void acceptBytes(int64_t epoch, const QByteArray &chunk);
    void handleExit(int64_t epoch);
    void detach();

    TransportFactory factory_;
    LocalAiHelperProcessEvents &events_;
    std::shared_ptr<DesktopLlamaHelperTransport> transport_;
    std::vector<QMetaObject::Connection> subscription_;
    LocalAiHelperFrameDecoder decoder_;
    std::set<int64_t> expectedExits_;
    int64_t epoch_ = 0;
    bool retired_ = false;
};
