#pragma once

#include "shell/dashboard_controller.h"

#include <QPointer>

#include <memory>

class DesktopSpeechDefaultService;
class PromptTranslationController;
class SessionController;
class SessionHistoryController;
class SharedTopicController;
class TopicController;
class UserRepository;

// The App's services the dashboard reads. The desktop speech default exists only where the
// platform has it; the prompt translations are built after the dashboard and named once they are.
// One absent or gone reads as the service's absence.
struct DashboardServices {
    QPointer<UserRepository> users;
    QPointer<SessionHistoryController> history;
    QPointer<SessionController> session;
    QPointer<TopicController> topics;
    QPointer<SharedTopicController> teamTopics;
    QPointer<DesktopSpeechDefaultService> speechDefault;
    QPointer<PromptTranslationController> translations;
};

// The dashboard's view of the signed-in account: the user id, the user document users/{uid} and the
// languages stored in it (through the user repository, in the account's regional database), the
// paused session's row in the session history store, the package version and the remote release
// notes.
std::shared_ptr<DashboardController::Sources> dashboardSources(std::shared_ptr<const DashboardServices> services);

// The meeting language stored for `uid` in its user document of the cloud app's default database
// ("preferredMeetingLanguage"; "en" when there is none). A failed read throws.
QCoro::Task<QString> storedMeetingLanguage(QString uid);

// The signed-in user's meeting language for the cloud speech-to-text clients: the one `users`
// keeps, else the user document's "preferredMeetingLanguage", "en" when there is none or it cannot
// be read, and "en" with a warning when nobody is signed in.
QCoro::Task<QString> signedInUserMeetingLanguage(QPointer<UserRepository> users);
// The same over the registered user repository.
QCoro::Task<QString> signedInUserMeetingLanguage();

// Lets the picker visibility store ask `dashboard` for its current meeting type and language.
void connectPickerDefaultsToDashboard(DashboardController *dashboard);
