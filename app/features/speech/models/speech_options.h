#pragma once

#include "core/config/settings_enums.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

// The speech options the transcription settings offer on this machine and the one on-device option
// recommended for the meeting language.

enum class SpeechPlatform { MacOS, Windows, IOS, Android, Other };
enum class SpeechOptionId { NemotronEnglish, NemotronMultilingual, WhisperSmall, WhisperRegular, WhisperLarge, Parakeet };

struct SpeechPlatformGates {
    SpeechPlatform platform = SpeechPlatform::MacOS;
    bool isAppleSilicon = true;
    int macOsMajorVersion = 15;
    bool nemotronSupported = false;
    bool parakeetSupported = false;
    bool whisperLargePromotable = true;
    QString languageCode = QStringLiteral("en");

    bool isDesktop() const { return platform == SpeechPlatform::MacOS || platform == SpeechPlatform::Windows; }
    static SpeechPlatformGates fromPlatform(const QString &languageCode);
};

// One speech-to-text provider of the registry.
struct SpeechProviderInfo {
    QString id;
    QString displayName;
    QString description;
    bool cloud = false;
    bool archived = false;
};

struct SpeechOption {
    std::optional<SpeechOptionId> optionId;  // none: a cloud service
    QString providerId;
    QString cloudName;
    QString archivedNote;
    std::optional<int> downloadSizeMB;

    // "whisperLarge", … or "cloud:" + provider id.
    QString id() const;
    QString title() const;
    QString languageChip() const;
    QString description() const;
    std::optional<int> accuracy() const;
    std::optional<int> speed() const;
};

namespace speech_options {

QString optionName(SpeechOptionId id);
std::optional<DesktopSpeechTarget> desktopTarget(SpeechOptionId id);
// This build's providers: on-device Whisper and the three cloud services.
std::vector<SpeechProviderInfo> availableProviders();
std::vector<SpeechProviderInfo> selectableSttProviders(const std::vector<SpeechProviderInfo> &providers,
                                                       const QString &currentProviderId);
std::vector<SpeechOption> buildSpeechOptions(const SpeechPlatformGates &gates,
                                             const std::vector<SpeechProviderInfo> &providers,
                                             const QString &currentProviderId);
std::optional<SpeechOptionId> recommendedSpeechOption(const SpeechPlatformGates &gates,
                                                      const std::optional<QString> &meetingLanguage,
                                                      std::optional<bool> hasDedicatedGpu);
// The model whose size describes a desktop target; throws std::invalid_argument for none.
QString desktopSpeechModelName(DesktopSpeechTarget target, bool macOS);
int desktopSpeechRequiredSpaceMB(DesktopSpeechTarget target, bool macOS);

// The voice detection of the stored Whisper configuration (JSON text): missing or unusable entries
// take their defaults (on, 0.4); the threshold is normalised. `error` tells why the text was unusable.
struct WhisperVadSetting {
    bool enabled = true;
    double threshold = 0.4;
    std::optional<QString> error;
};
WhisperVadSetting parseWhisperVadConfig(const QByteArray &json);
// Clamped to 0.4–0.8 and rounded to one decimal.
double normalizeVadThreshold(double value);

}  // namespace speech_options
