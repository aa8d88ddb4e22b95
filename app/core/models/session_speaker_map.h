#pragma once

// The per-session speaker map: which name each numbered speaker label of a transcript stands for
// (label number = a turn's speakerId + 1, shown as "Speaker N"). Maps and their updates are
// immutable values; every change is a SpeakerMapUpdate that SessionSpeakerMap::apply turns into a
// new map. The stored form is the JSON object of toFirestoreMap (local column `speaker_map` as its
// compact text, cloud field `speakerMap` as the object itself).
#include "core/models/transcript_speaker_labels.h"

#include <QString>

#include <nlohmann/json.hpp>

#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string_view>

// Bad speaker data: the message is one of the fixed texts ("Invalid speaker map", "Invalid
// speaker name", "Invalid speaker label", "Invalid speaker alias", "Invalid speaker merge",
// "Invalid new speaker label", "Invalid structured turns").
class SpeakerMapFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// When a user set an entry: UTC, in microseconds.
using SpeakerMapTime = std::chrono::sys_time<std::chrono::microseconds>;

enum class SessionSpeakerSource { User, Inferred };
// The stored texts "user" and "inferred".
std::string_view sessionSpeakerSourceText(SessionSpeakerSource source);
std::optional<SessionSpeakerSource> sessionSpeakerSourceFromText(std::string_view text);

struct SessionSpeakerEntry {
    std::optional<QString> name;     // normalised
    std::optional<qint64> aliasOf;   // the label this one is merged into
    SessionSpeakerSource source = SessionSpeakerSource::Inferred;
    std::optional<SpeakerMapTime> updatedAt;  // on user entries only
    bool quarantined = false;        // kept on record, not in force
    bool operator==(const SessionSpeakerEntry &) const = default;
};

// Label numbers in ascending order.
using SpeakerLabelSet = std::set<qint64>;

enum class SpeakerMapInferenceValidation { NotInference, Absent, Malformed, CurrentLabelsUnavailable, LabelMismatch, Valid };
// The value names as log lines write them ("notInference", "labelMismatch", ...).
std::string_view speakerMapInferenceValidationName(SpeakerMapInferenceValidation validation);

class SpeakerMapUpdate {
public:
    enum class Kind { UserRename, UserReaffirm, UserMerge, Inference, CloudSnapshot, InvalidateLabels };
    enum class InputState { Absent, Malformed, Valid };
    using Entries = std::map<qint64, SessionSpeakerEntry>;

    static SpeakerMapUpdate userRename(qint64 labelNumber, QString name, SpeakerMapTime time, SpeakerLabelSet labels);
    // Each name is normalised now; a bad one throws "Invalid speaker name".
    static SpeakerMapUpdate userReaffirm(const std::map<qint64, QString> &names, SpeakerMapTime time, SpeakerLabelSet labels);
    // Merges `labelNumber` into `otherLabelNumber`.
    static SpeakerMapUpdate userMerge(qint64 labelNumber, qint64 otherLabelNumber, SpeakerMapTime time, SpeakerLabelSet labels);
    // `bindings`: the model's list of {"id", "name"} objects, parsed now (valid or malformed).
    static SpeakerMapUpdate inference(std::optional<QString> transcriptBasis, const nlohmann::ordered_json &bindings,
                                      SpeakerLabelSet labels);
    // Without a snapshot: absent (changes nothing locally).
    static SpeakerMapUpdate cloudSnapshot();
    // Null or blank text is malformed; otherwise valid when it decodes.
    static SpeakerMapUpdate cloudSnapshot(const nlohmann::ordered_json &speakerMap);
    static const SpeakerMapUpdate &invalidateLabels();

    Kind kind() const { return kind_; }
    qint64 labelNumber() const { return labelNumber_; }
    qint64 otherLabelNumber() const { return otherLabelNumber_; }
    const QString &name() const { return name_; }
    SpeakerMapTime time() const { return time_; }
    const SpeakerLabelSet &labels() const { return labels_; }
    InputState inputState() const { return inputState_; }
    const Entries &entries() const { return entries_; }
    const std::optional<QString> &transcriptBasis() const { return transcriptBasis_; }

