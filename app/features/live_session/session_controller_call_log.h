#pragma once

#include <QString>

// What the session controller counts for tests: the calls of its entry points and what they were
// given. The controller writes the fields; tests read them.
class SessionControllerCallLog {
public:
    int startCalls() const { return startCalls_; }
    int resumeCalls() const { return resumeCalls_; }
    int stopDialogCalls() const { return stopDialogCalls_; }
    int clearPauseCalls() const { return clearPauseCalls_; }
    QString lastStartType() const { return lastStartType_; }
    QString lastResumeId() const { return lastResumeId_; }
    QString restoredType() const { return restoredType_; }

protected:
    SessionControllerCallLog() = default;
    ~SessionControllerCallLog() = default;

    int startCalls_ = 0;
    int resumeCalls_ = 0;
    int stopDialogCalls_ = 0;
    int clearPauseCalls_ = 0;
    QString lastStartType_;
    QString lastResumeId_;
    QString restoredType_;
};
