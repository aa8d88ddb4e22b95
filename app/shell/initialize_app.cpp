#include "shell/initialize_app.h"
#include "shell/startup_run.h"

#include "runtime/logger.h"
#include "runtime/service_registry.h"

#include <memory>

namespace {

// The stages in their fixed order; each registers its services and hands what later stages read through
// the run's record. After every co_await the run checks that it is still the current one and otherwise
// returns at once (see RunGeneration).
QCoro::Task<void> runInitialization(StartupSteps steps) {
    const auto made = std::make_shared<startup::StartupRun>();
    made->steps = std::move(steps);
    const startup::RunGeneration &run = made->run;
    QCoro::Task<void> platform = startup::startPlatform(made);
    co_await std::move(platform);
    if (!run.isCurrent()) co_return;
    QCoro::Task<void> accounts = startup::startAccounts(made);
    co_await std::move(accounts);
    if (!run.isCurrent()) co_return;
    QCoro::Task<void> speechEngines = startup::startSpeechEngines(made);
    co_await std::move(speechEngines);
    if (!run.isCurrent()) co_return;
    QCoro::Task<void> appearance = startup::startAppearance(made);
    co_await std::move(appearance);
    if (!run.isCurrent()) co_return;
    QCoro::Task<void> sessionStore = startup::startSessionStore(made);
    co_await std::move(sessionStore);
    if (!run.isCurrent()) co_return;
    startup::startAttachments(*made);
    startup::startAiProcessing(*made);
    startup::startChatAndTopics(*made);
    QCoro::Task<void> capture = startup::startCapture(made);
    co_await std::move(capture);
    if (!run.isCurrent()) co_return;
    QCoro::Task<void> sessionController = startup::startSessionController(made);
    co_await std::move(sessionController);
    if (!run.isCurrent()) co_return;
    startup::startScreens(*made);
    QCoro::Task<void> meetingAi = startup::startMeetingAi(made);
    co_await std::move(meetingAi);
    if (!run.isCurrent()) co_return;
    QCoro::Task<void> desktop = startup::startDesktop(made);
    co_await std::move(desktop);
}

StartupSteps &installedSteps() {
    static StartupSteps steps = StartupSteps::defaults();
    return steps;
}

}  // namespace

PromptAppSources &appPromptSources() { return startup::installedPromptSources(); }

StartupSteps &StartupSteps::current() { return installedSteps(); }
void StartupSteps::install(StartupSteps steps) { installedSteps() = std::move(steps); }
void StartupSteps::resetToDefaults() { installedSteps() = defaults(); }

QCoro::Task<void> initializeApp() {
    const startup::RunGeneration run;
    try {
        co_await runInitialization(StartupSteps::current());
    } catch (...) {
        // A run overtaken by the retry fails quietly: nobody waits for it any more.
        if (!run.isCurrent()) co_return;
        logger().e("[AppInit] Error during app initialization", exceptionText(std::current_exception()));
        throw;
    }
}
