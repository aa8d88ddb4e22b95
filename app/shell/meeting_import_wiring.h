#pragma once

class ImportRunCoordinator;

// The meeting import's reach into the App: its entry over the import gate, the session store's
// database and mutation queue, the regional cloud database, the device id, the cloud admission,
// the default session type and the tools' hosts; the import sheets QML creates use it.
void installMeetingImport(ImportRunCoordinator *coordinator);
