#pragma once

#include "runtime/registered_service.h"

#include <QObject>

#include <functional>
#include <vector>

// The bridge to a companion watch app. Only the phone build has a watch channel; on the desktop the
// controller starts and stops cleanly and offers nothing else.
class WatchController : public QObject, public RegisteredService {
    Q_OBJECT
public:
    explicit WatchController(QObject *parent = nullptr) : QObject(parent) {}

    // Logs that there is nothing to start on this platform.
    void onInit() override;
    // Runs each registered worker's disposal once and forgets them; there is no channel to close.
    void onClose() override;

    bool hasWatchChannel() const { return false; }
    std::size_t workerCount() const { return workers_.size(); }

private:
    // Disposal of each reactive worker the controller registered (none on the desktop).
    std::vector<std::function<void()>> workers_;
};
