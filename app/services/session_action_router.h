#pragma once

#include "services/meeting_detection/prompt_trigger.h"

#include <QPointer>
#include <QString>

#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

class SessionController;

// What a session action from outside the session screen asks for.
enum class SessionExternalAction { start, pause, resume, stop };

// startup placeholder: the session action router, standing in until its own subsystem is built. It keeps each
// request it is handed, so the callers' hand-over can be checked, and acts on none.
class SessionActionRouter {
public:
    struct Request {
        SessionExternalAction action = SessionExternalAction::start;
        QPointer<SessionController> controller;  // none: the registered one at the time it acts
        std::optional<CalendarEventPreview> eventPreview;
        std::optional<QString> sessionId;
        std::optional<PromptTrigger> trigger;
    };

    static QCoro::Task<void> handle(SessionExternalAction action, Request request) {
        request.action = action;
        requests().push_back(std::move(request));
        co_return;
    }

    // The requests handed over so far, oldest first.
    static std::vector<Request> &requests() {
        static std::vector<Request> handled;
        return handled;
    }
};
