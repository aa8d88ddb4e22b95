#pragma once

// A scripted live session controller for the live session services' tests: flags and the row id
// set by hand, changes announced by the test, and every request the services make recorded.
#include "features/live_session/live_session_port.h"

#include <QObject>

#include <vector>

namespace rozi::test {

class ScriptedLiveSessionSignals : public QObject {
    Q_OBJECT
signals:
    void stateChanged();
    void transcriptChanged();
    void bindingChanged();
};

class ScriptedLiveSession final : public LiveSessionPort {
public:
    bool active = false;
    bool paused = false;
    std::optional<qint64> rowId;
    // What pauseSessionForInactivity answers; it sets `paused` when true.
    bool pauseSucceeds = true;
    std::vector<bool> pauseRequests;  // triggeredAutomatically of each
    std::vector<QString> resumed;
    std::vector<QString> stopped;
    QString userContext;  // what userContextBlock answers
    QString calendar;     // what calendarBlock answers
    ScriptedLiveSessionSignals signals_;

    bool isSessionActiveFlag() const override { return active; }
    bool isSessionPausedFlag() const override { return paused; }
    std::optional<qint64> currentSessionRowId() const override { return rowId; }
    QCoro::Task<bool> pauseSessionForInactivity(bool automatic) override {
        pauseRequests.push_back(automatic);
        if (pauseSucceeds) setState(active, true);
        co_return pauseSucceeds;
    }
    QCoro::Task<void> resumeSession(QString id) override {
        resumed.push_back(id);
        co_return;
    }
    QCoro::Task<void> stopSession(QString reason) override {
        stopped.push_back(reason);
        co_return;
    }
    QString userContextBlock() const override { return userContext; }
    QString calendarBlock() const override { return calendar; }
    QMetaObject::Connection watchSessionState(QObject *context, Changed changed) override {
        return QObject::connect(&signals_, &ScriptedLiveSessionSignals::stateChanged, context, std::move(changed));
    }
    QMetaObject::Connection watchTranscript(QObject *context, Changed changed) override {
        return QObject::connect(&signals_, &ScriptedLiveSessionSignals::transcriptChanged, context, std::move(changed));
    }
    QMetaObject::Connection watchTranscriptBinding(QObject *context, Changed changed) override {
        return QObject::connect(&signals_, &ScriptedLiveSessionSignals::bindingChanged, context, std::move(changed));
    }

    void setState(bool isActive, bool isPaused) {
        active = isActive;
        paused = isPaused;
        emit signals_.stateChanged();
    }
    void speak() { emit signals_.transcriptChanged(); }
};

}  // namespace rozi::test
