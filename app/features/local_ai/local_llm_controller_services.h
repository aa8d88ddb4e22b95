#pragma once

#include <QMetaObject>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "runtime/shared_task.h"

class LocalAiAdmissionLease;
class LocalAiDeviceTestService;
class LocalLlmSelector;
class LocalModelSource;
class ModelDownloadManager;
class QObject;

// What the local model controller asks of the rest of the App: the gateway's local route (where
// the model choice is handed, the engine unloaded and the runtime probe admitted), the account's AI
// processing choice it follows, and the local AI services built beside it. The App's answers look
// the services up when asked, since some are built after the controller; tests script them.
class LocalLlmControllerServices {
public:
    using RuntimeProbe = std::function<QCoro::Task<bool>(std::shared_ptr<LocalAiAdmissionLease> lease)>;

    virtual ~LocalLlmControllerServices() = default;

    // The gateway's local route.
    virtual void setModelSource(LocalModelSource *source) = 0;
    virtual void clearModelSource(LocalModelSource *source) = 0;
    virtual QCoro::Task<void> disposeLocalEngine() = 0;
    // A live session or a generation burst holds the engine and the active route is "local".
    virtual bool isLocalAiSessionActive() const = 0;
    virtual bool isLocalGenerationBurstHeld() const = 0;
    // Whether `lease` is the active admission, neither released nor asked to release.
    virtual bool isLocalNativeAdmissionHeld(const std::shared_ptr<LocalAiAdmissionLease> &lease) const = 0;
    // The runtime probe under admission: directly under `heldLease` when it is the active
    // admission, else admitted for the probe alone.
    virtual QCoro::Task<bool> runLocalRuntimeProbe(RuntimeProbe probe, std::shared_ptr<LocalAiAdmissionLease> heldLease) = 0;
    // Keeps the admission of `lease` busy until `pending` settles.
    virtual void retainLocalNativeProbeUntil(SharedTask<QVariantMap> pending, const std::shared_ptr<LocalAiAdmissionLease> &lease) = 0;

    // Whether the account's AI processing choice is on-device processing; nothing without a choice.
    virtual std::optional<bool> localProcessingChosen() const = 0;
    // Calls `changed` whenever that choice changes while `context` lives; an invalid connection
    // when there is no choice to follow.
    virtual QMetaObject::Connection followProcessingChoice(QObject *context, std::function<void()> changed) = 0;

    // The local AI services; nullptr when not registered.
    virtual ModelDownloadManager *downloads() const = 0;
    virtual LocalLlmSelector *selector() const = 0;
    virtual LocalAiDeviceTestService *deviceTest() const = 0;
};
