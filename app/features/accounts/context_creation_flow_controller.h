#pragma once

#include <qcoro/qcorotask.h>

#include "runtime/logger.h"

// startup placeholder: the get-to-know-you chat a new account may be offered after sign-up. This
// build has no such chat, so it never applies.
class ContextCreationFlowController {
public:
    // Starts the chat for the signed-in user when it applies and answers true; answers false
    // otherwise (always, in this build).
    static QCoro::Task<bool> maybeStartContextCreation() {
        logger().i(QStringLiteral("[Onboarding] Context creation not offered: this build has no get-to-know-you chat"));
        co_return false;
    }
};
