/*
 * Answers the router's questions from optional function members and falls through to another set
 * of neighbours for each question left unscripted. A test fills a Script, directly or through
 * over(), and its conversion turns it into a shared twin. Twins can be stacked: if the base
 * scripts only signedInUid and a Script over it only pausedSessionId, both answers hold and the
 * other questions pass through both layers.
 */
#pragma once

// The session action router's neighbours, scripted with the old member names over a base (the
// router's defaults unless given, e.g. the neighbours installed now): a set member answers, an
// unset one is handed on to the base. The script converts to the neighbours the router installs.
#include "features/live_session/session_action_router.h"

#include <functional>
#include <memory>

namespace rozi::test {

struct SessionActionRouterTwin final : SessionActionRouter::Forwarding {
    using Request = SessionActionRouter::Request;
    using EventRef = SessionActionRouter::EventRef;
    // Whether a member is set decides, not what it returns: a signedInUid that returns nullopt
    // means nobody is signed in, and the base is not asked.
    struct Script {
        std::shared_ptr<SessionActionRouter::Neighbours> base = SessionActionRouter::defaults();
        std::function<SessionController *()> registeredController;
        std::function<std::shared_ptr<SessionActionTarget>(SessionController *)> targetFor;
        std::function<std::function<QCoro::Task<void>()>(const Request &)> plannedSessionStart;
        std::function<std::optional<QString>()> pausedSessionId;
        std::function<std::optional<QString>()> signedInUid;
        std::function<firebase::Firestore *(const QString &uid)> regionalDatabaseFor;
        std::function<QCoro::Task<std::optional<CalendarEventPreview>>(std::optional<EventRef>)> fetchEventPreview;
        std::function<std::function<void(PromptTrigger)>()> prompter;
        // Copies the script, so changes made to it after the conversion don't reach the neighbours
        // already handed over.
        operator std::shared_ptr<SessionActionRouter::Neighbours>() const { return std::make_shared<SessionActionRouterTwin>(*this); }
    };
    // A script over `base`, e.g. the neighbours installed now.
    static Script over(std::shared_ptr<SessionActionRouter::Neighbours> base) {
        Script script;
        script.base = std::move(base);
        return script;
    }
    // The base class is initialised before `s`, so `script.base` is read while `script` is still
    // whole; only then is the script moved from.
    explicit SessionActionRouterTwin(Script script) : Forwarding(script.base), s(std::move(script)) {}

    SessionController *registeredController() override {
        return s.registeredController ? s.registeredController() : Forwarding::registeredController();
    }
    std::shared_ptr<SessionActionTarget> targetFor(SessionController *controller) override {
        return s.targetFor ? s.targetFor(controller) : Forwarding::targetFor(controller);
    }
    std::function<QCoro::Task<void>()> plannedSessionStart(const Request &request) override {
        return s.plannedSessionStart ? s.plannedSessionStart(request) : Forwarding::plannedSessionStart(request);
    }
    std::optional<QString> pausedSessionId() override { return s.pausedSessionId ? s.pausedSessionId() : Forwarding::pausedSessionId(); }
    std::optional<QString> signedInUid() override { return s.signedInUid ? s.signedInUid() : Forwarding::signedInUid(); }
    firebase::Firestore *regionalDatabaseFor(const QString &uid) override {
        return s.regionalDatabaseFor ? s.regionalDatabaseFor(uid) : Forwarding::regionalDatabaseFor(uid);
    }
    // Hands the task back without awaiting it. A scripted coroutine lambda keeps its captures in
    // `s`, so the twin must live until that task has finished.
    QCoro::Task<std::optional<CalendarEventPreview>> fetchEventPreview(std::optional<EventRef> reference) override {
        return s.fetchEventPreview ? s.fetchEventPreview(std::move(reference)) : Forwarding::fetchEventPreview(std::move(reference));
    }
    std::function<void(PromptTrigger)> prompter() override { return s.prompter ? s.prompter() : Forwarding::prompter(); }

    Script s;
};

}  // namespace rozi::test
