#include "features/accounts/onboarding_analytics.h"

#include "runtime/logger.h"

#include <exception>

namespace {

OnboardingAnalytics::Sink &sink() {
    static OnboardingAnalytics::Sink installed;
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

void OnboardingAnalytics::install(Sink installed) { sink() = std::move(installed); }

void OnboardingAnalytics::signUp(const QString &method) {
    if (sink().signUp) deliver("sign-up", [&] { sink().signUp(method); });
}

void OnboardingAnalytics::step(const QString &name, bool completed, const QString &flow) {
    if (sink().step) deliver("step", [&] { sink().step(name, completed, flow); });
}

void OnboardingAnalytics::failure(const QString &name, std::optional<QString> method, const QString &failureClass,
                                  const QString &flow) {
    if (sink().failure) deliver("failure", [&] { sink().failure(name, method, failureClass, flow); });
}
