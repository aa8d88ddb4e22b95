#pragma once

#include "features/sessions/merge_sessions_flow.h"
#include "features/sessions/session_merger.h"

#include <QPointer>

#include <memory>

class AiProcessingController;
class CloudSyncController;
class DashboardController;
class MailerSendService;
class MeetingMinutesService;
class MeetingSummaryService;
class PickerVisibilityService;
class SessionContextController;
class SessionHistoryController;
class SessionTracker;
class SharedTopicController;
class SpeakerIdentificationService;
class TopicController;

// The services a merge reaches, as start-up built them (one that is missing is skipped or fails the
// step that needs it, as the merge reports).
struct SessionMergerServices {
    QPointer<AiProcessingController> aiProcessing;
    QPointer<SessionHistoryController> store;
    QPointer<SessionContextController> savedContexts;
    QPointer<CloudSyncController> cloudSync;
    QPointer<TopicController> topics;
    QPointer<MailerSendService> mailer;
    QPointer<SpeakerIdentificationService> speakerNaming;
    QPointer<MeetingSummaryService> summaries;
    QPointer<MeetingMinutesService> minutes;
    QPointer<SessionTracker> tracker;
};

// The session merger's sources in the App: the history store's database and full session
// reads, the saved contexts, the cloud database, upload permissions, the audio join and the meeting
// AI services.
std::shared_ptr<SessionMergeSources> makeSessionMergeSources(const SessionMergerServices &services);

// What the merge screen reads besides a merger's services: the dashboard's session types, the
// picker visibility and the team's topics (none: no team topics to follow).
struct MergeScreenServices {
    SessionMergerServices merger;
    QPointer<DashboardController> dashboard;
    QPointer<PickerVisibilityService> pickerVisibility;
    QPointer<SharedTopicController> teamTopics;
};

// The merge screens' sources: the loaded session list, the dashboard's session types, the saved
// contexts, a merger over the same services and the toasts; `teamTopicGates` refuse team topics
// for sessions kept only on this device (none refuse nothing).
std::shared_ptr<MergeSessionsSources> makeMergeSessionsSources(const MergeScreenServices &services,
                                                               std::shared_ptr<topics::TeamTopicMergeGates> teamTopicGates = nullptr);
