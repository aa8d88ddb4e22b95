#pragma once

// The local AI services start-up made, for the settings panels the QML engine creates and the App's
// local model services; each null until start-up names it, and once it is gone.
#include <QPointer>

class LocalAiDeviceTestService;
class LocalLlmController;

namespace local_ai {

struct AppLocalAi {
    QPointer<LocalLlmController> controller;
    QPointer<LocalAiDeviceTestService> deviceTest;
};

AppLocalAi &appLocalAi();

}  // namespace local_ai
