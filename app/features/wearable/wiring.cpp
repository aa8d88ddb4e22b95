// The wearable link's ports, answered by the controller start-up named.
#include "features/wearable/ports.h"

#include "features/wearable/omi_controller.h"

#include <QPointer>

namespace wearable {
namespace {

QPointer<OmiController> &named() {
    static QPointer<OmiController> controller;
    return controller;
}

}  // namespace

OmiController *appOmiController() { return named(); }

void nameAppOmiController(OmiController *controller) { named() = controller; }

bool omiLinked() {
    const OmiController *omi = named();
    return omi && omi->linked();
}

std::optional<bool> omiLinkState() {
    const OmiController *omi = named();
    if (!omi) return std::nullopt;
    return omi->linked();
}

}  // namespace wearable
