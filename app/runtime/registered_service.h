#pragma once

// Optional hooks of a registered service. The registry calls onInit() when the service is
// registered, onReady() through a queued call (on a later turn of the event loop, not tied to any
// frame) and onClose() when the registry removes it. A service implements them without knowing
// the registry itself.
class RegisteredService {
public:
    virtual ~RegisteredService() = default;
    virtual void onInit() {}
    virtual void onReady() {}
    virtual void onClose() {}
};
