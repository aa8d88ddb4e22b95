// Free-space checks of speech models and the pure rules of the managed default engine: the target
// for a device and its languages, whether the user's stored choice may still be managed, and the
// English-only guard.
#include "features/speech/models/desktop_speech_default_rules.h"
#include "core/files/storage_checker.h"

#include <QDir>

#include <algorithm>


#include <gtest/gtest.h>

namespace {

// 64 bits wide, because a product such as 10'000 * kMB is about 10.5 billion bytes and would
// overflow a 32-bit int.
constexpr qint64 kMB = 1024 * 1024;

// Replaces the process-wide free-space query for one scope and gives the same answer for any path;
// nullopt plays a query that fails. The destructor sets an empty function and does not bring back
// an earlier override, so two of these must not be nested.
struct FreeSpaceOverride {
    explicit FreeSpaceOverride(std::optional<qint64> bytes) {
        StorageChecker::setFreeSpaceQueryForTesting([bytes](const QString &) { return bytes; });
    }
    ~FreeSpaceOverride() { StorageChecker::setFreeSpaceQueryForTesting({}); }
};

struct StorageCase {
    const char *name;
    const char *model;
    std::optional<qint64> freeBytes;
    bool onDisk;
    StorageCheckResult expected;
    bool low;
    bool proceed;
    const char *warning;
};

TEST(StorageChecker, ComparesFreeSpaceWithTheModelsNeed) {
    // Low storage is a warning apart from permission to proceed: a margin of 1400 - 950 = 450 MB
    // is low, one of 500 MB is not, and exactly 950 MB still proceeds. One byte under 950 MB
    // rounds down to 949, hence "need 1MB more". A failed query reports -1 and proceeds with a
    // warning. The large model needs 50 MB instead of 950 once it is on disk, and an unknown name
    // is taken to need 350.
    const StorageCase cases[] = {
        {"large_enough_but_low", "ggml-large-v3-turbo-q8_0.bin", 1400 * kMB, false, {true, 1400, 950, false}, true, true, ""},
        {"large_with_headroom", "ggml-large-v3-turbo-q8_0.bin", 1450 * kMB, false, {true, 1450, 950, false}, false, true, ""},
        {"exactly_required", "ggml-large-v3-turbo-q8_0.bin", 950 * kMB, false, {true, 950, 950, false}, true, true, ""},
        {"one_mb_short", "ggml-large-v3-turbo-q8_0.bin", 950 * kMB - 1, false, {false, 949, 950, false}, false, false,
         "Low storage: need 1MB more space"},
        {"no_answer", "ggml-large-v3-turbo-q8_0.bin", std::nullopt, false, {true, -1, 950, true}, false, true,
         "Unable to verify available storage. Proceeding..."},
        {"already_on_disk", "ggml-large-v3-turbo-q8_0.bin", 60 * kMB, true, {true, 60, 50, false}, true, true, ""},
        {"unknown_model", "some-other-model", 349 * kMB, false, {false, 349, 350, false}, false, false,
         "Low storage: need 1MB more space"},
        {"nemotron_by_wire_name", "nemotron_multilingual", 10'000 * kMB, false, {true, 10'000, 850, false}, false, true, ""},
    };
    for (const StorageCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Lives for one pass, so the query is reset before the next row sets its own figure.
        FreeSpaceOverride space(c.freeBytes);
        const StorageCheckResult r = StorageChecker::checkAvailableSpace(c.model, QDir::tempPath(), c.onDisk);
        EXPECT_EQ(r, c.expected);
        EXPECT_EQ(r.isLowStorage(), c.low);
        EXPECT_EQ(r.shouldProceed(), c.proceed);
        EXPECT_EQ(r.warningMessage(), QString::fromUtf8(c.warning));
    }
}

TEST(StorageChecker, MeasuresTheRealVolumeOfAFolderNotCreatedYet) {
    const QString missing = QDir::temp().filePath("rozi-storage-check/not/yet/made");
    const std::optional<qint64> before = StorageChecker::systemFreeBytes(missing);
    ASSERT_TRUE(before.has_value());  // measured on the nearest existing parent
    const StorageCheckResult r = StorageChecker::checkAvailableSpace("ggml-base-q8_0.bin", missing);
    const std::optional<qint64> after = StorageChecker::systemFreeBytes(missing);
    ASSERT_TRUE(after.has_value());
    EXPECT_FALSE(r.checkFailed);
    // Other programs write to the same disk meanwhile: the check's figure lies between the two readings.
    EXPECT_GE(r.availableMB, int(std::min(*before, *after) / kMB));
    EXPECT_LE(r.availableMB, int(std::max(*before, *after) / kMB));
    EXPECT_EQ(r.requiredMB, 150);
}

