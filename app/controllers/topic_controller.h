#pragma once

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>
#include "runtime/user_data_resettable.h"

// startup placeholder: the topics, standing in until its own subsystem is built. It offers only
// what start-up and sign-out call, and the statistics refresh an uploaded session asks for (no topics
// are kept in this build, so there is nothing to recompute).
class TopicController : public QObject, public UserDataResettable {
    Q_OBJECT
public:
    explicit TopicController(QObject *parent = nullptr) : QObject(parent) { }
    QCoro::Task<void> resetUserData() override { co_return; }

    QCoro::Task<void> updateTopicStats(qint64 topicId, bool clearOverview) {
        Q_UNUSED(topicId);
        Q_UNUSED(clearOverview);
        co_return;
    }
    QCoro::Task<void> updateTopicStatsByFirestoreId(QString topicFirestoreId, bool clearOverview) {
        Q_UNUSED(topicFirestoreId);
        Q_UNUSED(clearOverview);
        co_return;
    }
};
