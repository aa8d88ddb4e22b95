#pragma once

#include <QString>

#include <memory>
#include <optional>

// The onboarding funnel's events: a sign-up by its method, a step viewed or completed, and a
// failure at a step. Each call hands its event to the installed sink and returns at once; it never
// fails. The App installs a sink that queues the events on product analytics (which sends nothing on
// this platform); without one, events are dropped.
class OnboardingAnalytics {
public:
    // Where the events go (the shell's account wiring, or a test's recorder).
    class Sink {
    public:
        virtual ~Sink() = default;
        virtual void signUp(const QString &method) = 0;
        virtual void step(const QString &step, bool completed, const QString &flow) = 0;
        virtual void failure(const QString &step, const std::optional<QString> &method, const QString &failureClass, const QString &flow) = 0;
    };
    // Installs `sink`; none drops every event again.
    static void install(std::shared_ptr<Sink> sink);

    static void signUp(const QString &method);
    static void step(const QString &name, bool completed, const QString &flow = QStringLiteral("combined"));
    static void failure(const QString &name, std::optional<QString> method = std::nullopt,
                        const QString &failureClass = QStringLiteral("error"), const QString &flow = QStringLiteral("combined"));
};
