#pragma once

#include <QObject>

#include <qcoro/qcorotask.h>

// startup placeholder: the authentication repository, standing in until its own subsystem is built. It offers only
// what start-up and sign-out call.
class AuthenticationRepository : public QObject {
    Q_OBJECT
public:
    explicit AuthenticationRepository(QObject *parent = nullptr) : QObject(parent) { }
    // Resumes the choice of the first screen after start-up; nothing to choose here yet.
    void resumeInitialNavigation() { ++resumeCount_; }
    int resumeCount() const { return resumeCount_; }

private:
    int resumeCount_ = 0;
};
