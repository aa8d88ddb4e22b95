#pragma once

#include "controllers/dashboard_controller.h"

// The dashboard's view of the signed-in account, read through the cloud app: the user id, the
// user document users/{uid} of the default database, the languages stored in it, the package
// version and the remote release notes.
DashboardController::Environment dashboardEnvironment();

// The meeting language stored for `uid` in its user document ("preferredMeetingLanguage"; "en" when
// there is none). A failed read throws.
QCoro::Task<QString> storedMeetingLanguage(QString uid);

// Lets the picker visibility store ask the registered dashboard for its current meeting type and language.
void connectPickerDefaultsToDashboard();
