#pragma once

#include <QObject>
#include <QString>

#include <optional>

#include <qcoro/qcorotask.h>

#include "runtime/registered_service.h"
#include "core/config/data_protection_region.h"

// startup placeholder: the onboarding flow, only what sign-in and start-up read of it until the
// onboarding screens are built.

// The primary use a new user names during onboarding.
enum class PrimaryUseCase { professional, learning, personal, content };

// The first-run flow's state as the account start-up reads it: the step, the name typed, the chosen
// language and use case, the data region, and whether the flow is an organisation member's. It is
// registered only while a flow runs (the account start-up registers one for an organisation member
// whose onboarding answers are missing). The flow's own screens are not part of this build.
class OnboardingFlowController : public QObject, public RegisteredService {
    Q_OBJECT
    Q_PROPERTY(int currentStep READ currentStep NOTIFY changed)
    Q_PROPERTY(QString firstName READ firstName NOTIFY changed)
    Q_PROPERTY(bool orgMember READ orgMember NOTIFY changed)
public:
    // The step of the sign-up method screen.
    static constexpr int kSignupStep = 7;

    explicit OnboardingFlowController(QObject *parent = nullptr) : QObject(parent) {}
    // An organisation member's flow, started at the language step with the account's display name.
    OnboardingFlowController(bool orgMember, QString initialDisplayName, QObject *parent = nullptr);

    // The registered flow when it is a personal sign-up's; an organisation member's flow (which
    // may outlive its member's sign-out) never lends its answers to a new account.
    static OnboardingFlowController *personalFlow();

    int currentStep() const { return currentStep_; }
    void setCurrentStep(int step);
    QString firstName() const { return firstName_; }
    // The name step's answer.
    void setFirstName(const QString &name);
    bool orgMember() const { return orgMember_; }
    const std::optional<QString> &selectedLanguage() const { return selectedLanguage_; }
    const std::optional<PrimaryUseCase> &primaryUseCase() const { return primaryUseCase_; }
    // The use-case step's answer.
    void setPrimaryUseCase(std::optional<PrimaryUseCase> useCase);
    const std::optional<DataProtectionRegion> &selectedDataRegion() const { return selectedDataRegion_; }
    void setSelectedDataRegion(std::optional<DataProtectionRegion> region);

    // Starts the flow over for an organisation member (a flow already registered is reused).
    void restartForOrgMember(const QString &initialDisplayName);
    // A personal sign-up is being completed: not a member, at the sign-up step or later, and on a
    // sign-up screen (`route` the current one; "/Signup…" or the e-mail sign-up).
    bool isCompletingPersonalSignup(const QString &route) const;
    // One step back from `step` unless it is the first; otherwise the warning "Cannot go back from step N".
    void handleSystemBack(int step);
    // The data-region answer: kept as the pending answer too, then the sign-up step.
    void selectDataResidency(DataProtectionRegion region);
    // After the account was created: suggestion alerts on, the kept answers written to the account's
    // profile and cleared, then the dashboard (the onboarding's context chat is not part of this
    // build). A failed profile write keeps the answers for the next start.
    QCoro::Task<void> onAccountCreated(QString uid);

signals:
    void changed();

private:
    int currentStep_ = 0;
    QString firstName_;
    bool orgMember_ = false;
    std::optional<QString> selectedLanguage_;
    std::optional<PrimaryUseCase> primaryUseCase_;
    std::optional<DataProtectionRegion> selectedDataRegion_;
};
