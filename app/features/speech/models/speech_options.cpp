/*
 * Turns what the machine can run and the provider list into the cards of the speech picker, picks
 * the one to recommend, and reads the voice detection part of the Whisper configuration.
 * SpeechPlatformGates::fromPlatform() gathers the facts about the machine; buildSpeechOptions()
 * and recommendedSpeechOption() then work from that value. An option with an optionId runs on the
 * device and takes its texts and scores from the tables here, while one without is a cloud service
 * known by its provider id. No state is kept between calls, so a caller must rebuild the list when
 * the current provider changes.
 */
#include "speech_options.h"

#include "features/speech/models/desktop_speech_default_rules.h"
#include "core/config/platform_init.h"
#include "core/files/storage_checker.h"
#include "runtime/json_variant.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <stdexcept>

// The id is the key by which the settings page finds an option again, so it has to be unique
// within a list. The prefix keeps cloud ids apart from the on-device names: provider "deepgram"
// becomes "cloud:deepgram".
QString SpeechOption::id() const {
    return optionId ? speech_options::optionName(*optionId) : QStringLiteral("cloud:") + providerId;
}

QString SpeechOption::title() const {
    if (!optionId) return cloudName;
    switch (*optionId) {
    case SpeechOptionId::NemotronEnglish: return QStringLiteral("Nemotron English");
    case SpeechOptionId::NemotronMultilingual: return QStringLiteral("Nemotron Multilingual");
    // The enumerator and the shown name differ here: WhisperSmall is shown as "Whisper Base" and
    // WhisperRegular as "Whisper Small". Go by the enumerator when following a choice through the
    // code, not by the title.
    case SpeechOptionId::WhisperSmall: return QStringLiteral("Whisper Base");
    case SpeechOptionId::WhisperRegular: return QStringLiteral("Whisper Small");
    case SpeechOptionId::WhisperLarge: return QStringLiteral("Whisper Large v3 Turbo");
    case SpeechOptionId::Parakeet: return QStringLiteral("Parakeet");
    }
    return {};
}

QString SpeechOption::languageChip() const {
    if (!optionId) return {};
    switch (*optionId) {
    case SpeechOptionId::NemotronEnglish:
    case SpeechOptionId::Parakeet: return QStringLiteral("English only");
    case SpeechOptionId::NemotronMultilingual: return QStringLiteral("Many languages");
    case SpeechOptionId::WhisperSmall: return QStringLiteral("English");
    case SpeechOptionId::WhisperRegular: return QStringLiteral("Common languages");
    case SpeechOptionId::WhisperLarge: return QStringLiteral("Most languages");
    }
    return {};
}

QString SpeechOption::description() const {
    if (!optionId) return {};
    switch (*optionId) {
    case SpeechOptionId::NemotronEnglish:
        return QStringLiteral("Captions appear as people speak. The best pick when your meetings are in English.");
    case SpeechOptionId::NemotronMultilingual: return QStringLiteral("Captions appear as people speak, in many languages.");
    case SpeechOptionId::WhisperSmall:
        return QStringLiteral("Smallest and lightest. Fine for English; other languages come out rough.");
    case SpeechOptionId::WhisperRegular: return QStringLiteral("A step up from Base. Handles widely spoken languages well.");
    case SpeechOptionId::WhisperLarge:
        return QStringLiteral("The most accurate Whisper, with the widest language support. Slower to show text and "
                              "needs a powerful computer.");
    // Parakeet has no text of its own; buildSpeechOptions() copies the provider's description into
    // archivedNote for it.
    case SpeechOptionId::Parakeet: return {};
    }
    return {};
}

std::optional<int> SpeechOption::accuracy() const {
    if (!optionId) return std::nullopt;
    // Indexed by the enumerator's position, so the entries must follow the order of
    // SpeechOptionId, and a new enumerator needs an entry here and in speed(), or the index runs
    // past the array. WhisperSmall is at position 2 and scores 2; WhisperLarge is at position 4
    // and scores 5.
    static const int scores[] = {5, 4, 2, 3, 5, 4};
    return scores[int(*optionId)];
}

std::optional<int> SpeechOption::speed() const {
    if (!optionId) return std::nullopt;
    // Same order as in accuracy(). WhisperLarge, at position 4, gets 2 here against 5 there.
    static const int scores[] = {5, 5, 4, 3, 2, 5};
    return scores[int(*optionId)];
}

