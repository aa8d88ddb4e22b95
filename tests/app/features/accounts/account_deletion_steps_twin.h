/*
 * Forwards the controller's deletion steps to functions a test supplies, so one step can record,
 * fail or wait while the rest do nothing. A test fills a Script and passes it where the controller
 * expects its steps; the implicit conversion copies it into a shared twin. Later edits to the
 * test's Script therefore don't reach the controller, while objects its lambdas capture by pointer
 * or reference stay shared and must outlive the run.
 */
#pragma once

// An account deletion's steps, scripted with the old member names: each step a test sets; an
// unset one is skipped (no cloud sync switch, no followed session, nothing done). The script
// converts to the controller's steps.
#include "features/accounts/account_settings_controller.h"

#include <functional>
#include <memory>

struct AccountDeletionStepsTwin final : AccountSettingsController::DeletionSteps {
    struct Script {
        std::function<std::optional<bool>()> cloudSyncEnabled;
        std::function<std::optional<QString>()> followedSessionId;
        std::function<QCoro::Task<void>()> stopCalendar;
        std::function<QCoro::Task<void>()> startCalendar;
        std::function<QCoro::Task<void>()> forceStopRealtime;
        std::function<QCoro::Task<void>(QString sessionId)> followSession;
        std::function<QCoro::Task<void>(bool enabled)> setCloudSync;
        std::function<QCoro::Task<void>()> stopAttachments;
        std::function<QCoro::Task<void>()> resumeAttachments;
        std::function<void()> attachmentsReady;
        std::function<QCoro::Task<void>()> resetAttachments;
        std::function<QCoro::Task<void>(QString uid)> suspendPushToken;
        std::function<QCoro::Task<void>()> resumePushToken;
        std::function<QCoro::Task<void>(QString uid)> eraseLocalData;
        std::function<QCoro::Task<void>()> logOut;
        // Copies the script, so converting the same Script twice gives two independent twins.
        operator std::shared_ptr<AccountSettingsController::DeletionSteps>() const { return std::make_shared<AccountDeletionStepsTwin>(*this); }
    };
    explicit AccountDeletionStepsTwin(Script script) : s(std::move(script)) {}

    // Unset gives nullopt, which is not the same answer as a switch that is present and off (an
    // optional holding false).
    std::optional<bool> cloudSyncEnabled() const override { return s.cloudSyncEnabled ? s.cloudSyncEnabled() : std::nullopt; }
    std::optional<QString> followedSessionId() const override { return s.followedSessionId ? s.followedSessionId() : std::nullopt; }
    QCoro::Task<void> stopCalendar() override { return run(s.stopCalendar); }
    QCoro::Task<void> startCalendar() override { return run(s.startCalendar); }
    QCoro::Task<void> forceStopRealtime() override { return run(s.forceStopRealtime); }
    QCoro::Task<void> followSession(QString sessionId) override {
        return s.followSession ? s.followSession(std::move(sessionId)) : done();
    }
    QCoro::Task<void> setCloudSync(bool enabled) override { return s.setCloudSync ? s.setCloudSync(enabled) : done(); }
    QCoro::Task<void> stopAttachments() override { return run(s.stopAttachments); }
    QCoro::Task<void> resumeAttachments() override { return run(s.resumeAttachments); }
    void attachmentsReady() override {
        if (s.attachmentsReady) s.attachmentsReady();
    }
    QCoro::Task<void> resetAttachments() override { return run(s.resetAttachments); }
    QCoro::Task<void> suspendPushToken(QString uid) override { return s.suspendPushToken ? s.suspendPushToken(std::move(uid)) : done(); }
    QCoro::Task<void> resumePushToken() override { return run(s.resumePushToken); }
    QCoro::Task<void> eraseLocalData(QString uid) override { return s.eraseLocalData ? s.eraseLocalData(std::move(uid)) : done(); }
    QCoro::Task<void> logOut() override { return run(s.logOut); }

    // A lambda coroutine reads its captures from the closure stored here, so the twin has to live
    // until a started step has finished.
    Script s;

private:
    static QCoro::Task<void> done() { co_return; }
    // Not a coroutine itself, so the reference is used only during the call and never kept in a
    // suspended frame.
    static QCoro::Task<void> run(const std::function<QCoro::Task<void>()> &step) { return step ? step() : done(); }
};