using desktop_speech_rules::PlatformInputs;

// The version also decides the fifth input, so appleSilicon(14) differs from the default in two
// places: the number 14 and a false where 15 gives true.
PlatformInputs appleSilicon(int macOS = 15) { return {true, true, true, macOS, macOS >= 15, true}; }

struct TargetCase {
    const char *meeting;
    const char *app;
    PlatformInputs platform;
    DesktopSpeechTarget expected;
};

TEST(DesktopSpeechRules, ChoosesTheTargetForTheDeviceAndLanguages) {
    const PlatformInputs intel{true, true, false, 15, false, false};
    // English for both meeting and App picks the English model, while an English meeting in a
    // French App gets the multilingual one. Polish and zh-HK go to Whisper on Apple silicon and
    // Polish gets nothing on Intel.
    const TargetCase cases[] = {
        {"de", "en", appleSilicon(), DesktopSpeechTarget::NemotronMultilingual},
        {"en", "en", appleSilicon(), DesktopSpeechTarget::NemotronEnglish},
        {"en", "fr", appleSilicon(), DesktopSpeechTarget::NemotronMultilingual},
        {"en_GB", "en", appleSilicon(), DesktopSpeechTarget::NemotronEnglish},
        {"pl", "en", appleSilicon(), DesktopSpeechTarget::WhisperLarge},
        {"zh-HK", "en", appleSilicon(), DesktopSpeechTarget::WhisperLarge},
        {"pl", "en", intel, DesktopSpeechTarget::None},
        {"de", "en", appleSilicon(14), DesktopSpeechTarget::None},  // no fall back to Whisper
        {"auto", "en", appleSilicon(), DesktopSpeechTarget::None},
        {"bg", "en", appleSilicon(), DesktopSpeechTarget::None},
    };
    for (const TargetCase &c : cases) {
        SCOPED_TRACE(std::string(c.meeting) + "/" + c.app);
        // The rule takes the App's language first and the meeting's last, the reverse of the rows
        // above.
        EXPECT_EQ(desktop_speech_rules::desktopSpeechTargetFor(c.app, false, c.platform, QString(c.meeting)), c.expected);
    }
    // Without a meeting language there is no target; the App's English is not used in its place.
    EXPECT_EQ(desktop_speech_rules::desktopSpeechTargetFor("en", false, appleSilicon(), std::nullopt), DesktopSpeechTarget::None);

    // The region is dropped from en-US, en_GB, pt-PT and es-US, with either separator, but zh-HK
    // keeps its region. "bg" and "auto" resolve to nothing, in line with their None rows above.
    const std::pair<const char *, std::optional<QString>> resolved[] = {
        {"en-US", "en"}, {"en_GB", "en"}, {"pt-PT", "pt"}, {"es-US", "es"}, {"zh-HK", "zh-HK"}, {"no", "no"},
        {"bg", std::nullopt}, {"auto", std::nullopt},
    };
    for (const auto &[in, out] : resolved) EXPECT_EQ(desktop_speech_rules::resolvedMeetingLanguage(QString(in)), out) << in;
}

struct EligibilityCase {
    const char *name;
    SpeechDefaultSelectionSnapshot selection;
    DesktopSpeechTarget target;
    bool deviceEligible;
    bool hasLanguage;
    DesktopSpeechEligibility expected;
};

// The three optional texts go in the order provider, engine, model size, and nullopt means that
// nothing was stored. Mind the order: they share a type, so swapped arguments would still compile.
SpeechDefaultSelectionSnapshot selection(std::optional<QString> provider, std::optional<QString> engine,
                                         std::optional<QString> size, bool managed, bool unreadable = false) {
    SpeechDefaultSelectionSnapshot s;
    s.selectedProvider = std::move(provider);
    s.speechEngineText = std::move(engine);
    s.macOsModelText = std::move(size);
    s.managed = managed;
    s.providerReadFailed = unreadable;
    return s;
}

