#pragma once

// Start-up wiring of the desktop speech downloads and the managed default speech engine: what they
// read of the session controller, the signed-in account and the selected speech provider.

#include "features/speech/models/desktop_speech_default_service.h"
#include "features/speech/models/desktop_speech_downloads.h"
#include "features/speech/models/model_upgrade_prompt_service.h"
#include "features/speech/models/nemotron_encoder_upgrade_service.h"
#include "features/speech/models/nemotron_model_repair_service.h"

#include <QPointer>

#include <functional>
#include <memory>

class AppStateController;
class HostStreamingEngine;
class SessionController;
class STTProviderManager;
class UserRepository;
class WhisperEngine;

// The session controller's active, initialising and resuming flags.
std::unique_ptr<SpeechSessionFlags> sessionSpeechFlags(SessionController *session);
// The cloud app's signed-in user, the meeting language of its user document and the interface
// language of the user repository.
std::unique_ptr<SpeechDefaultAccount> signedInSpeechAccount(UserRepository *users);
// The provider manager's selected speech provider (its keychain entry is written by whoever
// commits a choice).
std::unique_ptr<SpeechProviderSelection> providerManagerSelection(STTProviderManager *manager);
// Records a speech health event ("model_download", "speech_default_evaluated",
// "speech_default_switched", "nemotron_model_repair") with the session-health telemetry; an
// unknown kind is dropped with a debug line.
std::function<void(const QString &kind, const QVariantMap &data)> speechHealthRecorder();
// Reports every account change of the cloud app's authentication to the default service.
void forwardAuthChanges(DesktopSpeechDefaultService *service);
// The upgrade prompt service shown through the App's prompt view ("modelUpgrade": "download",
// "never", or closed without an answer).
// The settings dialog's speech and AI category (the dialog's fourth).
inline constexpr int kSpeechAndAiSettingsCategory = 3;
// What the upgrade prompt reads that start-up makes after it, where the platform has them: the
// managed default and its downloads, named here once made. One not named yet, or gone, reads as
// absent (the stored provider choice is then Whisper).
struct ModelUpgradeLaterServices {
    QPointer<DesktopSpeechDefaultService> speechDefault;
    QPointer<DesktopSpeechDownloads> downloads;
};
// The upgrade prompt's neighbours: the App's Whisper engine and Nemotron engines (each none where
// the platform has none), the managed default and its downloads in `later`, the modal prompt, the
// health record and the settings dialog. A null `later` is refused (std::invalid_argument).
std::unique_ptr<ModelUpgradePromptService::Surroundings> modelUpgradePromptSurroundings(WhisperEngine *whisper,
                                                                                        HostStreamingEngine *nemotron,
                                                                                        HostStreamingEngine *multilingual,
                                                                                        std::shared_ptr<const ModelUpgradeLaterServices> later);
// The answer of the prompt view as the service takes it.
std::optional<ModelPromptResult> modelPromptResultOf(const QString &answer);
// The progress toast of the managed default's downloads, owned by the service.
void presentManagedSpeechDownloads(DesktopSpeechDefaultService *service, SpeechSessionFlags *session);
// The encoder upgrade acts on macOS and follows the session controller.
std::shared_ptr<NemotronEncoderUpgradeService::Surroundings> nemotronEncoderUpgradeSurroundings(SessionController *session);
// The Nemotron model repair over the downloads service (and its controllers; none without one), the
// provider manager's selected provider, the session controller, the app's life cycle and the
// signed-in account.
std::unique_ptr<NemotronModelRepairService> createNemotronModelRepairService(DesktopSpeechDownloads *downloads,
                                                                             STTProviderManager *providers,
                                                                             SessionController *session,
                                                                             AppStateController *appState);
