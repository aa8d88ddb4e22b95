/*
 * Stands in for the connect controller's three ports so that a test can decide single answers.
 * Each override takes the first that exists of the scripted function, the matching port of `base`
 * and a fixed answer. A test fills a Script and passes it where an Environment is wanted; the
 * conversion builds one twin and hands it over as all three ports, so they share one Script copy.
 * What counts is whether a function is set, not what it returns: a scripted `false` or empty
 * string still keeps `base` out.
 */
#pragma once

// The connect controller's ports, scripted with the old member names: each answer a test sets runs
// its function; one it leaves unset goes to `base` (the App's own ports) when given, else answers as
// a missing neighbour did (no state, the empty configuration, no toasts, permission not applicable,
// nothing logged or registered; a flow or a call that cannot be made fails). The script converts to
// the controller's environment.
#include "features/calendar/calendar_connect_controller.h"

#include <functional>
#include <memory>
#include <stdexcept>

struct CalendarConnectControllerTwin final : CalendarConnectController::Cloud,
                                             CalendarConnectController::Notices,
                                             CalendarConnectController::FollowUps {
    using ToastKind = CalendarConnectController::ToastKind;
    struct Script {
        std::function<CalendarConnectionState()> state;
        std::function<GoogleCalendarAuthConfig(bool extraAccount)> googleConfig;
        std::function<std::unique_ptr<GoogleCalendarAuth>(GoogleCalendarAuthConfig config)> makeGoogleAuth;
        std::function<std::unique_ptr<MicrosoftCalendarConnect>()> makeMicrosoftConnect;
        std::function<QCoro::Task<firebase::Map>(QString name, firebase::Map data)> call;
        std::function<bool()> canToast;
        std::function<void(ToastKind kind, QString title, QString description)> toast;
        std::function<QCoro::Task<bool>(bool enabled)> setAutoDetectMeetings;
        std::function<QCoro::Task<QString>()> requestNotificationPermission;
        std::function<QCoro::Task<void>()> registerPushToken;
        std::function<QCoro::Task<void>(QString provider, QString source)> logConnected;
        std::function<QCoro::Task<void>(QString source)> logRemindersEnabled;
        // Its three ports are checked one by one, so a `base` holding only `cloud` still leaves
        // toasts and follow-ups on the fixed answers.
        CalendarConnectController::Environment base;  // unset ports: answer none
        operator CalendarConnectController::Environment() const {
            // The twin gets a copy of the Script: functions set on the Script afterwards have no
            // effect on it, while variables they capture by reference are still shared with the
            // test.
            auto twin = std::make_shared<CalendarConnectControllerTwin>(*this);
            return CalendarConnectController::Environment{twin, twin, twin};
        }
    };
    explicit CalendarConnectControllerTwin(Script script) : s(std::move(script)) {}

    CalendarConnectionState state() const override {
        if (s.state) return s.state();
        return s.base.cloud ? s.base.cloud->state() : CalendarConnectionState{};
    }
    GoogleCalendarAuthConfig googleConfig(bool extraAccount) const override {
        if (s.googleConfig) return s.googleConfig(extraAccount);
        return s.base.cloud ? s.base.cloud->googleConfig(extraAccount) : GoogleCalendarAuthConfig{};
    }
    std::unique_ptr<GoogleCalendarAuth> makeGoogleAuth(GoogleCalendarAuthConfig config) override {
        if (s.makeGoogleAuth) return s.makeGoogleAuth(std::move(config));
        if (s.base.cloud) return s.base.cloud->makeGoogleAuth(std::move(config));
        // Not a coroutine, so this leaves the call itself as an exception; the caller gets no null
        // pointer to check.
        throw std::runtime_error("no Google calendar authorisation");
    }
    std::unique_ptr<MicrosoftCalendarConnect> makeMicrosoftConnect() override {
        if (s.makeMicrosoftConnect) return s.makeMicrosoftConnect();
        if (s.base.cloud) return s.base.cloud->makeMicrosoftConnect();
        throw std::runtime_error("no Outlook connect");
    }
    QCoro::Task<firebase::Map> call(QString name, firebase::Map data) override {
        // The task is passed on without being awaited here. If the script is a coroutine lambda,
        // its captures live in the function stored in `s`, so the twin must outlive the running
        // task.
        if (s.call) return s.call(std::move(name), std::move(data));
        if (s.base.cloud) return s.base.cloud->call(std::move(name), std::move(data));
        return noFunctions();
    }

    bool canToast() const override {
        if (s.canToast) return s.canToast();
        // Without a notices port this is false, so a test that expects toasts must script this
        // answer as well as `toast`.
        return s.base.notices && s.base.notices->canToast();
    }
    void toast(ToastKind kind, QString title, QString description) override {
        // Does not ask canToast() first: a scripted `toast` runs even while canToast() answers
        // false. With neither script nor port the toast is dropped.
        if (s.toast) s.toast(kind, std::move(title), std::move(description));
        else if (s.base.notices) s.base.notices->toast(kind, std::move(title), std::move(description));
    }

    QCoro::Task<bool> setAutoDetectMeetings(bool enabled) override {
        if (s.setAutoDetectMeetings) return s.setAutoDetectMeetings(enabled);
        if (s.base.followUps) return s.base.followUps->setAutoDetectMeetings(enabled);
        return answer(false);
    }
    QCoro::Task<QString> requestNotificationPermission() override {
        if (s.requestNotificationPermission) return s.requestNotificationPermission();
        if (s.base.followUps) return s.base.followUps->requestNotificationPermission();
        return answer(QStringLiteral("notApplicable"));
    }
    QCoro::Task<void> registerPushToken() override {
        if (s.registerPushToken) return s.registerPushToken();
        if (s.base.followUps) return s.base.followUps->registerPushToken();
        return nothing();
    }
    QCoro::Task<void> logConnected(QString provider, QString source) override {
        if (s.logConnected) return s.logConnected(std::move(provider), std::move(source));
        if (s.base.followUps) return s.base.followUps->logConnected(std::move(provider), std::move(source));
        return nothing();
    }
    QCoro::Task<void> logRemindersEnabled(QString source) override {
        if (s.logRemindersEnabled) return s.logRemindersEnabled(std::move(source));
        if (s.base.followUps) return s.base.followUps->logRemindersEnabled(std::move(source));
        return nothing();
    }

    Script s;

private:
    // Wraps a ready value in a finished task. The parameter is taken by value so that it lives in
    // the coroutine frame and not in the caller's expression.
    template <typename T>
    static QCoro::Task<T> answer(T value) {
        co_return value;
    }
    static QCoro::Task<void> nothing() { co_return; }
    static QCoro::Task<firebase::Map> noFunctions() {
        throw std::runtime_error("no cloud functions");
        // Never reached, but co_return is what makes this function a coroutine. That way the
        // exception is kept in the task and appears when call() is awaited; without it the throw
        // would come straight out of call().
        co_return firebase::Map{};
    }
};
