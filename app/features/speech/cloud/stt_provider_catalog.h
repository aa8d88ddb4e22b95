#pragma once

// The fixed description of every provider: ids, names, settings form fields, defaults and the
// validation rules of their configuration maps.
#include "features/speech/cloud/stt_types.h"

#include <QStringList>

#include <optional>
#include <vector>

namespace stt_catalog {

inline const QString kWhisper = QStringLiteral("whisper");
inline const QString kParakeet = QStringLiteral("parakeet");
inline const QString kNemotron = QStringLiteral("nemotron");
inline const QString kNemotronMultilingual = QStringLiteral("nemotron_multilingual");
inline const QString kDeepgram = QStringLiteral("deepgram");
inline const QString kOpenAi = QStringLiteral("openai");
inline const QString kXai = QStringLiteral("xai");

bool isLocalId(const QString &id);

ProviderConfig whisperDefaults();
ProviderConfig nemotronMultilingualDefaults();
ProviderConfig deepgramDefaults();
ProviderConfig openAiDefaults();
ProviderConfig xaiDefaults();

std::vector<ConfigField> whisperFields();
std::vector<ConfigField> nemotronMultilingualFields();
std::vector<ConfigField> deepgramFields();
std::vector<ConfigField> openAiFields();
std::vector<ConfigField> xaiFields();

const QStringList &deepgramLanguageCodes();

bool validWhisper(const ProviderConfig &config);
bool validNemotronMultilingual(const ProviderConfig &config);
bool validDeepgram(const ProviderConfig &config);
bool validOpenAi(const ProviderConfig &config);
bool validXai(const ProviderConfig &config);

// `base` with every key of `overlay` set over it (new keys appended in their order).
ProviderConfig overlay(ProviderConfig base, const ProviderConfig &overlay);

// The text form of a configuration value: a string as is, null as none, other values as JSON.
std::optional<QString> textOf(const ProviderConfig &config, const char *key);
// A number (or, when `allowText`, a text that reads as one); none otherwise.
std::optional<double> numberOf(const nlohmann::ordered_json &value, bool allowText);
// Whisper's voice-activity threshold: a number as is, a text read as a number, 0.4 otherwise;
// clamped to 0.4..0.8.
double configuredVadThreshold(const ProviderConfig &config);
bool configuredVadEnabled(const ProviderConfig &config);

}  // namespace stt_catalog
