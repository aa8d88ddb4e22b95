#pragma once

#include <QString>

#include <functional>
#include <optional>

// The onboarding funnel's events: a sign-up by its method, a step viewed or completed, and a
// failure at a step. Each call hands its event to the installed sink and returns at once; it never
// fails. The App installs a sink that queues the events on product analytics (which sends nothing on
// this platform); without one, events are dropped.
class OnboardingAnalytics {
public:
    struct Sink {
        std::function<void(QString method)> signUp;
        std::function<void(QString step, bool completed, QString flow)> step;
        std::function<void(QString step, std::optional<QString> method, QString failureClass, QString flow)> failure;
    };
    // Installs `sink`; an empty Sink drops every event again.
    static void install(Sink sink);

    static void signUp(const QString &method);
    static void step(const QString &name, bool completed, const QString &flow = QStringLiteral("combined"));
    static void failure(const QString &name, std::optional<QString> method = std::nullopt,
                        const QString &failureClass = QStringLiteral("error"), const QString &flow = QStringLiteral("combined"));
};
