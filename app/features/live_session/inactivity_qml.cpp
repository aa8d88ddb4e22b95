#include "inactivity_qml.h"

#include "features/live_session/inactivity_monitor.h"
#include "features/live_session/live_session_view_sources.h"

#include <QJSEngine>

InactivityBannerState::InactivityBannerState(QObject *parent) : QObject(parent) {
    connect(&LiveSessionViewSources::app(), &LiveSessionViewSources::changed, this, &InactivityBannerState::rebind);
    rebind();
}

void InactivityBannerState::rebind() {
    InactivityMonitor *monitor = LiveSessionViewSources::app().inactivityMonitor();
    if (monitor == monitor_ && (monitor || bindings_.isEmpty())) return;
    for (const auto &c : std::as_const(bindings_)) disconnect(c);
    bindings_.clear();
    monitor_ = monitor;
    if (monitor_) {
        bindings_ << connect(monitor_, &InactivityMonitor::isWarningVisibleChanged, this, &InactivityBannerState::changed);
        bindings_ << connect(monitor_, &InactivityMonitor::remainingSecondsChanged, this, &InactivityBannerState::changed);
        bindings_ << connect(monitor_, &QObject::destroyed, this, &InactivityBannerState::changed);
    }
    emit changed();
}

bool InactivityBannerState::shown() const { return monitor_ && monitor_->isWarningVisible(); }

int InactivityBannerState::remainingSeconds() const { return monitor_ ? monitor_->remainingSeconds() : 0; }

QString InactivityBannerState::timeText() const { return InactivityUiCoordinator::formatRemainingTime(remainingSeconds()); }

void InactivityBannerState::stillHere() {
    if (monitor_) monitor_->userConfirmedPresent();
}

void InactivityBannerState::pauseNow() {
    if (monitor_) monitor_->userRequestedPauseNow();
}

InactivityDialogHost *InactivityDialogHostForeign::create(QQmlEngine *, QJSEngine *) {
    InactivityDialogHost *host = InactivityDialogHost::app().get();
    QJSEngine::setObjectOwnership(host, QJSEngine::CppOwnership);
    return host;
}
