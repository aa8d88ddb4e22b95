/*
 * Holds the settings forms, the default values and the validation rules of the providers as plain
 * functions over JSON maps. The form functions build their rows through one helper, and the
 * default functions return new maps with the same starting values. The validators accept a map
 * with any content, so they test a value's type before its range. The reading helpers at the end
 * turn a loosely typed map into usable values and fall back to a default where a validator would
 * refuse.
 */
#include "features/speech/cloud/stt_provider_catalog.h"

#include <algorithm>
#include <cmath>

namespace stt_catalog {
namespace {

using json = nlohmann::ordered_json;

// A row without a starting value gets a JSON null, as the API key rows do; a row without a fixed
// choice gets no options.
ConfigField field(const char *key, const char *label, const QString &description, ConfigFieldType type,
                  bool required, json defaultValue = nullptr, std::optional<QStringList> options = std::nullopt) {
    return ConfigField{QString::fromUtf8(key), QString::fromUtf8(label), description, type, required,
                       std::move(defaultValue), std::move(options)};
}

// Guards the at() calls that follow it, since at() throws for a missing key and for a map that is
// not an object.
bool hasKey(const ProviderConfig &config, const char *key) { return config.is_object() && config.contains(key); }

// Looks at the stored JSON type, not the value: 120 passes, while 120.0 is held as a float and
// fails.
bool isWholeNumber(const json &value) { return value.is_number_integer(); }

bool validApiKey(const ProviderConfig &config) {
    const auto text = textOf(config, "apiKey");
    return text && !text->isEmpty();
}

// A missing limit passes, but one that is present must be a whole number above zero, so null and 0
// are both refused.
bool validMaxDuration(const ProviderConfig &config) {
    if (!hasKey(config, "maxDuration")) return true;
    const json &v = config.at("maxDuration");
    return isWholeNumber(v) && v.get<double>() > 0;
}

// The type test has to come first, because get_ref throws when the value is not a string. The
// comparison is case-sensitive: "Base" does not match "base".
bool stringIn(const json &value, std::initializer_list<const char *> allowed) {
    if (!value.is_string()) return false;
    const auto &s = value.get_ref<const std::string &>();
    return std::any_of(allowed.begin(), allowed.end(), [&](const char *a) { return s == a; });
}

}  // namespace

// The manager keeps no provider instance for these ids. An id not listed here takes the path that
// creates a client and reads an API key.
bool isLocalId(const QString &id) {
    return id == kWhisper || id == kParakeet || id == kNemotron || id == kNemotronMultilingual;
}

// The JSON library reads such a brace list as an object only while each element is a pair that
// starts with a string; a lone item would turn the whole into an array.
ProviderConfig whisperDefaults() { return {{"model", "base"}, {"vadEnabled", true}, {"vadThreshold", 0.4}}; }
ProviderConfig nemotronMultilingualDefaults() { return {{"autoDetectLanguage", false}}; }
ProviderConfig deepgramDefaults() { return {{"model", "nova-3"}, {"language", "multi"}, {"maxDuration", 120}}; }
ProviderConfig openAiDefaults() {
    return {{"model", "gpt-live-transcribe"}, {"transcriptionDelay", "default"}, {"vadEnabled", true},
            {"vadThreshold", 0.5}, {"maxDuration", 120}, {"languageMode", "auto"}};
}
// The model and diarize have no row in xaiFields, so the form alone does not change them.
ProviderConfig xaiDefaults() { return {{"model", "grok-voice-transcribe-2.0"}, {"diarize", false}, {"maxDuration", 120}}; }

// The starting values repeat whisperDefaults and the model options repeat the list in
// validWhisper; a change to one needs the same change in the other.
std::vector<ConfigField> whisperFields() {
    return {
        field("model", "Model Size", QStringLiteral("Larger models are more accurate but slower"),
              ConfigFieldType::dropdown, true, "base", QStringList{"tiny", "base", "small", "medium", "large"}),
        field("vadEnabled", "Voice Activity Detection", QStringLiteral("Skip silence automatically during transcription"),
              ConfigFieldType::toggle, false, true),
        field("vadThreshold", "VAD Sensitivity",
              QStringLiteral("Slide toward \"High sensitivity\" to capture quiet voices or toward \"High filtering\" to "
                             "reduce background noise."),
              ConfigFieldType::slider, false, 0.4),
    };
}

std::vector<ConfigField> nemotronMultilingualFields() {
    return {field("autoDetectLanguage", "Auto-detect language",
                  QStringLiteral("On auto-detects the spoken language (quality can be lower); off uses your meeting "
                                 "language from settings."),
                  ConfigFieldType::toggle, false, false)};
}

std::vector<ConfigField> deepgramFields() {
    return {
        field("apiKey", "API Key", QStringLiteral("Your Deepgram API key"), ConfigFieldType::password, true),
        field("model", "Model", QStringLiteral("Transcription model to use"), ConfigFieldType::dropdown, true, "nova-3",
              QStringList{"nova-3", "nova-2"}),
        field("language", "Language", QStringLiteral("Primary language for transcription"), ConfigFieldType::dropdown,
              true, "multi", deepgramLanguageCodes()),
        field("maxDuration", "Max Session Duration (minutes)",
              QStringLiteral("Automatically disconnect after this duration to prevent runaway costs"),
              ConfigFieldType::number, true, 120),
    };
}

// The starting values repeat openAiDefaults, key by key.
std::vector<ConfigField> openAiFields() {
    return {
        field("apiKey", "API Key", QStringLiteral("Your OpenAI API key"), ConfigFieldType::password, true),
        field("model", "Transcription Model", QStringLiteral("Model for audio transcription (input_audio_transcription)"),
              ConfigFieldType::dropdown, true, "gpt-live-transcribe",
              QStringList{"gpt-live-transcribe", "gpt-4o-transcribe", "gpt-realtime-whisper", "gpt-4o-mini-transcribe",
                          "whisper-1"}),
        field("transcriptionDelay", "Transcription Delay",
              QStringLiteral("Latency/accuracy tradeoff for gpt-live-transcribe and gpt-realtime-whisper only"),
              ConfigFieldType::dropdown, false, "default",
              QStringList{"default", "minimal", "low", "medium", "high", "xhigh"}),
        field("vadEnabled", "Voice Activity Detection", QStringLiteral("Enable server-side voice activity detection"),
              ConfigFieldType::toggle, false, true),
        field("vadThreshold", "VAD Sensitivity", QStringLiteral("Voice activity detection sensitivity (0.1-1.0)"),
              ConfigFieldType::slider, false, 0.5),
        field("maxDuration", "Max Session Duration (minutes)", QStringLiteral("Automatically disconnect after this duration"),
              ConfigFieldType::number, true, 120),
        field("languageMode", "Language Detection", QStringLiteral("Auto-detect or match your meeting language"),
              ConfigFieldType::dropdown, false, "auto", QStringList{"auto", "meeting_language"}),
    };
}

std::vector<ConfigField> xaiFields() {
    return {
        field("apiKey", "API Key", QStringLiteral("Your xAI API key"), ConfigFieldType::password, true),
        field("maxDuration", "Max Session Duration (minutes)", QStringLiteral("Automatically disconnect after this duration"),
              ConfigFieldType::number, true, 120),
    };
}

// Built once on the first call; the reference stays valid for callers that keep it.
const QStringList &deepgramLanguageCodes() {
    static const QStringList codes{
        "multi", "ar", "be", "bg", "bn",    "bs",    "ca", "cs", "da", "de",     "de-CH", "el", "en", "es",
        "es-419", "et", "fa", "fi", "fr",   "fr-CA", "gu", "he", "hi", "hr",     "hu",    "hy", "id", "it",
        "ja",    "kn", "ko", "lt", "lv",    "mk",    "mr", "ms", "ne", "nl",     "nl-BE", "no", "pa", "pl",
        "pt",    "pt-BR", "pt-PT", "ro", "ru", "sk", "sl", "sr", "sv", "ta", "te", "tl", "th", "tr",
        "uk",    "ur", "vi", "zh", "zh-HK", "zh-TW"};
    return codes;
}

// The model is required here, so a partial map such as one with only vadEnabled fails. The manager
// lays the change over the defaults and held values before it asks.
bool validWhisper(const ProviderConfig &config) {
    if (!hasKey(config, "model") || !stringIn(config.at("model"), {"tiny", "base", "small", "medium", "large"}))
        return false;
    if (hasKey(config, "vadEnabled") && !config.at("vadEnabled").is_boolean()) return false;
    if (hasKey(config, "vadThreshold") && !config.at("vadThreshold").is_null()) {
        // A number held as text counts too: "0.5" passes, 0.3 and "abc" fail. Null is treated as
        // unset.
        const auto v = numberOf(config.at("vadThreshold"), true);
        if (!v || *v < 0.4 || *v > 0.8) return false;
    }
    return true;
}

bool validNemotronMultilingual(const ProviderConfig &config) {
    return !hasKey(config, "autoDetectLanguage") || config.at("autoDetectLanguage").is_boolean();
}

bool validDeepgram(const ProviderConfig &config) {
    if (!validApiKey(config)) return false;
    // Accepts more models than the form offers: a configuration that names "nova", "enhanced" or
    // "base" stays valid.
    if (hasKey(config, "model") && !stringIn(config.at("model"), {"nova-3", "nova-2", "nova", "enhanced", "base"}))
        return false;
    return validMaxDuration(config);
}

bool validOpenAi(const ProviderConfig &config) {
    if (!validApiKey(config) || !validMaxDuration(config)) return false;
    if (hasKey(config, "vadThreshold") && !config.at("vadThreshold").is_null()) {
        // Text is not accepted here, unlike for Whisper: 0.5 passes and "0.5" fails.
        const auto v = numberOf(config.at("vadThreshold"), false);
        if (!v || *v < 0.1 || *v > 1.0) return false;
    }
    if (hasKey(config, "languageMode") && !stringIn(config.at("languageMode"), {"auto", "meeting_language"})) return false;
    return true;
}

bool validXai(const ProviderConfig &config) {
    if (!validApiKey(config)) return false;
    if (hasKey(config, "model") &&
        !stringIn(config.at("model"), {"grok-voice-transcribe-2.0", "grok-voice-transcribe-1.0"}))
        return false;
    return validMaxDuration(config);
}

// The merge is shallow: a nested value is replaced whole, and a null in the upper map overwrites.
// {"a":1,"b":2} under {"b":null} gives {"a":1,"b":null}. A lower map that is not an object counts
// as empty, and such an upper map changes nothing.
ProviderConfig overlay(ProviderConfig base, const ProviderConfig &over) {
    if (!base.is_object()) base = ProviderConfig::object();
    if (over.is_object())
        for (auto it = over.begin(); it != over.end(); ++it) base[it.key()] = it.value();
    return base;
}

// A missing key and a null look the same to the caller. The number 120 becomes "120" and false
// becomes "false".
std::optional<QString> textOf(const ProviderConfig &config, const char *key) {
    if (!hasKey(config, key)) return std::nullopt;
    const json &v = config.at(key);
    if (v.is_null()) return std::nullopt;
    if (v.is_string()) return QString::fromStdString(v.get<std::string>());
    return QString::fromStdString(v.dump());
}

std::optional<double> numberOf(const json &value, bool allowText) {
    if (value.is_number()) return value.get<double>();
    if (allowText && value.is_string()) {
        bool ok = false;
        const double d = QString::fromStdString(value.get<std::string>()).trimmed().toDouble(&ok);
        if (ok && std::isfinite(d)) return d;
    }
    return std::nullopt;
}

// Stored settings are loaded without validation, so this has to cope with values validWhisper
// refuses: 0.95 gives 0.8, " 0.5 " gives 0.5, and true or null gives 0.4.
double configuredVadThreshold(const ProviderConfig &config) {
    double t = 0.4;
    if (hasKey(config, "vadThreshold")) t = numberOf(config.at("vadThreshold"), true).value_or(0.4);
    return std::clamp(t, 0.4, 0.8);
}

// Only a real boolean false switches detection off; the text "false" or a null leaves it on.
bool configuredVadEnabled(const ProviderConfig &config) {
    if (!hasKey(config, "vadEnabled")) return true;
    const json &v = config.at("vadEnabled");
    return v.is_boolean() ? v.get<bool>() : true;
}

}  // namespace stt_catalog
