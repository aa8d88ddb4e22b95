#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <qcoro/qcorotask.h>

// What a team topic's screen hands the session details it opens: taking the shown session out of
// that topic. The screen makes one (QML hands it on to the details' host); its answer is true once
// the session has left the topic, and the details then close.
class SessionTeamTopicRemoval : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the screen of the team topic")
public:
    using QObject::QObject;
    // The returned task must not need this object: the removal may go while it runs.
    virtual QCoro::Task<bool> removeShownSession() = 0;
};
