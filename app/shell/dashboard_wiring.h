#pragma once

#include "shell/dashboard_controller.h"

// The dashboard's view of the signed-in account: the user id, the user document users/{uid} and the
// languages stored in it (through the user repository, in the account's regional database), the
// paused session's row in the session history store, the package version and the remote release
// notes.
std::shared_ptr<DashboardController::Sources> dashboardSources();

// The meeting language stored for `uid` in its user document ("preferredMeetingLanguage"; "en" when
// there is none). A failed read throws.
QCoro::Task<QString> storedMeetingLanguage(QString uid);

// The signed-in user's meeting language for the cloud speech-to-text clients: the user document's
// "preferredMeetingLanguage", "en" when there is none or it cannot be read, and "en" with a warning
// when nobody is signed in.
QCoro::Task<QString> signedInUserMeetingLanguage();

// Lets the picker visibility store ask the registered dashboard for its current meeting type and language.
void connectPickerDefaultsToDashboard();
