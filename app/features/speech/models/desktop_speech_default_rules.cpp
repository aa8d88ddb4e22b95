/*
 * Decides, from the values passed in, which speech model suits a device and its languages and
 * whether the application may set it. desktopSpeechTargetFor resolves the meeting language to a
 * table code and picks a target; desktopSpeechEligibilityFor then weighs that target against the
 * stored choice. The order of the checks matters, since the first one that matches decides. None
 * of these functions writes settings.
 */
#include "desktop_speech_default_rules.h"

#include "l10n/language_tables.h"
#include "l10n/speech_language_codes.h"

#include <QSet>

namespace desktop_speech_rules {

namespace {

// Holds bare language codes, so it must be asked with a resolved code: "de" is found, "de-DE" is
// not.
const QSet<QString> &nemotronLanguages() {
    static const QSet<QString> set{"en", "ar", "nl", "fr", "de", "hi", "it", "ja", "ko", "pt", "ru", "es", "tr", "uk", "vi"};
    return set;
}

// Codes listed here pass even when isNemotronLanguageSupported rejects them; after that, just the
// part before the hyphen is used.
const QSet<QString> &acceptedRegionalCodes() {
    static const QSet<QString> set{"ar-AR", "bg-BG", "cs-CZ", "da-DK", "de-DE", "en-GB", "en-US", "es-ES",
                                   "es-US", "et-EE", "fi-FI", "fr-CA", "fr-FR", "hi-IN", "hr-HR", "hu-HU",
                                   "it-IT", "ja-JP", "ko-KR", "nb-NO", "nl-NL", "pl-PL", "pt-BR", "pt-PT",
                                   "ro-RO", "ru-RU", "sk-SK", "sv-SE", "tr-TR", "uk-UA", "vi-VN", "zh-CN"};
    return set;
}

}  // namespace

QString engineProviderId(DesktopSpeechTarget target) {
    switch (target) {
    case DesktopSpeechTarget::NemotronEnglish:
        return QStringLiteral("nemotron");
    case DesktopSpeechTarget::NemotronMultilingual:
        return QStringLiteral("nemotron_multilingual");
    // WhisperLarge and None both end here, so a caller has to rule out None before it stores the
    // id.
    default:
        return QStringLiteral("whisper");
    }
}

// Tries the normalised code against the table first and returns the table's own spelling. Failing
// that, a supported or accepted code is cut to its language part: "pt-BR" becomes "pt", which
// counts only if the table lists "pt". An unset or unknown language gives nothing.
std::optional<QString> resolvedMeetingLanguage(const std::optional<QString> &meetingLanguage) {
    if (!meetingLanguage) return std::nullopt;
    const QString code = speech_language_codes::nemotronLanguageCode(*meetingLanguage);
    const auto &table = language_tables::sessionLanguages();
    for (const LanguageEntry &entry : table)
        if (speech_language_codes::nemotronLanguageCode(entry.code) == code) return entry.code;
    if (!speech_language_codes::isNemotronLanguageSupported(code) && !acceptedRegionalCodes().contains(code))
        return std::nullopt;
    const QString language = code.section(QLatin1Char('-'), 0, 0);
    for (const LanguageEntry &entry : table)
        if (entry.code == language) return language;
    return std::nullopt;
}

DesktopSpeechTarget desktopSpeechTargetFor(const QString &appLanguage, bool gpuSeen, const PlatformInputs &platform,
                                           const std::optional<QString> &meetingLanguage) {
    // Macs without Apple silicon stop here, whatever their languages.
    if (!platform.desktop || (platform.macOS && !platform.appleSilicon)) return DesktopSpeechTarget::None;
    const std::optional<QString> language = resolvedMeetingLanguage(meetingLanguage);
    if (!language) return DesktopSpeechTarget::None;
    // Asked before the Nemotron rule, so a language recommended for the large model ends as
    // WhisperLarge or None and does not fall through to Nemotron. A Mac needs no GPU sighting;
    // other desktops do.
    if (speech_language_codes::isWhisperLargeRecommendedForLanguage(*language)) {
        return platform.whisperLargePromotable && (platform.macOS || gpuSeen) ? DesktopSpeechTarget::WhisperLarge
                                                                               : DesktopSpeechTarget::None;
    }
    if (nemotronLanguages().contains(*language) && platform.macOS && platform.nemotronSupported &&
        platform.macOSMajorVersion >= 15) {
        // The English model needs both languages to be English: a German interface with an English
        // meeting gets the multilingual one.
        return appLanguage == QLatin1String("en") && *language == QLatin1String("en")
                   ? DesktopSpeechTarget::NemotronEnglish
                   : DesktopSpeechTarget::NemotronMultilingual;
    }
    return DesktopSpeechTarget::None;
}

DesktopSpeechEligibility desktopSpeechEligibilityFor(bool deviceEligible, bool macOS, bool hasMeetingLanguage,
                                                     const SpeechDefaultSelectionSnapshot &selection,
                                                     DesktopSpeechTarget target) {
    using E = DesktopSpeechEligibility;
    // An unreadable provider might be a choice of the user, so it is treated as one and left
    // alone.
    if (selection.providerReadFailed) return E::ExplicitProvider;
    if (!deviceEligible) return E::IneligibleDevice;
    if (!hasMeetingLanguage) return E::NoLanguage;
    if (target == DesktopSpeechTarget::None) return E::IneligibleDevice;
    const std::optional<QString> &modelType = macOS ? selection.macOsModelText : selection.windowsModelText;
    // Without the managed flag, a stored provider or engine counts as the user's own choice. So
    // does a stored model size, except the small one on macOS.
    if (!selection.managed) {
        if (selection.selectedProvider || selection.speechEngineText) return E::ExplicitProvider;
        if (modelType && (!macOS || *modelType != QLatin1String("MacOsModelType.small"))) return E::ExplicitWhisperSize;
    }
    const QString provider = selection.selectedProvider.value_or(QString());
    switch (target) {
    case DesktopSpeechTarget::NemotronEnglish:
        return selection.selectedProvider && provider == QLatin1String("nemotron") ? E::AlreadyOnTarget : E::Managed;
    case DesktopSpeechTarget::NemotronMultilingual:
        return selection.selectedProvider && provider == QLatin1String("nemotron_multilingual") ? E::AlreadyOnTarget
                                                                                                : E::Managed;
    // A missing provider or engine counts as Whisper here. AlreadyOnTarget then depends on the
    // stored size alone, and Managed means that a switch is still due.
    case DesktopSpeechTarget::WhisperLarge: {
        if (selection.selectedProvider && provider != QLatin1String("whisper")) return E::Managed;
        if (selection.speechEngineText && *selection.speechEngineText != QLatin1String("SpeechEngineType.whisper"))
            return E::Managed;
        const QString large = macOS ? QStringLiteral("MacOsModelType.large") : QStringLiteral("WindowsModelType.large");
        return modelType && *modelType == large ? E::AlreadyOnTarget : E::Managed;
    }
    case DesktopSpeechTarget::None:
        break;
    }
    return E::IneligibleDevice;
}

// An unresolved meeting language compares unequal to "en", so it triggers the guard just as a
// foreign one does.
bool useManagedEnglishWhisperGuard(bool managed, const std::optional<QString> &meetingLanguage, const QString &providerId) {
    return managed && providerId == QLatin1String("nemotron") &&
           resolvedMeetingLanguage(meetingLanguage) != std::optional<QString>(QStringLiteral("en"));
}

// The arguments are not interchangeable: b is the fresh reading, and if its provider could not be
// read the answer is false, because sameness cannot be shown.
bool sameChoice(const SpeechDefaultSelectionSnapshot &a, const SpeechDefaultSelectionSnapshot &b) {
    if (b.providerReadFailed) return false;
    return a.selectedProvider == b.selectedProvider && a.speechEngineText == b.speechEngineText &&
           a.macOsModelText == b.macOsModelText && a.windowsModelText == b.windowsModelText && a.managed == b.managed;
}

}  // namespace desktop_speech_rules
