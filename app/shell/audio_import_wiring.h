#pragma once

#include "features/import/audio_import_service.h"
#include "features/import/import_run_coordinator.h"

#include <QPointer>

#include <memory>

class AiProcessingController;
class CloudSyncController;
class DashboardController;
class DeviceInfoService;
class EmbeddingService;
class STTProviderManager;
class SessionController;
class SessionHistoryController;
class TopicController;
class UserRepository;
class WhisperEngine;

// The services a media import reaches, as start-up built them (a missing one fails or skips the
// step that needs it, as the import reports).
struct AudioImportServices {
    QPointer<AiProcessingController> aiProcessing;
    QPointer<CloudSyncController> cloudSync;
    QPointer<DeviceInfoService> device;
    QPointer<TopicController> topics;
    QPointer<SessionHistoryController> store;
    QPointer<SessionController> session;
    QPointer<WhisperEngine> whisper;
    QPointer<STTProviderManager> speechProviders;
};

// The media import's reach into the App: the signed-in account, the AI readiness gate, the session
// store, the cloud upload of a local row, the file's transcription and the live session
// controller's finalization.
std::shared_ptr<AudioImportService::Neighbours> audioImportNeighbours(const AudioImportServices &services);

// What the Sessions screen's top bars and the import dialogs read.
struct SessionsTopBarServices {
    QPointer<SessionHistoryController> store;
    QPointer<SessionController> session;
    QPointer<UserRepository> users;
    QPointer<DashboardController> dashboard;
    QPointer<ImportRunCoordinator> importRuns;
    QPointer<AudioImportService> imports;
};

// The App's environments of the Sessions screen's top bars and of the transcript import dialog.
void installSessionsTopBarEnvironments(const SessionsTopBarServices &services);

// The import run coordinator's reach into the App: the device self-test and `session`, which it
// gives way to, the session list it reloads after a run, the embedding model it unloads first and
// the toasts.
std::shared_ptr<ImportRunCoordinator::Neighbours> importRunNeighbours(SessionHistoryController *store, EmbeddingService *embeddings,
                                                                     SessionController *session);
