/*
 * Forwards onboarding events to one process-wide sink that can be replaced at run time. Each event
 * method takes its own shared reference to the sink and, when there is one, runs the call through
 * a wrapper that logs a standard exception instead of passing it on.
 */
#include "features/accounts/onboarding_analytics.h"

#include "runtime/logger.h"

#include <exception>

namespace {

std::shared_ptr<OnboardingAnalytics::Sink> &sink() {
    static std::shared_ptr<OnboardingAnalytics::Sink> installed;
    return installed;
}

// A sink that fails costs the event, never the caller's flow.
template <typename F>
void deliver(const char *what, F &&call) {
    try {
        call();
    } catch (const std::exception &e) {
        logger().w(QStringLiteral("[OnboardingAnalytics] %1 event dropped").arg(QLatin1String(what)), e);
    }
}

}  // namespace

void OnboardingAnalytics::install(std::shared_ptr<Sink> installed) { sink() = std::move(installed); }

void OnboardingAnalytics::signUp(const QString &method) {
    // The local copy keeps the sink alive for the whole call, even if install() replaces it
    // meanwhile.
    if (const std::shared_ptr<Sink> to = sink()) deliver("sign-up", [&] { to->signUp(method); });
}

void OnboardingAnalytics::step(const QString &name, bool completed, const QString &flow) {
    if (const std::shared_ptr<Sink> to = sink()) deliver("step", [&] { to->step(name, completed, flow); });
}

void OnboardingAnalytics::failure(const QString &name, std::optional<QString> method, const QString &failureClass,
                                  const QString &flow) {
    if (const std::shared_ptr<Sink> to = sink()) deliver("failure", [&] { to->failure(name, method, failureClass, flow); });
}
