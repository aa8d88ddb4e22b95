/*
 * Overrides the engines' default surroundings one operation at a time. A test fills the script and
 * passes it where shared Surroundings are expected; the conversion copies it into a new object,
 * which picks between function and base class on each call. Later changes to the test's script
 * therefore do not reach that object.
 */
#pragma once

// The host streaming engines' surroundings as a test scripts them: each operation a test sets runs
// its function; one left unset answers as the engine alone would (its default surroundings).
#include "features/speech/engines/host_streaming_engine.h"

#include <functional>
#include <map>
#include <memory>

namespace rozi::test {

struct HostStreamingScript {
    std::function<bool()> autoDetectLanguage;
    std::function<QCoro::Task<QString>()> meetingLanguage;
    std::function<void(const QString &kind, const QVariantMap &data)> healthRecord;
    std::function<QCoro::Task<void>()> ensureDiarizerSeeded;
    std::function<QString()> appLifecycleState;
    std::function<void(const QString &message, const std::map<QString, QString> &attributes)> structuredWarning;

    // Only declared here, because its body creates the class below, which in turn needs this
    // struct complete to hold it by value.
    operator std::shared_ptr<HostStreamingEngine::Surroundings>() const;
};

// Derives from the defaults instead of wrapping them. The fallbacks must name DefaultSurroundings
// explicitly: an unqualified call would dispatch back to the same override and recurse without
// end.
class ScriptedHostStreamingSurroundings final : public HostStreamingEngine::DefaultSurroundings {
public:
    explicit ScriptedHostStreamingSurroundings(HostStreamingScript script) : s_(std::move(script)) {}

    bool autoDetectLanguage() override {
        return s_.autoDetectLanguage ? s_.autoDetectLanguage() : DefaultSurroundings::autoDetectLanguage();
    }
    QCoro::Task<QString> meetingLanguage() override {
        return s_.meetingLanguage ? s_.meetingLanguage() : DefaultSurroundings::meetingLanguage();
    }
    void healthRecord(const QString &kind, const QVariantMap &data) override {
        if (s_.healthRecord) s_.healthRecord(kind, data);
        else DefaultSurroundings::healthRecord(kind, data);
    }
    QCoro::Task<void> ensureDiarizerSeeded() override {
        return s_.ensureDiarizerSeeded ? s_.ensureDiarizerSeeded() : DefaultSurroundings::ensureDiarizerSeeded();
    }
    QString appLifecycleState() override {
        return s_.appLifecycleState ? s_.appLifecycleState() : DefaultSurroundings::appLifecycleState();
    }
    void structuredWarning(const QString &message, const std::map<QString, QString> &attributes) override {
        if (s_.structuredWarning) s_.structuredWarning(message, attributes);
        else DefaultSurroundings::structuredWarning(message, attributes);
    }

private:
    HostStreamingScript s_;
};

// Marked inline because it is defined outside the struct in a header, which several translation
// units may include.
inline HostStreamingScript::operator std::shared_ptr<HostStreamingEngine::Surroundings>() const {
    return std::make_shared<ScriptedHostStreamingSurroundings>(*this);
}

}  // namespace rozi::test