    SpeakerMapInferenceValidation validateInferenceForCurrentLabels(const std::optional<SpeakerLabelSet> &currentLabels) const;
    // Entries of a valid inference; 0 for anything else.
    int inferenceLabelCount() const;

private:
    SpeakerMapUpdate() = default;
    Kind kind_ = Kind::InvalidateLabels;
    qint64 labelNumber_ = 0;
    qint64 otherLabelNumber_ = 0;
    QString name_;
    SpeakerMapTime time_{};
    SpeakerLabelSet labels_;
    InputState inputState_ = InputState::Absent;
    Entries entries_;
    std::optional<QString> transcriptBasis_;
};

class SessionSpeakerMap {
public:
    using Entries = std::map<qint64, SessionSpeakerEntry>;

    SessionSpeakerMap() = default;
    // Checks every alias; throws "Invalid speaker alias".
    static SessionSpeakerMap fromEntries(Entries entries);
    static const SessionSpeakerMap &empty();

    bool isEmpty() const { return entries_.empty(); }
    const Entries &entries() const { return entries_; }
    bool operator==(const SessionSpeakerMap &) const = default;

    // The alias of label n when its entry is in force and has one, else n.
    qint64 canonicalLabelNumber(qint64 labelNumber) const;
    // The name of the canonical entry; none when it is missing or quarantined.
    std::optional<QString> resolveLabelNumber(qint64 labelNumber) const;
    std::optional<QString> resolveSpeakerId(qint64 speakerId) const { return resolveLabelNumber(speakerId + 1); }
    // Entries not quarantined (aliases included), in label order.
    Entries activeEntries() const;
    // The entries as transcript text reads them.
    TranscriptSpeakerLabels toTranscriptLabels() const;

    // Null, text (blank is the empty map) or a JSON object; throws "Invalid speaker map".
    static SessionSpeakerMap decode(const nlohmann::ordered_json &value);
    static std::optional<SessionSpeakerMap> tryDecode(const nlohmann::ordered_json &value);
    nlohmann::ordered_json toFirestoreMap() const;
    // The compact JSON text of toFirestoreMap (the `speaker_map` column's form).
    std::string toJsonString() const;

    // The label numbers the structured turns use (text or a decoded list); throws "Invalid
    // structured turns".
    static SpeakerLabelSet extractLabelNumbers(const nlohmann::ordered_json &turnsJson);
    static std::optional<SpeakerLabelSet> tryExtractLabelNumbers(const nlohmann::ordered_json &turnsJson);

    // User updates throw format errors on bad input; inference, cloud snapshot and invalidation
    // never throw and leave the map unchanged when their input is not valid.
    SessionSpeakerMap apply(const SpeakerMapUpdate &update) const;

    // Name rules: every name entering a map is normalised; names from the user or the model must
    // also not read as an anonymous label ("Speaker 2"). Throw "Invalid speaker name".
    static QString normalizeName(const QString &raw);
    static QString normalizeUpdateName(const QString &raw);

    // ISO-8601 in UTC with "Z": milliseconds always, microseconds only when not zero.
    static QString formatTime(SpeakerMapTime time);
    // An ISO-8601 time that names its zone ("Z", "+02:00", "-0530"); none otherwise.
    static std::optional<SpeakerMapTime> parseTime(const QString &text);

private:
    explicit SessionSpeakerMap(Entries entries) : entries_(std::move(entries)) {}
    SessionSpeakerMap applyUserRename(const SpeakerMapUpdate &update) const;
    SessionSpeakerMap applyUserReaffirm(const SpeakerMapUpdate &update) const;
    SessionSpeakerMap applyUserMerge(const SpeakerMapUpdate &update) const;
    SessionSpeakerMap applyInference(const SpeakerMapUpdate &update) const;
    SessionSpeakerMap applyCloudSnapshot(const SpeakerMapUpdate &update) const;
    SessionSpeakerMap applyInvalidation() const;

    Entries entries_;
};

// JSON text parsed with nesting bounded (stored and cloud values are outside input); none when it
// is not JSON or opens more than 64 arrays and objects inside one another (JsonVariant::parseText).
std::optional<nlohmann::ordered_json> parseSpeakerMapJson(const std::string &text);
