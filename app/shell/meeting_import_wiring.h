#pragma once

#include <QPointer>

class CloudSyncController;
class CustomSessionTypeController;
class DeviceInfoService;
class ImportRunCoordinator;
class SessionHistoryController;

// The services the meeting import reaches, as start-up built them (a missing one reads as absent:
// no database, sync off, no device id, no custom type).
struct MeetingImportServices {
    QPointer<ImportRunCoordinator> coordinator;
    QPointer<SessionHistoryController> store;
    QPointer<CloudSyncController> cloudSync;
    QPointer<DeviceInfoService> device;
    QPointer<CustomSessionTypeController> sessionTypes;
};

// The meeting import's reach into the App: its entry over the import gate, the session store's
// database and mutation queue, the regional cloud database, the device id, the cloud admission,
// the default session type and the tools' hosts; the import sheets QML creates use it.
void installMeetingImport(const MeetingImportServices &services);