TEST(DesktopSpeechRules, ManagesOnlyAChoiceTheUserHasNotMade) {
    using E = DesktopSpeechEligibility;
    using T = DesktopSpeechTarget;
    // The managed flag decides how a stored provider is read: "deepgram" is the user's choice
    // without it and replaceable with it. An unreadable provider counts as explicit even when
    // managed, so a failed read does not overwrite a choice. A stored small size still passes as
    // the default, a regular one does not. In the last row the size is already large, but the
    // provider is still Nemotron, so the target is not yet reached.
    const EligibilityCase cases[] = {
        {"unreadable_provider", selection(std::nullopt, std::nullopt, std::nullopt, true, true), T::WhisperLarge, true, true, E::ExplicitProvider},
        {"intel", selection(std::nullopt, std::nullopt, std::nullopt, false), T::WhisperLarge, false, true, E::IneligibleDevice},
        {"no_language", selection(std::nullopt, std::nullopt, std::nullopt, false), T::WhisperLarge, true, false, E::NoLanguage},
        {"no_target", selection(std::nullopt, std::nullopt, std::nullopt, false), T::None, true, true, E::IneligibleDevice},
        {"fresh_install", selection(std::nullopt, std::nullopt, std::nullopt, false), T::WhisperLarge, true, true, E::Managed},
        {"small_is_the_default", selection(std::nullopt, std::nullopt, "MacOsModelType.small", false), T::NemotronEnglish, true, true, E::Managed},
        {"regular_was_chosen", selection(std::nullopt, std::nullopt, "MacOsModelType.regular", false), T::NemotronEnglish, true, true, E::ExplicitWhisperSize},
        {"provider_was_chosen", selection("deepgram", std::nullopt, std::nullopt, false), T::WhisperLarge, true, true, E::ExplicitProvider},
        {"managed_cloud_replaced", selection("deepgram", std::nullopt, std::nullopt, true), T::WhisperLarge, true, true, E::Managed},
        {"managed_on_nemotron", selection("nemotron", "SpeechEngineType.nemotron", std::nullopt, true), T::NemotronEnglish, true, true, E::AlreadyOnTarget},
        {"managed_large_whisper", selection(std::nullopt, std::nullopt, "MacOsModelType.large", true), T::WhisperLarge, true, true, E::AlreadyOnTarget},
        {"managed_nemotron_to_whisper", selection("nemotron", "SpeechEngineType.nemotron", "MacOsModelType.large", true), T::WhisperLarge, true, true, E::Managed},
    };
    for (const EligibilityCase &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(desktop_speech_rules::desktopSpeechEligibilityFor(c.deviceEligible, true, c.hasLanguage, c.selection, c.target),
                  c.expected);
    }
}

TEST(DesktopSpeechRules, EnglishGuardAndSameChoice) {
    // The guard needs all three: a managed choice, the English-only engine, and a language that is
    // not English or not known. "en-US" counts as English, and the multilingual engine needs no
    // guard even for German.
    EXPECT_TRUE(desktop_speech_rules::useManagedEnglishWhisperGuard(true, QString("de"), "nemotron"));
    EXPECT_TRUE(desktop_speech_rules::useManagedEnglishWhisperGuard(true, std::nullopt, "nemotron"));
    EXPECT_FALSE(desktop_speech_rules::useManagedEnglishWhisperGuard(true, QString("en-US"), "nemotron"));
    EXPECT_FALSE(desktop_speech_rules::useManagedEnglishWhisperGuard(false, QString("de"), "nemotron"));
    EXPECT_FALSE(desktop_speech_rules::useManagedEnglishWhisperGuard(true, QString("de"), "nemotron_multilingual"));

    auto a = selection("whisper", std::nullopt, "MacOsModelType.small", false);
    auto b = a;
    // Changed first and checked alone, so that the later mismatch is known to come from the model
    // size.
    b.declinedTargets = {DesktopSpeechTarget::WhisperLarge};
    b.gpuSeen = true;
    EXPECT_TRUE(desktop_speech_rules::sameChoice(a, b));  // declines and GPU sightings are not the choice
    b.macOsModelText = "MacOsModelType.large";
    EXPECT_FALSE(desktop_speech_rules::sameChoice(a, b));
    auto unreadable = a;
    // Every stored text is equal here, yet a failed read must not pass for the same choice,
    // because the real provider is unknown.
    unreadable.providerReadFailed = true;
    EXPECT_FALSE(desktop_speech_rules::sameChoice(a, unreadable));
}

}  // namespace
