#pragma once

#include <QString>

#include <memory>

#include <qcoro/qcorotask.h>

// The question to the user whether to end the session another device holds and start here. One
// question is open at a time; its answer resumes the start that asked.
class SessionConflictQuestion {
public:
    // The device the open question names; empty when none is open.
    QString deviceType() const;
    bool isOpen() const { return bool(open_); }
    // Opens a question about deviceType. The caller answers an older one first.
    void open(QString deviceType);
    // The answer to the question open now: whether to end the session there. False when none is open.
    QCoro::Task<bool> answered();

    struct Pending;
    // Closes the open question with its answer and hands it back (null when none was open); the start
    // that asked resumes at resume(), so the caller can first tell its watchers the question closed.
    std::shared_ptr<Pending> close(bool endItHere);
    static void resume(const std::shared_ptr<Pending> &closed);

private:
    std::shared_ptr<Pending> open_;
};
