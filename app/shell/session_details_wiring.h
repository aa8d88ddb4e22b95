#pragma once

// The details overlay's sources over the App's services (session_details_wiring.cpp).
#include <QPointer>

class ActiveSessionController;
class AiProcessingController;
class CustomSessionTypeController;
class DashboardController;
class HighlightController;
class PickerVisibilityService;
class QObject;
class RealtimeSyncService;
class SessionContextController;
class SessionController;
class SessionDetailsSources;
class SessionHistoryController;

// The services the sources follow, as the shell holds them when it makes the sources: AppShell::bind
// makes new sources whenever one of them comes or goes. A service the App has not registered is null.
struct SessionDetailsServices {
    QPointer<ActiveSessionController> active;
    QPointer<SessionController> live;
    QPointer<RealtimeSyncService> follower;
    QPointer<SessionHistoryController> store;
    QPointer<HighlightController> highlights;
    QPointer<AiProcessingController> ai;
    QPointer<SessionContextController> contexts;
    QPointer<CustomSessionTypeController> types;
    QPointer<DashboardController> dashboard;
    QPointer<PickerVisibilityService> pickers;
};

namespace session_details_wiring {

// The App's sources over `services`; the caller owns them (through `parent` when given).
SessionDetailsSources *createSources(SessionDetailsServices services, QObject *parent = nullptr);

}  // namespace session_details_wiring
