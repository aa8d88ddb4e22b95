/*
 * Stores each analytics report in memory in the order the calls arrive, so a test can drive the
 * session code and then read the two lists.
 */
#pragma once

// A recorder of the live session's analytics reports.
#include "features/live_session/session_controller_services.h"

#include <QStringList>

#include <vector>

namespace rozi::test {

class SessionAnalyticsTwin : public live_session::SessionAnalytics {
public:
    struct Started {
        QString id, sessionType, source;
        bool hasTopic = false, hasContext = false;
    };
    std::vector<Started> started;
    std::vector<QStringList> completed;  // id, duration bucket, completion class

    void sessionStarted(QString id, QString sessionType, QString source, bool hasTopic, bool hasContext) override {
        // The aggregate is filled by position, so this list must keep the field order of Started.
        started.push_back({id, sessionType, source, hasTopic, hasContext});
    }
    void sessionCompleted(QString id, QString durationBucket, QString completionClass) override {
        completed.push_back({id, durationBucket, completionClass});
    }
};

}  // namespace rozi::test
