/*
 * Lets a test replace single answers of the rating and referral prompts while the rest keep
 * running the App's code. A filled Script is passed where a service's Dependencies are expected;
 * the conversion builds one environment twin, gives it to the App's surface, then wraps that
 * surface in the prompt's own twin. The service and the App's surface thus share one environment
 * and see the same scripted answers. Each override checks its function at call time and otherwise
 * forwards to the wrapped object.
 */
#pragma once

// The engagement prompts' neighbours, scripted with the old member names: each answer a test sets;
// an unset one answers as the App's own does over the script's `app` and `cloud` (none of them:
// no history, no import, nobody signed in), and an unset dialog shows through the window's prompt
// host. The scripts convert to the services' dependencies.
#include "features/periphery/rating_request_service.h"
#include "features/periphery/referral_prompt_service.h"
#include "shell/engagement_prompt_wiring.h"

#include <functional>
#include <memory>

struct PromptEnvironmentTwin final : PromptEnvironment {
    struct Script {
        // These two pointers are borrowed: copying a Script copies only the addresses and nothing
        // here deletes the objects, so the test keeps them alive as long as a twin may forward to
        // them.
        PromptAppSources *app = nullptr;
        PromptCloud *cloud = nullptr;
        std::function<bool()> blockingOverlayVisible;
        std::function<QCoro::Task<int>()> sessionCount;
        std::function<std::optional<QString>()> currentUserUid;
        std::function<std::optional<QString>()> readyFirestoreUid;
        std::function<QCoro::Task<std::optional<firebase::Map>>(bool forceServer)> readProfile;
        std::function<void(const QString &feature, const QString &event, const QVariantMap &payload)> telemetry;
        std::function<QMetaObject::Connection(QObject *context, std::function<void(std::optional<QString>)> listener)>
            subscribeAuthChanges;
    };
    // The initialiser of `app` reads `s`, not the parameter, which has been moved from by then.
    // This relies on `s` being declared before `app`, since members are initialised in declaration
    // order.
    explicit PromptEnvironmentTwin(Script script)
        : s(std::move(script)), app(engagement_prompt_wiring::appEnvironment(s.app, s.cloud)) {}

    bool blockingOverlayVisible() override { return s.blockingOverlayVisible ? s.blockingOverlayVisible() : app->blockingOverlayVisible(); }
    QCoro::Task<int> sessionCount() override { return s.sessionCount ? s.sessionCount() : app->sessionCount(); }
    std::optional<QString> currentUserUid() override { return s.currentUserUid ? s.currentUserUid() : app->currentUserUid(); }
    std::optional<QString> readyFirestoreUid() override {
        return s.readyFirestoreUid ? s.readyFirestoreUid() : app->readyFirestoreUid();
    }
    // Hands back the chosen task without awaiting it. A scripted coroutine lambda keeps its
    // captures inside `s`, so the twin has to live until that task is done.
    QCoro::Task<std::optional<firebase::Map>> readProfile(bool forceServer) override {
        return s.readProfile ? s.readProfile(forceServer) : app->readProfile(forceServer);
    }
    void telemetry(const QString &feature, const QString &event, const QVariantMap &payload) override {
        if (s.telemetry)
            s.telemetry(feature, event, payload);
        else
            app->telemetry(feature, event, payload);
    }
    // Only the branch that is taken runs, so the listener is moved once, either into the script's
    // function or into the App's environment.
    QMetaObject::Connection subscribeAuthChanges(QObject *context, std::function<void(std::optional<QString>)> listener) override {
        return s.subscribeAuthChanges ? s.subscribeAuthChanges(context, std::move(listener))
                                      : app->subscribeAuthChanges(context, std::move(listener));
    }

    Script s;
    // Not to be confused with `s.app`: this is the environment built from `s.app` and `s.cloud`,
    // the fallback for every unset function.
    std::shared_ptr<PromptEnvironment> app;
};

struct RatingPromptTwin final : RatingRequestService::Surface {
    struct Script {
        PromptEnvironmentTwin::Script environment;
        std::function<QCoro::Task<RatingPromptResponse>(bool ratedInStore)> showDialog;
        std::function<QCoro::Task<void>(firebase::Map)> writeState;
        std::function<bool(const QString &url)> openUrl;
        // Each conversion copies the script into new twins, so a function set on the Script
        // afterwards does not reach a service already built from it. The environment comes first
        // because the App's surface is constructed with it.
        operator RatingRequestService::Dependencies() const {
            auto env = std::make_shared<PromptEnvironmentTwin>(environment);
            auto app = engagement_prompt_wiring::appRatingSurface(environment.app, environment.cloud, env);
            return {env, std::make_shared<RatingPromptTwin>(*this, std::move(app))};
        }
    };
    RatingPromptTwin(Script script, std::shared_ptr<RatingRequestService::Surface> appSurface)
        : s(std::move(script)), app(std::move(appSurface)) {}

    // Tests the same condition as showDialog below, so the two agree: with a scripted dialog this
    // is false and the script answers, without one it is true and the App's surface shows it.
    bool usesPromptHost() const override { return !s.showDialog; }
    QCoro::Task<RatingPromptResponse> showDialog(bool ratedInStore) override {
        return s.showDialog ? s.showDialog(ratedInStore) : app->showDialog(ratedInStore);
    }
    QCoro::Task<void> writeState(firebase::Map map) override {
        return s.writeState ? s.writeState(std::move(map)) : app->writeState(std::move(map));
    }
    bool openUrl(const QString &url) override { return s.openUrl ? s.openUrl(url) : app->openUrl(url); }

    Script s;
    std::shared_ptr<RatingRequestService::Surface> app;
};

struct ReferralPromptTwin final : ReferralPromptService::Surface {
    struct Script {
        PromptEnvironmentTwin::Script environment;
        std::function<QCoro::Task<ReferralPromptDialogResult>(int sessionCount)> showDialog;
        std::function<void(const QString &text)> copyText;
        std::function<void(const QString &title, const QString &description)> toast;
        std::function<QCoro::Task<void>(firebase::Map)> writeState;
        // Follows the rating conversion, except that the App's referral surface takes only the
        // cloud and the environment; `environment.app` still counts, through the environment twin.
        operator ReferralPromptService::Dependencies() const {
            auto env = std::make_shared<PromptEnvironmentTwin>(environment);
            auto app = engagement_prompt_wiring::appReferralSurface(environment.cloud, env);
            return {env, std::make_shared<ReferralPromptTwin>(*this, std::move(app))};
        }
    };
    ReferralPromptTwin(Script script, std::shared_ptr<ReferralPromptService::Surface> appSurface)
        : s(std::move(script)), app(std::move(appSurface)) {}

    // True exactly when showDialog will forward to the App's surface.
    bool usesPromptHost() const override { return !s.showDialog; }
    QCoro::Task<ReferralPromptDialogResult> showDialog(int sessionCount) override {
        return s.showDialog ? s.showDialog(sessionCount) : app->showDialog(sessionCount);
    }
    void copyText(const QString &text) override {
        if (s.copyText)
            s.copyText(text);
        else
            app->copyText(text);
    }
    void toast(const QString &title, const QString &description) override {
        if (s.toast)
            s.toast(title, description);
        else
            app->toast(title, description);
    }
    QCoro::Task<void> writeState(firebase::Map map) override {
        return s.writeState ? s.writeState(std::move(map)) : app->writeState(std::move(map));
    }

    Script s;
    // Shared ownership keeps the App's surface alive as long as this twin, which forwards to it
    // for each function left unset.
    std::shared_ptr<ReferralPromptService::Surface> app;
};