SpeechPlatformGates SpeechPlatformGates::fromPlatform(const QString &languageCode) {
    SpeechPlatformGates g;
    g.platform = PlatformInit::isMacOS() ? SpeechPlatform::MacOS : SpeechPlatform::Other;
    g.isAppleSilicon = PlatformInit::isAppleSilicon();
    g.macOsMajorVersion = PlatformInit::macOSMajorVersion();
    g.nemotronSupported = PlatformInit::isNemotronSupported();
    g.parakeetSupported = PlatformInit::isParakeetSupported();
    g.whisperLargePromotable = PlatformInit::isWhisperLargePromotable();
    // An empty code counts as English, so the rules that choose a target have a language to work
    // with.
    g.languageCode = languageCode.isEmpty() ? QStringLiteral("en") : languageCode;
    return g;
}

namespace speech_options {

// These names reach the settings page through SpeechOption::id(), and TranscriptionSettingsModel
// compares the Whisper ones as literal strings in choose() and selectedId(). Renaming one here
// means changing it there too.
QString optionName(SpeechOptionId id) {
    switch (id) {
    case SpeechOptionId::NemotronEnglish: return QStringLiteral("nemotronEnglish");
    case SpeechOptionId::NemotronMultilingual: return QStringLiteral("nemotronMultilingual");
    case SpeechOptionId::WhisperSmall: return QStringLiteral("whisperSmall");
    case SpeechOptionId::WhisperRegular: return QStringLiteral("whisperRegular");
    case SpeechOptionId::WhisperLarge: return QStringLiteral("whisperLarge");
    case SpeechOptionId::Parakeet: return QStringLiteral("parakeet");
    }
    return {};
}

// Only these three ids map to a desktop target. The others give no value, so a caller that
// dereferences the result must pass one of the three.
std::optional<DesktopSpeechTarget> desktopTarget(SpeechOptionId id) {
    switch (id) {
    case SpeechOptionId::NemotronEnglish: return DesktopSpeechTarget::NemotronEnglish;
    case SpeechOptionId::NemotronMultilingual: return DesktopSpeechTarget::NemotronMultilingual;
    case SpeechOptionId::WhisperLarge: return DesktopSpeechTarget::WhisperLarge;
    default: return std::nullopt;
    }
}

// The order matters: buildSpeechOptions() adds the cloud cards in the order of this list. The two
// closing flags of each entry are cloud and archived.
std::vector<SpeechProviderInfo> availableProviders() {
    std::vector<SpeechProviderInfo> out{
        {QStringLiteral("whisper"), QStringLiteral("Local Speech Recognition (Whisper)"), QString(), false, false}};
    if (PlatformInit::isNemotronSupported()) {
        out.push_back({QStringLiteral("nemotron"), QStringLiteral("Local Speech Recognition (Nemotron English Only)"), {}, false, false});
        out.push_back({QStringLiteral("nemotron_multilingual"),
                       QStringLiteral("Local Speech Recognition (Nemotron Multilingual)"), {}, false, false});
    }
    out.push_back({QStringLiteral("deepgram"), QStringLiteral("Deepgram"), {}, true, false});
    out.push_back({QStringLiteral("openai"), QStringLiteral("OpenAI"), {}, true, false});
    out.push_back({QStringLiteral("xai"), QStringLiteral("xAI Grok"), {}, true, false});
    return out;
}

// An archived provider stays in the list only while it is the current one, so a user who still
// runs it keeps seeing the choice. Once another provider is current, it drops out the next time
// the list is built.
std::vector<SpeechProviderInfo> selectableSttProviders(const std::vector<SpeechProviderInfo> &providers,
                                                       const QString &currentProviderId) {
    std::vector<SpeechProviderInfo> out;
    for (const auto &p : providers)
        if (!p.archived || p.id == currentProviderId) out.push_back(p);
    return out;
}

QString desktopSpeechModelName(DesktopSpeechTarget target, bool macOS) {
    switch (target) {
    case DesktopSpeechTarget::NemotronEnglish:
        return macOS ? QStringLiteral("nemotron_english") : QStringLiteral("sherpa-nemotron-en-1120ms-int8-v1");
    case DesktopSpeechTarget::NemotronMultilingual:
        return macOS ? QStringLiteral("nemotron_multilingual") : QStringLiteral("sherpa-nemotron-multilingual-1120ms-int8-v1");
    case DesktopSpeechTarget::WhisperLarge:
        return macOS ? QStringLiteral("ggml-large-v3-turbo-q8_0.bin") : QStringLiteral("ggml-large-v3-turbo-q5_0.bin");
    // None leaves the switch and reaches the throw below, as does a value outside the enumeration,
    // so no caller gets an empty model name.
    case DesktopSpeechTarget::None:
        break;
    }
    throw std::invalid_argument("target");
}

// Returns the checker's figure unchanged. The size on a card is smaller, because
// buildSpeechOptions() takes the safety margin off.
int desktopSpeechRequiredSpaceMB(DesktopSpeechTarget target, bool macOS) {
    return StorageChecker::requiredSpaceMBForTesting(desktopSpeechModelName(target, macOS), false);
}

// The cards come out in a fixed order: Nemotron, the Whisper sizes, Parakeet, then the cloud
// services. An on-device card needs both its provider in the selectable list and the matching
// platform gate, whereas a cloud card needs only its provider.
std::vector<SpeechOption> buildSpeechOptions(const SpeechPlatformGates &gates,
                                             const std::vector<SpeechProviderInfo> &providers,
                                             const QString &currentProviderId) {
    const std::vector<SpeechProviderInfo> selectable = selectableSttProviders(providers, currentProviderId);
    auto has = [&](const QString &id) {
        return std::any_of(selectable.begin(), selectable.end(), [&](const auto &p) { return p.id == id; });
    };
    std::vector<SpeechOption> out;
    // Adds an option that shows a download size. It dereferences desktopTarget() without a check,
    // so it may be called only for the Nemotron ids and WhisperLarge.
    auto downloadable = [&](SpeechOptionId id, const QString &provider) {
        // Streaming here means one of the Nemotron models on a machine that supports them. It
        // selects the macOS model name even when the platform is not MacOS, and it changes the
        // size calculation below.
        const bool streaming = gates.nemotronSupported && id != SpeechOptionId::WhisperLarge;
        const QString name =
            desktopSpeechModelName(*desktopTarget(id), gates.platform == SpeechPlatform::MacOS || streaming);
        SpeechOption option;
        option.optionId = id;
        option.providerId = provider;
        // The card shows the size of the download and not the free space to demand, so the margin
        // comes off again. If the checker returned 1500 and the margin were 500, Whisper Large
        // would show 1000 and a streaming model 900.
        option.downloadSizeMB = StorageChecker::requiredSpaceMBForTesting(name, false) -
                                StorageChecker::kSafetyMarginMB - (streaming ? 100 : 0);
        out.push_back(option);
    };
    if (gates.nemotronSupported) {
        if (has(QStringLiteral("nemotron"))) downloadable(SpeechOptionId::NemotronEnglish, QStringLiteral("nemotron"));
        if (has(QStringLiteral("nemotron_multilingual")))
            downloadable(SpeechOptionId::NemotronMultilingual, QStringLiteral("nemotron_multilingual"));
    }
    if (has(QStringLiteral("whisper")) && gates.isDesktop()) {
        // Base and Small carry no download size, so their last member stays empty.
        out.push_back({SpeechOptionId::WhisperSmall, QStringLiteral("whisper"), {}, {}, std::nullopt});
        out.push_back({SpeechOptionId::WhisperRegular, QStringLiteral("whisper"), {}, {}, std::nullopt});
        downloadable(SpeechOptionId::WhisperLarge, QStringLiteral("whisper"));
    }
    // Parakeet is offered only to someone who already uses it: the gate must allow it, it must be
    // the current provider, and the provider list must contain it.
    if (gates.parakeetSupported && currentProviderId == QLatin1String("parakeet") && has(QStringLiteral("parakeet"))) {
        SpeechOption parakeet;
        parakeet.optionId = SpeechOptionId::Parakeet;
        parakeet.providerId = QStringLiteral("parakeet");
        for (const auto &p : selectable)
            if (p.id == QLatin1String("parakeet")) parakeet.archivedNote = p.description;
        out.push_back(parakeet);
    }
    for (const auto &p : selectable) {
        if (!p.cloud) continue;
        SpeechOption cloud;
        // optionId stays empty, which is what marks the option as a cloud service for id(),
        // title() and the scores.
        cloud.providerId = p.id;
        cloud.cloudName = p.displayName;
        out.push_back(cloud);
    }
    return out;
}

// Gives at most one recommendation, and none when the meeting language cannot be resolved. The
// shared desktop rules decide first; the size fallbacks at the end apply only on a Mac for which
// those rules name no target.
std::optional<SpeechOptionId> recommendedSpeechOption(const SpeechPlatformGates &gates,
                                                      const std::optional<QString> &meetingLanguage,
                                                      std::optional<bool> hasDedicatedGpu) {
    const std::optional<QString> language = desktop_speech_rules::resolvedMeetingLanguage(meetingLanguage);
    if (!language) return std::nullopt;
    // On Windows an unknown GPU state yields no recommendation at all. On a Mac the unknown state
    // is passed on as false instead.
    if (gates.platform == SpeechPlatform::Windows && !hasDedicatedGpu) return std::nullopt;
    if (!gates.isDesktop()) return std::nullopt;
    desktop_speech_rules::PlatformInputs inputs{true, gates.platform == SpeechPlatform::MacOS, gates.isAppleSilicon,
                                                gates.macOsMajorVersion, gates.nemotronSupported,
                                                gates.whisperLargePromotable};
    switch (desktop_speech_rules::desktopSpeechTargetFor(gates.languageCode, hasDedicatedGpu.value_or(false), inputs,
                                                         language)) {
    case DesktopSpeechTarget::NemotronEnglish: return SpeechOptionId::NemotronEnglish;
    case DesktopSpeechTarget::NemotronMultilingual: return SpeechOptionId::NemotronMultilingual;
    case DesktopSpeechTarget::WhisperLarge: return SpeechOptionId::WhisperLarge;
    case DesktopSpeechTarget::None: break;
    }
    // Fallback for Macs without a target: one without Apple silicon gets WhisperSmall, an Apple
    // silicon Mac on macOS 14 gets WhisperRegular, and one on macOS 15 gets no recommendation.
    if (gates.platform != SpeechPlatform::MacOS) return std::nullopt;
    if (!gates.isAppleSilicon) return SpeechOptionId::WhisperSmall;
    if (gates.macOsMajorVersion == 14) return SpeechOptionId::WhisperRegular;
    return std::nullopt;
}

double normalizeVadThreshold(double value) {
    // This has to come before the clamp, since std::clamp hands NaN back unchanged. Infinity also
    // becomes 0.4 here and not the upper limit 0.8.
    if (!std::isfinite(value)) value = 0.4;
    const double clamped = std::clamp(value, 0.4, 0.8);
    // The tiny addend lifts values that floating-point arithmetic left just under a half step:
    // 0.6499999999 becomes 0.6500000009 and rounds to 0.7. Going through text yields the double
    // nearest to the one-decimal number, so equal settings compare equal.
    return QString::number(clamped + 1e-9, 'f', 1).toDouble();
}

// Does not fail on bad text: it returns the defaults with error set. A wrong entry inside a proper
// object is not an error and simply leaves the default for that entry.
WhisperVadSetting parseWhisperVadConfig(const QByteArray &json) {
    WhisperVadSetting out;
    JsonVariant::ParseFailure failure;
    const QJsonDocument doc =
        JsonVariant::parseText<QJsonDocument>(json, JsonVariant::kMaxParseDepth, &failure).value_or(QJsonDocument());
    if (!doc.isObject()) {
        // The order of the tests picks the most telling reason: excessive depth first, then the
        // parser's own message, and last the case of valid JSON that is not an object, such as a
        // list.
        out.error = failure.tooDeep              ? QStringLiteral("nested too deeply")
                    : !failure.message.empty() ? QString::fromStdString(failure.message)
                                               : QStringLiteral("not an object");
        return out;
    }
    const QJsonObject config = doc.object();
    // Only a real JSON boolean counts. The text "false" is ignored and leaves detection on.
    if (config.value(QStringLiteral("vadEnabled")).isBool()) out.enabled = config.value(QStringLiteral("vadEnabled")).toBool();
    const QJsonValue t = config.value(QStringLiteral("vadThreshold"));
    double threshold = 0.4;
    if (t.isDouble()) {
        threshold = t.toDouble();
    } else if (t.isString()) {
        bool ok = false;
        // A threshold stored as text is accepted too: " 0.62 " is trimmed, parsed as 0.62 and
        // normalised to 0.6. Text that is not a number gives 0.4.
        const double parsed = t.toString().trimmed().toDouble(&ok);
        threshold = ok ? parsed : 0.4;
    }
    out.threshold = normalizeVadThreshold(threshold);
    return out;
}

}  // namespace speech_options
