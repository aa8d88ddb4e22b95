/*
 * Maps enumerations to the text they are stored under and back again. A constexpr table per
 * enumeration holds value and text pairs, and two generic functions search a table: enumText goes
 * from value to text, enumFromText from text to value. The texts rather than the numeric values
 * are what gets stored, so enumerators can be reordered, but changing a text makes settings saved
 * under the old one unreadable.
 */
#pragma once

#include <QString>

#include <array>
#include <optional>
#include <string_view>
#include <utility>

// Enumerations kept in the settings store, each with the one table of its stored text
// (read both ways).

enum class TranscriptSpeed { Slower, Normal, Faster };
enum class MacOsModelType { Small, Regular, Large };
enum class WindowsModelType { Small, Regular, Large };
enum class SpeechEngineType { Whisper, Parakeet, Nemotron };
enum class DesktopLayoutMode { Balanced, ChatFocus, ChatOnly };
enum class AudioWarningKind { InputStopped, VeryLowInput };
enum class DesktopSpeechTarget { None, NemotronEnglish, NemotronMultilingual, WhisperLarge };
enum class DesktopSpeechDownloadReason { Disk, Network, Verify, ManagerBusy, Unknown };
// The user's AI processing choice (owned by the AI processing controller).
enum class AiProcessingMode { Off, Cloud, Local, Pcc };
enum class SuggestionDisplayMode { Auto, RoziWindow };

// One row of a table, not the whole table: the arrays below hold several of these. Both lookups
// deduce E from it, so pairing a table with a value of another enumeration does not compile.
template <typename E>
using EnumTextTable = std::pair<E, std::string_view>;

// The stored text includes the type name, so a bare "slower" does not match. The row count is
// written out by hand: raising it without adding a row leaves a zero-filled row, and enumFromText
// would then turn empty text into Slower.
inline constexpr std::array<EnumTextTable<TranscriptSpeed>, 3> kTranscriptSpeedText{{
    {TranscriptSpeed::Slower, "TranscriptSpeed.slower"},
    {TranscriptSpeed::Normal, "TranscriptSpeed.normal"},
    {TranscriptSpeed::Faster, "TranscriptSpeed.faster"},
}};

inline constexpr std::array<EnumTextTable<MacOsModelType>, 3> kMacOsModelTypeText{{
    {MacOsModelType::Small, "MacOsModelType.small"},
    {MacOsModelType::Regular, "MacOsModelType.regular"},
    {MacOsModelType::Large, "MacOsModelType.large"},
}};

// Differs from the macOS table only in the prefix, which keeps the two apart:
// "MacOsModelType.small" yields nothing when read with this table.
inline constexpr std::array<EnumTextTable<WindowsModelType>, 3> kWindowsModelTypeText{{
    {WindowsModelType::Small, "WindowsModelType.small"},
    {WindowsModelType::Regular, "WindowsModelType.regular"},
    {WindowsModelType::Large, "WindowsModelType.large"},
}};

inline constexpr std::array<EnumTextTable<SpeechEngineType>, 3> kSpeechEngineTypeText{{
    {SpeechEngineType::Whisper, "SpeechEngineType.whisper"},
    {SpeechEngineType::Parakeet, "SpeechEngineType.parakeet"},
    {SpeechEngineType::Nemotron, "SpeechEngineType.nemotron"},
}};

// Stored as the bare value name.
inline constexpr std::array<EnumTextTable<DesktopLayoutMode>, 3> kDesktopLayoutModeText{{
    {DesktopLayoutMode::Balanced, "balanced"},
    {DesktopLayoutMode::ChatFocus, "chatFocus"},
    {DesktopLayoutMode::ChatOnly, "chatOnly"},
}};

inline constexpr std::array<EnumTextTable<AudioWarningKind>, 2> kAudioWarningKindText{{
    {AudioWarningKind::InputStopped, "inputStopped"},
    {AudioWarningKind::VeryLowInput, "veryLowInput"},
}};

// The wire names, also used in telemetry. None is never stored; its word is listed so the name is
// known, and reading skips it.
inline constexpr std::array<EnumTextTable<DesktopSpeechTarget>, 4> kDesktopSpeechTargetText{{
    {DesktopSpeechTarget::None, "none"},
    {DesktopSpeechTarget::NemotronEnglish, "nemotron_english"},
    {DesktopSpeechTarget::NemotronMultilingual, "nemotron_multilingual"},
    {DesktopSpeechTarget::WhisperLarge, "whisper_large"},
}};

// Unknown is an ordinary row matched by the word "unknown". Unrecognised text does not become
// Unknown; enumFromText returns nullopt for it, and the caller has to choose the fallback.
inline constexpr std::array<EnumTextTable<DesktopSpeechDownloadReason>, 5> kDesktopSpeechDownloadReasonText{{
    {DesktopSpeechDownloadReason::Disk, "disk"},
    {DesktopSpeechDownloadReason::Network, "network"},
    {DesktopSpeechDownloadReason::Verify, "verify"},
    {DesktopSpeechDownloadReason::ManagerBusy, "manager_busy"},
    {DesktopSpeechDownloadReason::Unknown, "unknown"},
}};

inline constexpr std::array<EnumTextTable<AiProcessingMode>, 4> kAiProcessingModeText{{
    {AiProcessingMode::Off, "off"},
    {AiProcessingMode::Cloud, "cloud"},
    {AiProcessingMode::Local, "local"},
    {AiProcessingMode::Pcc, "pcc"},
}};

inline constexpr std::array<EnumTextTable<SuggestionDisplayMode>, 2> kSuggestionDisplayModeText{{
    {SuggestionDisplayMode::Auto, "auto"},
    {SuggestionDisplayMode::RoziWindow, "roziWindow"},
}};

// The stored text of `value` in `table`.
template <typename E, std::size_t N>
QString enumText(const std::array<EnumTextTable<E>, N> &table, E value) {
    // A linear search that returns the first matching row, so ChatFocus in kDesktopLayoutModeText
    // gives "chatFocus". The length is passed along because a string_view does not promise a
    // terminating zero.
    for (const auto &[v, text] : table)
        if (v == value) return QString::fromLatin1(text.data(), qsizetype(text.size()));
    // A value without a row, such as an enumerator added without extending its table, gives a null
    // QString and no error.
    return {};
}

// The value whose stored text equals `text` exactly (case-sensitive), if any.
template <typename E, std::size_t N>
std::optional<E> enumFromText(const std::array<EnumTextTable<E>, N> &table, const QString &text) {
    for (const auto &[v, stored] : table)
        if (text == QLatin1String(stored.data(), qsizetype(stored.size()))) return v;
    // Old, misspelt or differently cased text ends here: "ChatFocus" does not match the stored
    // "chatFocus".
    return std::nullopt;
}
