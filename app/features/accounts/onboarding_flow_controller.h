#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

#include <qcoro/qcorotask.h>

#include "runtime/registered_service.h"
#include "core/config/data_protection_region.h"
#include "core/models/user_onboarding_data.h"

// The first-run flow of a new user before the account exists: app language (step 1), name (2),
// meeting language (3), use case (4), challenge (5), data region (6), sign-up method (7). Each answer
// moves the flow one step on, is kept as a pending answer (so a later start still has it) and is
// reported to the onboarding funnel; the screens follow `currentStep`. Once the account exists,
// `onAccountCreated` writes the answers and the onboarding record and leads on. An organisation
// member's flow (registered by the account start-up) only reuses the language and use-case steps.
// Registered while a flow runs; main thread only.
class OnboardingFlowController : public QObject, public RegisteredService {
    Q_OBJECT
    Q_PROPERTY(int currentStep READ currentStep NOTIFY changed)
    Q_PROPERTY(int stepCount READ stepCount CONSTANT)
    Q_PROPERTY(QString firstName READ firstName NOTIFY changed)
    Q_PROPERTY(bool orgMember READ orgMember NOTIFY changed)
    Q_PROPERTY(QString chosenLanguage READ chosenLanguage NOTIFY changed)
    Q_PROPERTY(QString useCase READ useCaseName NOTIFY changed)
    Q_PROPERTY(QString challenge READ challengeName NOTIFY changed)
public:
    static constexpr int kLanguageStep = 1;
    static constexpr int kNameStep = 2;
    static constexpr int kMeetingLanguageStep = 3;
    static constexpr int kUseCaseStep = 4;
    static constexpr int kChallengeStep = 5;
    static constexpr int kResidencyStep = 6;
    // The step of the sign-up method screen.
    static constexpr int kSignupStep = 7;

    explicit OnboardingFlowController(QObject *parent = nullptr) : QObject(parent) {}
    // An organisation member's flow, started at the language step with the account's display name.
    OnboardingFlowController(bool orgMember, QString initialDisplayName, QObject *parent = nullptr);

    // The registered flow when it is a personal sign-up's; an organisation member's flow (which
    // may outlive its member's sign-out) never lends its answers to a new account.
    static OnboardingFlowController *personalFlow();
    // "Get started": the registered flow (registered now when none is) starts over as a personal
    // sign-up at the app-language step, with no answer kept from an earlier run.
    static OnboardingFlowController *startPersonalFlow();

    int currentStep() const { return currentStep_; }
    int stepCount() const { return kSignupStep; }
    void setCurrentStep(int step);
    QString firstName() const { return firstName_; }
    // The name step's answer.
    void setFirstName(const QString &name);
    bool orgMember() const { return orgMember_; }
    const std::optional<QString> &selectedLanguage() const { return selectedLanguage_; }
    QString chosenLanguage() const { return selectedLanguage_.value_or(QString()); }
    const std::optional<PrimaryUseCase> &primaryUseCase() const { return primaryUseCase_; }
    QString useCaseName() const { return primaryUseCase_ ? primaryUseCaseName(*primaryUseCase_) : QString(); }
    // The use-case step's answer.
    void setPrimaryUseCase(std::optional<PrimaryUseCase> useCase);
    const std::optional<SpecificChallenge> &specificChallenge() const { return specificChallenge_; }
    QString challengeName() const { return specificChallenge_ ? specificChallengeName(*specificChallenge_) : QString(); }
    const std::optional<DataProtectionRegion> &selectedDataRegion() const { return selectedDataRegion_; }
    void setSelectedDataRegion(std::optional<DataProtectionRegion> region);

    // Starts the flow over for an organisation member (a flow already registered is reused).
    void restartForOrgMember(const QString &initialDisplayName);
    // A personal sign-up is being completed: not a member, at the sign-up step or later, and on a
    // sign-up screen (`route` the current one; "/Signup…" or the e-mail sign-up).
    bool isCompletingPersonalSignup(const QString &route) const;

    // The app-language answer: only a code of the interface languages ("Invalid Rozi language code: "
    // + code otherwise); the interface switches to it, then the name step.
    Q_INVOKABLE void selectRoziLanguage(const QString &code);
    // The name answer (trimmed; may be empty), then the meeting-language step.
    Q_INVOKABLE void submitName(const QString &name);
    // The meeting-language answer: only a session-language code, then the use-case step.
    Q_INVOKABLE void selectMeetingLanguage(const QString &code);
    // The meeting language suggested first: the one that goes with the chosen app language, else
    // the one that goes with the device's language.
    Q_INVOKABLE QString suggestedMeetingLanguage() const;
    // The use-case answer ("professional", …), then the challenge step; a challenge of another use
    // case is dropped.
    Q_INVOKABLE void selectUseCase(const QString &name);
    // The challenge answer: only one of the chosen use case's four, then the data-region step.
    Q_INVOKABLE void selectChallenge(const QString &name);
    // One step back from `step` unless it is the first; the step is kept as the pending step.
    // Otherwise the warning "Cannot go back from step N".
    Q_INVOKABLE void handleSystemBack(int step);
    // The data-region answer: kept as the pending answer too, then the sign-up step, whose screen
    // opens over the flow.
    void selectDataResidency(DataProtectionRegion region);
    Q_INVOKABLE void selectDataResidencyNamed(const QString &region);
    // After the account was created: suggestion alerts on, the kept answers written to the account's
    // profile with the preferred session type, the onboarding record written, the kept answers
    // cleared, then the onboarding's context chat when it applies, else the cloud-sync choice or the
    // dashboard. A failed write keeps the answers for the next start.
    QCoro::Task<void> onAccountCreated(QString uid);

    // The returning user's two answers: the profile's preferred session type and the onboarding
    // record of `uid`. Throws when either write fails; false when a newer answer or another
    // account took over meanwhile (the record is then left to the newer answer).
    static QCoro::Task<bool> storeUseCaseAnswers(QString uid, PrimaryUseCase useCase, SpecificChallenge challenge);

signals:
    void changed();

private:
    void advanceTo(int step, const char *completedStep);
    void resetAnswers();
    // The flow ended: step 0, no name and no answers.
    void finish();

    // Counts the flow's starts: an account-created step that outlived its flow (a sign-out and a
    // new "Get started" meanwhile) leaves the new one's answers alone.
    int run_ = 0;
    int currentStep_ = 0;
    QString firstName_;
    bool orgMember_ = false;
    std::optional<QString> selectedLanguage_;
    std::optional<PrimaryUseCase> primaryUseCase_;
    std::optional<SpecificChallenge> specificChallenge_;
    std::optional<DataProtectionRegion> selectedDataRegion_;
};
