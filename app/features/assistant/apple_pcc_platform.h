#pragma once

#include <QString>

#include <memory>

// What the machine offers of private cloud compute. This build's platform has none, so its layer
// answers "unsupported" at once and never runs a request; tests may put in their own answer.
class ApplePccPlatform {
public:
    virtual ~ApplePccPlatform() = default;
    // "available", or why not ("unsupported", "apple_intelligence_not_enabled", …).
    virtual QString availability() const = 0;
};

class UnsupportedApplePccPlatform final : public ApplePccPlatform {
public:
    QString availability() const override { return QStringLiteral("unsupported"); }
};

inline std::shared_ptr<ApplePccPlatform> thisMachinesApplePccPlatform() { return std::make_shared<UnsupportedApplePccPlatform>(); }
