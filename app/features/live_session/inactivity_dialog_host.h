#pragma once

// The App's auto-pause dialogs: the inactivity coordinator asks its questions here, the dashboard's
// dialogs show them and answer. Without a dashboard on screen there is no navigation context and
// the coordinator asks nothing. A question still open when a newer one of the same kind arrives, or
// when the last view goes away, is answered "not now" / "dismissed", so no caller waits forever.
#include "features/live_session/inactivity_ui_coordinator.h"

#include <QDateTime>
#include <QObject>

#include <memory>

class InactivityDialogHost : public QObject, public InactivityDialogs {
    Q_OBJECT
    Q_PROPERTY(QDateTime pausedAt READ pausedAt NOTIFY autoPausedDialogRequested)
    Q_PROPERTY(int minutes READ minutes NOTIFY autoPausedDialogRequested)
    Q_PROPERTY(bool vadQuestionOpen READ vadQuestionOpen NOTIFY questionsChanged)
    Q_PROPERTY(bool autoPausedDialogOpen READ autoPausedDialogOpen NOTIFY questionsChanged)
public:
    explicit InactivityDialogHost(QObject *parent = nullptr);
    ~InactivityDialogHost() override;
    // The host the running App's coordinator and dashboard share.
    static std::shared_ptr<InactivityDialogHost> app();

    bool hasNavigationContext() const override { return views_ > 0; }
    QCoro::Task<bool> askToEnableWhisperVad() override;
    QCoro::Task<AutoPausedChoice> showAutoPausedDialog(QDateTime pausedAt, int minutes) override;
    void withdrawAutoPausedDialog() override { settleAutoPaused(AutoPausedChoice::dismissed, true); }

    QDateTime pausedAt() const { return pausedAt_; }
    int minutes() const { return minutes_; }
    bool vadQuestionOpen() const { return bool(vad_); }
    bool autoPausedDialogOpen() const { return bool(autoPaused_); }

    // A view that can show the dialogs appeared or went away.
    Q_INVOKABLE void attachView();
    Q_INVOKABLE void detachView();
    // The answers; one without an open question is ignored.
    Q_INVOKABLE void answerVad(bool enable);
    // "resume" or "end"; anything else counts as dismissed (close button, tap outside).
    Q_INVOKABLE void answerAutoPaused(const QString &choice);

signals:
    void vadQuestionRequested();
    void autoPausedDialogRequested();
    // An open dialog's question was withdrawn (answered for it): the view closes it.
    void vadQuestionWithdrawn();
    void autoPausedDialogWithdrawn();
    void questionsChanged();

private:
    template <typename T>
    struct Question;
    using VadQuestion = Question<bool>;
    using PausedQuestion = Question<AutoPausedChoice>;

    void settleVad(bool enable, bool withdrawn);
    void settleAutoPaused(AutoPausedChoice choice, bool withdrawn);

    int views_ = 0;
    QDateTime pausedAt_;
    int minutes_ = 0;
    std::shared_ptr<VadQuestion> vad_;
    std::shared_ptr<PausedQuestion> autoPaused_;
};
