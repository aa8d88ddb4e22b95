#pragma once

#include "core/config/settings.h"
#include "core/config/settings_enums.h"

#include <QString>

#include <optional>

// What the managed default engine service decided about a user's speech choice.
enum class DesktopSpeechEligibility { Managed, ExplicitProvider, ExplicitWhisperSize, AlreadyOnTarget, IneligibleDevice, NoLanguage };

inline constexpr std::array<EnumTextTable<DesktopSpeechEligibility>, 6> kDesktopSpeechEligibilityText{{
    {DesktopSpeechEligibility::Managed, "managed"},
    {DesktopSpeechEligibility::ExplicitProvider, "explicit_provider"},
    {DesktopSpeechEligibility::ExplicitWhisperSize, "explicit_whisper_size"},
    {DesktopSpeechEligibility::AlreadyOnTarget, "already_on_target"},
    {DesktopSpeechEligibility::IneligibleDevice, "ineligible_device"},
    {DesktopSpeechEligibility::NoLanguage, "no_language"},
}};

// The pure rules of the managed default speech engine: which model fits the device and the
// languages, and whether the application may still make the choice for the user.
namespace desktop_speech_rules {

struct PlatformInputs {
    bool desktop = false;
    bool macOS = false;
    bool appleSilicon = false;
    int macOSMajorVersion = 0;
    bool nemotronSupported = false;
    bool whisperLargePromotable = false;
};

// The provider id a switch to `target` stores: "nemotron", "nemotron_multilingual" or "whisper".
QString engineProviderId(DesktopSpeechTarget target);

// The meeting-language table code a stored meeting language stands for, if any.
std::optional<QString> resolvedMeetingLanguage(const std::optional<QString> &meetingLanguage);

DesktopSpeechTarget desktopSpeechTargetFor(const QString &appLanguage, bool gpuSeen, const PlatformInputs &platform,
                                           const std::optional<QString> &meetingLanguage);

DesktopSpeechEligibility desktopSpeechEligibilityFor(bool deviceEligible, bool macOS, bool hasMeetingLanguage,
                                                     const SpeechDefaultSelectionSnapshot &selection,
                                                     DesktopSpeechTarget target);

// True when a managed choice sits on the English-only Nemotron model but the meeting is not English.
bool useManagedEnglishWhisperGuard(bool managed, const std::optional<QString> &meetingLanguage, const QString &providerId);

// Whether two readings of the stored choice are the same choice (declines and GPU sightings aside).
bool sameChoice(const SpeechDefaultSelectionSnapshot &a, const SpeechDefaultSelectionSnapshot &b);

}  // namespace desktop_speech_rules
