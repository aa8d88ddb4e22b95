#include "features/live_session/inactivity_dialog_host.h"

#include "runtime/async_event.h"

template <typename T>
struct InactivityDialogHost::Question {
    AsyncEvent answered;
    T answer{};
};

InactivityDialogHost::InactivityDialogHost(QObject *parent) : QObject(parent) {}

InactivityDialogHost::~InactivityDialogHost() {
    // Waiters keep their question alive; they resume with the default answers.
    settleVad(false, false);
    settleAutoPaused(AutoPausedChoice::dismissed, false);
}

std::shared_ptr<InactivityDialogHost> InactivityDialogHost::app() {
    static std::shared_ptr<InactivityDialogHost> host = std::make_shared<InactivityDialogHost>();
    return host;
}

QCoro::Task<bool> InactivityDialogHost::askToEnableWhisperVad() {
    settleVad(false, true);
    auto question = std::make_shared<VadQuestion>();
    vad_ = question;
    emit questionsChanged();
    emit vadQuestionRequested();
    co_await question->answered;
    const bool enable = question->answer;
    co_return enable;
}

QCoro::Task<InactivityDialogs::AutoPausedChoice> InactivityDialogHost::showAutoPausedDialog(QDateTime pausedAt, int minutes) {
    settleAutoPaused(AutoPausedChoice::dismissed, true);
    auto question = std::make_shared<PausedQuestion>();
    autoPaused_ = question;
    pausedAt_ = pausedAt;
    minutes_ = minutes;
    emit questionsChanged();
    emit autoPausedDialogRequested();
    co_await question->answered;
    const AutoPausedChoice choice = question->answer;
    co_return choice;
}

void InactivityDialogHost::attachView() { ++views_; }

void InactivityDialogHost::detachView() {
    if (views_ > 0) --views_;
    if (views_ > 0) return;
    settleVad(false, true);
    settleAutoPaused(AutoPausedChoice::dismissed, true);
}

void InactivityDialogHost::answerVad(bool enable) { settleVad(enable, false); }

void InactivityDialogHost::answerAutoPaused(const QString &choice) {
    const AutoPausedChoice answer = choice == QLatin1String("resume") ? AutoPausedChoice::resume
                                    : choice == QLatin1String("end")  ? AutoPausedChoice::end
                                                                      : AutoPausedChoice::dismissed;
    settleAutoPaused(answer, false);
}

// The question is taken out first: its waiter may ask the next question while it resumes.
void InactivityDialogHost::settleVad(bool enable, bool withdrawn) {
    std::shared_ptr<VadQuestion> question = std::move(vad_);
    vad_.reset();
    if (!question) return;
    question->answer = enable;
    emit questionsChanged();
    if (withdrawn) emit vadQuestionWithdrawn();
    question->answered.set();
}

void InactivityDialogHost::settleAutoPaused(AutoPausedChoice choice, bool withdrawn) {
    std::shared_ptr<PausedQuestion> question = std::move(autoPaused_);
    autoPaused_.reset();
    if (!question) return;
    question->answer = choice;
    emit questionsChanged();
    if (withdrawn) emit autoPausedDialogWithdrawn();
    question->answered.set();
}
