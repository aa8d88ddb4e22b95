/*
 * Forwards each request of the share link screen to a function held in the script, so a test
 * decides the answers and observes the actions. Actions without a function do nothing, and the two
 * reloads then finish without waiting. Only the cloud call has no default answer and throws.
 */
#pragma once

// The share link screen's App, scripted: each answer a test sets; an unset one answers as a
// missing service does (signed out, nothing reloaded, nothing shown).
#include "features/sharing/share_link_route_model.h"

#include <functional>
#include <memory>
#include <stdexcept>

struct ShareLinkRouteTwin final : ShareLinkRouteModel::Sources {
    struct Script {
        std::function<bool()> signedIn;
        std::function<void(QString linkId)> parkLink;
        std::function<QCoro::Task<firebase::Map>(QString name, firebase::Map data)> call;
        std::function<QCoro::Task<void>()> reloadSessions;
        std::function<QCoro::Task<void>()> reloadTopics;
        std::function<void()> showWelcome;
        std::function<void()> showDashboard;
        std::function<void(QString title, QString description)> toastSuccess;
    };
    // The returned pointer keeps the concrete type, so a test can still replace functions in s
    // after handing the twin to the model.
    static std::shared_ptr<ShareLinkRouteTwin> over(Script script) {
        auto twin = std::make_shared<ShareLinkRouteTwin>();
        twin->s = std::move(script);
        return twin;
    }

    bool signedIn() const override { return s.signedIn && s.signedIn(); }
    void parkLink(QString linkId) override {
        if (s.parkLink) s.parkLink(std::move(linkId));
    }
    QCoro::Task<firebase::Map> call(QString name, firebase::Map data) override {
        // This is thrown inside a coroutine, so the caller meets it when it awaits the task, not
        // at the call itself.
        if (!s.call) throw std::runtime_error("No cloud functions");
        co_return co_await s.call(std::move(name), std::move(data));
    }
    QCoro::Task<void> reloadSessions() override {
        if (s.reloadSessions) co_await s.reloadSessions();
    }
    QCoro::Task<void> reloadTopics() override {
        if (s.reloadTopics) co_await s.reloadTopics();
    }
    void showWelcome() override {
        if (s.showWelcome) s.showWelcome();
    }
    void showDashboard() override {
        if (s.showDashboard) s.showDashboard();
    }
    void toastSuccess(QString title, QString description) override {
        if (s.toastSuccess) s.toastSuccess(std::move(title), std::move(description));
    }

    Script s;
};
