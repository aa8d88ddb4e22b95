/*
 * Keeps the names of numbered speaker labels and folds in changes from the user, from inference
 * and from the cloud. A SpeakerMapUpdate is built by a factory, and apply passes it to the handler
 * for its kind, which returns a new map and leaves the old one unchanged. Changed maps pass
 * through fromEntries, which checks the aliases, except after invalidation, where every kept entry
 * is quarantined. User edits throw on bad input, while unusable inference or cloud input leaves
 * the map as it was.
 */
#include "core/models/session_speaker_map.h"

#include "runtime/json_variant.h"
#include "runtime/whitespace_sets.h"

#include <QRegularExpression>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <utility>

using Json = nlohmann::ordered_json;

namespace {

// These words are part of the stored form: toFirestoreMap writes them and decodeEntry refuses any
// other.
constexpr std::pair<SessionSpeakerSource, std::string_view> kSourceText[] = {
    {SessionSpeakerSource::User, "user"},
    {SessionSpeakerSource::Inferred, "inferred"},
};

constexpr std::pair<SpeakerMapInferenceValidation, std::string_view> kValidationNames[] = {
    {SpeakerMapInferenceValidation::NotInference, "notInference"},
    {SpeakerMapInferenceValidation::Absent, "absent"},
    {SpeakerMapInferenceValidation::Malformed, "malformed"},
    {SpeakerMapInferenceValidation::CurrentLabelsUnavailable, "currentLabelsUnavailable"},
    {SpeakerMapInferenceValidation::LabelMismatch, "labelMismatch"},
    {SpeakerMapInferenceValidation::Valid, "valid"},
};

// Applies to stored maps and structured turns alike, since both are parsed through
// parseSpeakerMapJson.
constexpr int kMaxJsonDepth = 64;
constexpr int kMaxNameGraphemes = 80;

// Because this never returns, callers can use an optional right after the check that calls it.
[[noreturn]] void fail(const char *message) { throw SpeakerMapFormatError(message); }

// Covers the control characters, tab and line feed included, and the Unicode line and paragraph
// separators, so a name stays on one line.
bool isRefusedCodePoint(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029; }

// Counts what a reader sees as single characters: a letter with a combining accent counts once,
// though it holds two code points.
int graphemeCount(const QString &text) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (finder.toNextBoundary() > 0) ++count;
    return count;
}

// A non-negative JSON integer that fits a label number; none for anything else.
std::optional<qint64> integerOf(const Json &value) {
    if (value.is_number_unsigned()) {
        const auto v = value.get<quint64>();
        // Checked before the conversion, since 9223372036854775808 would turn negative as a signed
        // number.
        if (v > quint64(INT64_MAX)) return std::nullopt;
        return qint64(v);
    }
    if (value.is_number_integer()) return value.get<qint64>();
    return std::nullopt;
}

QString textOf(const Json &value) { return QString::fromStdString(value.get<std::string>()); }

// A label key: the decimal text of an integer of at least 1 (no sign, no leading zeros).
std::optional<qint64> labelKey(const std::string &key) {
    // At most 18 digits keeps the sum below within 64 bits without an overflow check. Refusing a
    // leading zero leaves one spelling for each label: "7" is read, "07" is not.
    if (key.empty() || key.size() > 18 || key[0] < '1' || key[0] > '9') return std::nullopt;
    qint64 value = 0;
    for (char c : key) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

bool aliasIsValid(const SessionSpeakerMap::Entries &entries, qint64 label, const SessionSpeakerEntry &entry) {
    // A quarantined alias passes unchecked, because lookups do not follow it; its target may be
    // gone or quarantined as well.
    if (entry.quarantined || !entry.aliasOf) return true;
    const qint64 target = *entry.aliasOf;
    if (target == label) return false;
    const auto it = entries.find(target);
    if (it == entries.end()) return false;
    const SessionSpeakerEntry &t = it->second;
    // The target must carry a name itself, so aliases are one step deep. With 1 named, 2 to 1 and
    // 3 to 1 are fine, but 3 to 2 is refused when 2 is an alias.
    return !t.quarantined && !t.aliasOf && t.name.has_value();
}

// Callers pass either a name or an alias target. The new entry is not quarantined, so writing one
// over a quarantined entry brings the label back into use.
SessionSpeakerEntry userEntry(std::optional<QString> name, std::optional<qint64> aliasOf, SpeakerMapTime time) {
    return SessionSpeakerEntry{std::move(name), aliasOf, SessionSpeakerSource::User, time, false};
}

SessionSpeakerEntry decodeEntry(const Json &raw) {
    static const std::array<std::string_view, 5> known{"name", "source", "updatedAt", "quarantined", "aliasOf"};
    if (!raw.is_object()) fail("Invalid speaker map");
    for (auto it = raw.begin(); it != raw.end(); ++it) {
        // An unknown key fails the entry, and with it the whole map in decode. A new field must be
        // added to the list above before any map holding it can be read.
        if (std::find(known.begin(), known.end(), it.key()) == known.end()) fail("Invalid speaker map");
    }
    const auto source = raw.find("source");
    if (source == raw.end() || !source->is_string()) fail("Invalid speaker map");
    SessionSpeakerEntry entry;
    const auto kind = sessionSpeakerSourceFromText(source->get<std::string>());
    if (!kind) fail("Invalid speaker map");
    entry.source = *kind;
    const auto name = raw.find("name");
    const auto alias = raw.find("aliasOf");
    const auto quarantined = raw.find("quarantined");
    const auto updatedAt = raw.find("updatedAt");
    if (name != raw.end()) {
        if (!name->is_string()) fail("Invalid speaker map");
        // Uses normalizeName rather than the stricter normalizeUpdateName, so a stored "Speaker 3"
        // can still be read although an update may not introduce it.
        entry.name = SessionSpeakerMap::normalizeName(textOf(*name));
    }
    if (alias != raw.end()) {
        const auto target = integerOf(*alias);
        if (!target || *target < 1) fail("Invalid speaker map");
        entry.aliasOf = *target;
    }
    // Equal flags mean both or neither is present; an entry needs exactly one of name and alias.
    if (entry.name.has_value() == entry.aliasOf.has_value()) fail("Invalid speaker map");
    if (quarantined != raw.end()) {
        // Only true is a legal value. An entry that is not quarantined leaves the key out, as
        // toFirestoreMap does.
        if (!quarantined->is_boolean() || !quarantined->get<bool>()) fail("Invalid speaker map");
        entry.quarantined = true;
    }
    if (entry.source == SessionSpeakerSource::User) {
        if (updatedAt == raw.end() || !updatedAt->is_string()) fail("Invalid speaker map");
        const auto time = SessionSpeakerMap::parseTime(textOf(*updatedAt));
        if (!time) fail("Invalid speaker map");
        entry.updatedAt = *time;
    } else if (updatedAt != raw.end() || entry.quarantined || entry.aliasOf) {
        // An inferred entry may hold only its name and source; times, quarantine and aliases
        // belong to user entries.
        fail("Invalid speaker map");
    }
    return entry;
}

// Days since 1970-01-01 of a proleptic Gregorian date.
qint64 daysFromCivil(qint64 y, qint64 m, qint64 d) {
    // Years are counted from March, which puts the leap day at the end. January and February
    // therefore belong to the year before.
    y -= m <= 2;
    // The calendar repeats every 400 years, or 146097 days. Subtracting 399 from negative years
    // rounds the division down instead of toward zero.
    const qint64 era = (y >= 0 ? y : y - 399) / 400;
    const qint64 yoe = y - era * 400;
    // The fraction yields the days before a month counted from March: 0 for March, 31 for April,
    // 61 for May.
    const qint64 doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const qint64 doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // For 1 January 1970 the year becomes 1969, era 4, yoe 369, doy 306 and doe 135080. Then 4 *
    // 146097 + 135080 - 719468 is 0.
    return era * 146097 + doe - 719468;
}

struct CivilDate {
    qint64 year;
    int month;
    int day;
};

// The inverse of daysFromCivil, using the same March-based years. Day 0 gives era 4, doe 135080,
// yoe 369 and doy 306, then mp 10, which is 1 January 1970.
CivilDate civilFromDays(qint64 z) {
    z += 719468;
    const qint64 era = (z >= 0 ? z : z - 146096) / 146097;
    const qint64 doe = z - era * 146097;
    // The corrections take out the leap days gathered so far, so that dividing by 365 does not run
    // into the next year near a year's end.
    const qint64 yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const qint64 doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const qint64 mp = (5 * doy + 2) / 153;
    const int d = int(doy - (153 * mp + 2) / 5 + 1);
    const int m = int(mp < 10 ? mp + 3 : mp - 9);
    // January and February get back the year that counting from March took away.
    return {yoe + era * 400 + (m <= 2), m, d};
}

// Rounds down where plain division rounds toward zero: floorDiv(-1, 12) is -1, not 0. Times before
// 1970 and month 00 need this.
qint64 floorDiv(qint64 a, qint64 b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

}  // namespace

std::string_view sessionSpeakerSourceText(SessionSpeakerSource source) {
    for (const auto &[value, text] : kSourceText)
        if (value == source) return text;
    return {};
}

std::optional<SessionSpeakerSource> sessionSpeakerSourceFromText(std::string_view text) {
    for (const auto &[value, stored] : kSourceText)
        if (stored == text) return value;
    return std::nullopt;
}

std::string_view speakerMapInferenceValidationName(SpeakerMapInferenceValidation validation) {
    for (const auto &[value, name] : kValidationNames)
        if (value == validation) return name;
    return {};
}

std::optional<Json> parseSpeakerMapJson(const std::string &text) { return JsonVariant::parseText(text, kMaxJsonDepth); }

// ---------------------------------------------------------------- names and times

QString SessionSpeakerMap::normalizeName(const QString &raw) {
    // Runs before trimming, so a line feed at the end of a name is an error and is not quietly
    // removed. Working on whole code points keeps surrogate pairs together.
    for (const char32_t c : raw.toUcs4()) {
        if (isRefusedCodePoint(c)) fail("Invalid speaker name");
    }
    // Trimmed by isTrimWhitespace: its controls (U+0085 among them) and line separators were refused above.
    qsizetype start = 0;
    qsizetype end = raw.size();
    while (start < end && isTrimWhitespace(raw.at(start).unicode())) ++start;
    while (end > start && isTrimWhitespace(raw.at(end - 1).unicode())) --end;
    const QString name = raw.mid(start, end - start);
    // Measured after trimming, so outer blanks do not count towards the limit, and a name made
    // only of blanks is refused as empty.
    if (name.isEmpty() || graphemeCount(name) > kMaxNameGraphemes) fail("Invalid speaker name");
    return name;
}

QString SessionSpeakerMap::normalizeUpdateName(const QString &raw) {
    // Matches "Speaker 3" and "SPEAKER12" but not "Speaker 3b". It is tested after normalising, so
    // blanks around the name cannot hide a match.
    static const QRegularExpression anonymous(QStringLiteral("\\Aspeaker[ \\t]*[0-9]+\\z"),
                                              QRegularExpression::CaseInsensitiveOption);
    const QString name = normalizeName(raw);
    if (anonymous.match(name).hasMatch()) fail("Invalid speaker name");
    return name;
}

QString SessionSpeakerMap::formatTime(SpeakerMapTime time) {
    const qint64 micros = time.time_since_epoch().count();
    // Rounding down keeps the rest of the day positive before 1970: -1 microsecond is day -1 with
    // 86399999999 left, written as 1969-12-31T23:59:59.999999Z.
    const qint64 days = floorDiv(micros, 86'400'000'000LL);
    qint64 rest = micros - days * 86'400'000'000LL;
    const CivilDate date = civilFromDays(days);
    const int hour = int(rest / 3'600'000'000LL);
    rest %= 3'600'000'000LL;
    const int minute = int(rest / 60'000'000LL);
    rest %= 60'000'000LL;
    const int second = int(rest / 1'000'000);
    const int millis = int(rest % 1'000'000 / 1000);
    const int extraMicros = int(rest % 1000);
    QString year;
    if (date.year >= 0 && date.year <= 9999) {
        year = QStringLiteral("%1").arg(date.year, 4, 10, QLatin1Char('0'));
    } else {
        // Years outside 0 to 9999 get a sign and at least six digits, so 12000 becomes +012000.
        // parseTime accepts that form.
        year = (date.year < 0 ? QStringLiteral("-") : QStringLiteral("+")) +
               QStringLiteral("%1").arg(std::llabs(date.year), 6, 10, QLatin1Char('0'));
    }
    QString out = QStringLiteral("%1-%2-%3T%4:%5:%6.%7")
                      .arg(year)
                      .arg(date.month, 2, 10, QLatin1Char('0'))
                      .arg(date.day, 2, 10, QLatin1Char('0'))
                      .arg(hour, 2, 10, QLatin1Char('0'))
                      .arg(minute, 2, 10, QLatin1Char('0'))
                      .arg(second, 2, 10, QLatin1Char('0'))
                      .arg(millis, 3, 10, QLatin1Char('0'));
    // Whole milliseconds keep three decimals. With 123 milliseconds and 5 microseconds the
    // fraction becomes .123005.
    if (extraMicros != 0) out += QStringLiteral("%1").arg(extraMicros, 3, 10, QLatin1Char('0'));
    return out + QLatin1Char('Z');
}

std::optional<SpeakerMapTime> SessionSpeakerMap::parseTime(const QString &text) {
    static const QRegularExpression zone(QStringLiteral("(?:[zZ]|[+-]\\d{2}:?\\d{2})\\z"));
    // The accepted ISO-8601 shapes: date with or without dashes, time with or without colons,
    // a fraction after "." or ",", and the zone.
    static const QRegularExpression iso(QStringLiteral(
        "\\A([+-]?\\d{4,6})-?(\\d\\d)-?(\\d\\d)(?:[ T](\\d\\d)(?::?(\\d\\d)(?::?(\\d\\d)(?:[.,](\\d+))?)?)?"
        "( ?[zZ]| ?([-+])(\\d\\d)(?::?(\\d\\d))?)?)?\\z"));
    // Text without a zone is refused, as it fixes no single moment. A numeric zone needs its
    // minutes too: +0200 and +02:00 pass, +02 does not.
    if (!zone.match(text).hasMatch()) return std::nullopt;
    const QRegularExpressionMatch m = iso.match(text);
    // The hour is required as well. In 2024-0501 the ending -0501 looks like a zone, but the text
    // holds only a date, so group 4 is empty and it is refused.
    if (!m.hasMatch() || m.captured(4).isEmpty()) return std::nullopt;
    // Parts left out count as zero, so 10:30Z means 10:30:00.
    const auto number = [&m](int group) { return m.captured(group).isEmpty() ? 0LL : m.captured(group).toLongLong(); };
    const qint64 year = number(1);
    if (std::llabs(year) > 300'000) return std::nullopt;
    // Out-of-range fields carry over, as ISO readers commonly do (month 13 is January next year).
    const qint64 monthIndex = number(2) - 1;
    // Month 00 has index -1, which becomes December of the year before.
    const qint64 normalizedYear = year + floorDiv(monthIndex, 12);
    const qint64 month = monthIndex - floorDiv(monthIndex, 12) * 12 + 1;
    // The day is added to the first of the month, so 31 April becomes 1 May and day 00 the last
    // day of the month before.
    qint64 micros = (daysFromCivil(normalizedYear, month, 1) + number(3) - 1) * 86'400'000'000LL;
    micros += number(4) * 3'600'000'000LL + number(5) * 60'000'000LL + number(6) * 1'000'000LL;
    // Padding on the right gives the digits their place value: .5 becomes 500000 microseconds.
    // Digits after the sixth are cut off, not rounded.
    const QString fraction = (m.captured(7) + QStringLiteral("000000")).left(6);
    micros += fraction.toLongLong();
    if (!m.captured(9).isEmpty()) {
        const qint64 offset = (number(10) * 60 + number(11)) * 60'000'000LL;
        // A zone ahead of UTC is subtracted: 10:00+02:00 is 08:00 UTC.
        micros += m.captured(9) == QLatin1String("-") ? offset : -offset;
    }
    // The range every time value of the stored form can hold: ±100,000,000 days around 1970.
    constexpr qint64 kLimit = 8'640'000'000'000'000'000LL;
    if (micros > kLimit || micros < -kLimit) return std::nullopt;
    return SpeakerMapTime(std::chrono::microseconds(micros));
}

// ---------------------------------------------------------------- updates

SpeakerMapUpdate SpeakerMapUpdate::userRename(qint64 labelNumber, QString name, SpeakerMapTime time, SpeakerLabelSet labels) {
    // Nothing is checked here. applyUserRename checks the label and normalises the name, so a bad
    // rename throws when applied, not when built.
    SpeakerMapUpdate u;
    u.kind_ = Kind::UserRename;
    u.labelNumber_ = labelNumber;
    u.name_ = std::move(name);
    u.time_ = time;
    u.labels_ = std::move(labels);
    return u;
}

SpeakerMapUpdate SpeakerMapUpdate::userReaffirm(const std::map<qint64, QString> &names, SpeakerMapTime time, SpeakerLabelSet labels) {
    SpeakerMapUpdate u;
    u.kind_ = Kind::UserReaffirm;
    u.time_ = time;
    u.labels_ = std::move(labels);
    // Unlike userRename, names are checked here, so this factory can throw. The labels themselves
    // are checked on apply.
    for (const auto &[label, raw] : names) u.entries_[label] = userEntry(SessionSpeakerMap::normalizeUpdateName(raw), std::nullopt, time);
    return u;
}

SpeakerMapUpdate SpeakerMapUpdate::userMerge(qint64 labelNumber, qint64 otherLabelNumber, SpeakerMapTime time, SpeakerLabelSet labels) {
    SpeakerMapUpdate u;
    // Direction matters: labelNumber becomes the alias, and otherLabelNumber leads to the name
    // that is kept.
    u.kind_ = Kind::UserMerge;
    u.labelNumber_ = labelNumber;
    u.otherLabelNumber_ = otherLabelNumber;
    u.time_ = time;
    u.labels_ = std::move(labels);
    return u;
}

SpeakerMapUpdate SpeakerMapUpdate::inference(std::optional<QString> transcriptBasis, const Json &bindings, SpeakerLabelSet labels) {
    SpeakerMapUpdate u;
    u.kind_ = Kind::Inference;
    u.transcriptBasis_ = std::move(transcriptBasis);
    u.labels_ = std::move(labels);
    // Stays malformed until the whole list has been read. Each early return below then rejects the
    // inference as a whole, with no entries set.
    u.inputState_ = InputState::Malformed;
    if (!bindings.is_array()) return u;
    Entries entries;
    for (const Json &binding : bindings) {
        // Exactly these two keys are allowed; an additional one makes the whole list malformed.
        if (!binding.is_object() || binding.size() != 2 || !binding.contains("id") || !binding.contains("name")) return u;
        const auto id = integerOf(binding["id"]);
        if (!id || *id < 1 || !u.labels_.count(*id)) return u;
        const Json &name = binding["name"];
        // A label bound twice is refused rather than letting one of the two names win.
        if (!name.is_string() || entries.count(*id)) return u;
        try {
            entries[*id] = SessionSpeakerEntry{SessionSpeakerMap::normalizeUpdateName(textOf(name)), std::nullopt,
                                               SessionSpeakerSource::Inferred, std::nullopt, false};
        } catch (const SpeakerMapFormatError &) {
            return u;
        }
    }
    u.entries_ = std::move(entries);
    // An empty list is valid too. Applying it removes earlier inferred names, except those that
    // active user aliases point to.
    u.inputState_ = InputState::Valid;
    return u;
}

SpeakerMapUpdate SpeakerMapUpdate::cloudSnapshot() {
    SpeakerMapUpdate u;
    u.kind_ = Kind::CloudSnapshot;
    u.inputState_ = InputState::Absent;
    return u;
}

SpeakerMapUpdate SpeakerMapUpdate::cloudSnapshot(const Json &speakerMap) {
    SpeakerMapUpdate u;
    u.kind_ = Kind::CloudSnapshot;
    u.inputState_ = InputState::Malformed;
    // decode would read null or blank text as an empty map. Taken as a valid snapshot, that would
    // drop the local inferred names, so both count as malformed here, while a stored {} does clear
    // them.
    if (speakerMap.is_null() || (speakerMap.is_string() && textOf(speakerMap).trimmed().isEmpty())) return u;
    if (const auto decoded = SessionSpeakerMap::tryDecode(speakerMap)) {
        u.entries_ = decoded->entries();
        u.inputState_ = InputState::Valid;
    }
    return u;
}

const SpeakerMapUpdate &SpeakerMapUpdate::invalidateLabels() {
    static const SpeakerMapUpdate invalidation = [] {
        SpeakerMapUpdate u;
        u.kind_ = Kind::InvalidateLabels;
        return u;
    }();
    return invalidation;
}

SpeakerMapInferenceValidation SpeakerMapUpdate::validateInferenceForCurrentLabels(const std::optional<SpeakerLabelSet> &currentLabels) const {
    if (kind_ != Kind::Inference) return SpeakerMapInferenceValidation::NotInference;
    if (inputState_ == InputState::Absent) return SpeakerMapInferenceValidation::Absent;
    if (inputState_ == InputState::Malformed) return SpeakerMapInferenceValidation::Malformed;
    if (!currentLabels) return SpeakerMapInferenceValidation::CurrentLabelsUnavailable;
    // One label outside the current set rejects the whole inference. applyInference does not
    // repeat this check, so a caller that needs it must ask before applying.
    for (const auto &[label, entry] : entries_) {
        if (!currentLabels->count(label)) return SpeakerMapInferenceValidation::LabelMismatch;
    }
    return SpeakerMapInferenceValidation::Valid;
}

int SpeakerMapUpdate::inferenceLabelCount() const {
    return kind_ == Kind::Inference && inputState_ == InputState::Valid ? int(entries_.size()) : 0;
}

// ---------------------------------------------------------------- the map

SessionSpeakerMap SessionSpeakerMap::fromEntries(Entries entries) {
    // Runs over the finished set, so an alias may come before its target. A bad alias throws;
    // nothing is repaired or dropped.
    for (const auto &[label, entry] : entries) {
        if (!aliasIsValid(entries, label, entry)) fail("Invalid speaker alias");
    }
    return SessionSpeakerMap(std::move(entries));
}

const SessionSpeakerMap &SessionSpeakerMap::empty() {
    static const SessionSpeakerMap none;
    return none;
}

qint64 SessionSpeakerMap::canonicalLabelNumber(qint64 labelNumber) const {
    const auto it = entries_.find(labelNumber);
    // One step is enough, because aliasIsValid refuses an alias to another alias. Unknown and
    // quarantined labels stand for themselves.
    if (it != entries_.end() && !it->second.quarantined && it->second.aliasOf) return *it->second.aliasOf;
    return labelNumber;
}

std::optional<QString> SessionSpeakerMap::resolveLabelNumber(qint64 labelNumber) const {
    const auto it = entries_.find(canonicalLabelNumber(labelNumber));
    // With 2 an alias of 1 and 1 named Ann, label 2 gives Ann. A quarantined entry gives no name,
    // even though it still holds one.
    if (it == entries_.end() || it->second.quarantined) return std::nullopt;
    return it->second.name;
}

SessionSpeakerMap::Entries SessionSpeakerMap::activeEntries() const {
    Entries active;
    for (const auto &[label, entry] : entries_)
        if (!entry.quarantined) active.emplace(label, entry);
    return active;
}

TranscriptSpeakerLabels SessionSpeakerMap::toTranscriptLabels() const {
    std::map<qint64, TranscriptSpeakerLabelEntry> labels;
    // Quarantined entries go along with their flag, unlike in activeEntries, which leaves them
    // out.
    for (const auto &[label, entry] : entries_) labels.emplace(label, TranscriptSpeakerLabelEntry{entry.name, entry.aliasOf, entry.quarantined});
    return TranscriptSpeakerLabels(std::move(labels));
}

SessionSpeakerMap SessionSpeakerMap::decode(const Json &value) {
    Json object;
    if (value.is_null()) return empty();
    if (value.is_string()) {
        const std::string &text = value.get_ref<const std::string &>();
        if (QString::fromStdString(text).trimmed().isEmpty()) return empty();
        auto parsed = parseSpeakerMapJson(text);
        if (!parsed) fail("Invalid speaker map");
        object = std::move(*parsed);
    } else {
        object = value;
    }
    if (!object.is_object()) fail("Invalid speaker map");
    Entries entries;
    try {
        // All or nothing: one bad key or entry rejects the map, and entries already read are
        // discarded.
        for (auto it = object.begin(); it != object.end(); ++it) {
            const auto label = labelKey(it.key());
            if (!label || entries.count(*label)) fail("Invalid speaker map");
            entries.emplace(*label, decodeEntry(it.value()));
        }
        if (entries.empty()) return empty();
        return fromEntries(std::move(entries));
    } catch (const SpeakerMapFormatError &) {
        // Name, time and alias errors raised inside the block all leave with this one message.
        fail("Invalid speaker map");
    }
}

std::optional<SessionSpeakerMap> SessionSpeakerMap::tryDecode(const Json &value) {
    try {
        return decode(value);
    } catch (const SpeakerMapFormatError &) {
        return std::nullopt;
    }
}

Json SessionSpeakerMap::toFirestoreMap() const {
    Json out = Json::object();
    for (const auto &[label, entry] : entries_) {
        Json e = Json::object();
        if (entry.name) e["name"] = entry.name->toStdString();
        e["source"] = std::string(sessionSpeakerSourceText(entry.source));
        // Writes only combinations decodeEntry accepts: a time for user entries alone, and the
        // quarantine key only when it is true.
        if (entry.source == SessionSpeakerSource::User && entry.updatedAt) e["updatedAt"] = formatTime(*entry.updatedAt).toStdString();
        if (entry.quarantined) e["quarantined"] = true;
        if (entry.aliasOf) e["aliasOf"] = *entry.aliasOf;
        out[std::to_string(label)] = std::move(e);
    }
    return out;
}

std::string SessionSpeakerMap::toJsonString() const { return toFirestoreMap().dump(); }

SpeakerLabelSet SessionSpeakerMap::extractLabelNumbers(const Json &turnsJson) {
    if (turnsJson.is_null()) return {};
    Json turns;
    if (turnsJson.is_string()) {
        const std::string &text = turnsJson.get_ref<const std::string &>();
        if (text.empty()) return {};
        auto parsed = parseSpeakerMapJson(text);
        if (!parsed) fail("Invalid structured turns");
        turns = std::move(*parsed);
    } else {
        turns = turnsJson;
    }
    if (!turns.is_array()) fail("Invalid structured turns");
    SpeakerLabelSet labels;
    for (const Json &turn : turns) {
        if (!turn.is_object() || !turn.contains("speakerId")) fail("Invalid structured turns");
        const Json &id = turn["speakerId"];
        if (!id.is_number_integer()) fail("Invalid structured turns");
        if (id.is_number_unsigned()) {
            const auto v = id.get<quint64>();
            // Equality is refused too, because the label is the id plus one and the largest 64-bit
            // number has no successor.
            if (v >= quint64(INT64_MAX)) fail("Invalid structured turns");
            labels.insert(qint64(v) + 1);
            continue;
        }
        const qint64 speakerId = id.get<qint64>();
        if (speakerId < -1) fail("Invalid structured turns");
        // Speaker ids start at 0 and labels at 1, so id 0 gives label 1. An id of -1 is accepted
        // but adds no label.
        if (speakerId >= 0) labels.insert(speakerId + 1);
    }
    return labels;
}

std::optional<SpeakerLabelSet> SessionSpeakerMap::tryExtractLabelNumbers(const Json &turnsJson) {
    try {
        return extractLabelNumbers(turnsJson);
    } catch (const SpeakerMapFormatError &) {
        return std::nullopt;
    }
}

// ---------------------------------------------------------------- applying updates

SessionSpeakerMap SessionSpeakerMap::apply(const SpeakerMapUpdate &update) const {
    switch (update.kind()) {
    case SpeakerMapUpdate::Kind::UserRename: return applyUserRename(update);
    case SpeakerMapUpdate::Kind::UserReaffirm: return applyUserReaffirm(update);
    case SpeakerMapUpdate::Kind::UserMerge: return applyUserMerge(update);
    case SpeakerMapUpdate::Kind::Inference: return applyInference(update);
    case SpeakerMapUpdate::Kind::CloudSnapshot: return applyCloudSnapshot(update);
    case SpeakerMapUpdate::Kind::InvalidateLabels: return applyInvalidation();
    }
    return *this;
}

SessionSpeakerMap SessionSpeakerMap::applyUserRename(const SpeakerMapUpdate &update) const {
    const qint64 label = update.labelNumber();
    if (label < 1 || !update.labels().count(label)) fail("Invalid speaker label");
    const QString name = normalizeUpdateName(update.name());
    Entries next = entries_;
    // Replaces the whole entry, ending any alias or quarantine on this label. Labels that are
    // aliases of it follow: with 2 pointing to 1, renaming 1 renames both.
    next[label] = userEntry(name, std::nullopt, update.time());
    return fromEntries(std::move(next));
}

SessionSpeakerMap SessionSpeakerMap::applyUserReaffirm(const SpeakerMapUpdate &update) const {
    Entries next = entries_;
    for (const qint64 label : update.labels()) {
        const auto it = next.find(label);
        if (it == next.end() || it->second.quarantined || it->second.source != SessionSpeakerSource::Inferred) continue;
        // Confirming an inferred name makes it the user's, so later inferences cannot replace it
        // and an invalidation quarantines it instead of removing it.
        it->second = userEntry(it->second.name, std::nullopt, update.time());
    }
    for (const auto &[label, entry] : update.entries()) {
        // New names are only for labels without an entry. A quarantined entry counts as one, so
        // naming such a label here throws.
        if (label < 1 || !update.labels().count(label) || entries_.count(label)) fail("Invalid new speaker label");
        next[label] = entry;
    }
    return fromEntries(std::move(next));
}

SessionSpeakerMap SessionSpeakerMap::applyUserMerge(const SpeakerMapUpdate &update) const {
    const qint64 a = update.labelNumber();
    const qint64 b = update.otherLabelNumber();
    if (a < 1 || b < 1 || !update.labels().count(a) || !update.labels().count(b) || a == b) fail("Invalid speaker merge");
    const qint64 ca = canonicalLabelNumber(a);
    const qint64 cb = canonicalLabelNumber(b);
    // Equal canonical labels mean the two are already one speaker. The target must also give a
    // name, or the new alias would lead nowhere.
    if (ca == cb || !resolveLabelNumber(cb)) fail("Invalid speaker merge");
    Entries next = entries_;
    for (auto &[label, entry] : next) {
        // Aliases of the merged label move on to the new target. If 3 points to 2 and 2 is merged
        // into 1, leaving 3 alone would make a chain that fromEntries refuses.
        if (!entry.quarantined && entry.aliasOf == ca) entry = userEntry(std::nullopt, cb, update.time());
    }
    next[a] = userEntry(std::nullopt, cb, update.time());
    return fromEntries(std::move(next));
}

SessionSpeakerMap SessionSpeakerMap::applyInference(const SpeakerMapUpdate &update) const {
    if (update.inputState() != SpeakerMapUpdate::InputState::Valid) return *this;
    std::set<qint64> aliasTargets;
    for (const auto &[label, entry] : entries_) {
        // Collects the labels that active user aliases depend on, so that an inferred name among
        // them is not dropped below.
        if (entry.source == SessionSpeakerSource::User && !entry.quarantined && entry.aliasOf) aliasTargets.insert(*entry.aliasOf);
    }
    Entries next;
    for (const auto &[label, entry] : entries_) {
        // Other inferred entries go, even when the new inference does not mention them.
        // Quarantined user entries stay and keep their label closed to inferred names.
        if (entry.source == SessionSpeakerSource::User || aliasTargets.count(label)) next.emplace(label, entry);
    }
    for (const auto &[label, entry] : update.entries()) next.emplace(label, entry);  // only where none is left
    try {
        return fromEntries(std::move(next));
    } catch (const SpeakerMapFormatError &) {
        // When the combined entries break the alias rules, the update is dropped whole.
        return *this;
    }
}

SessionSpeakerMap SessionSpeakerMap::applyCloudSnapshot(const SpeakerMapUpdate &update) const {
    if (update.inputState() != SpeakerMapUpdate::InputState::Valid) return *this;
    Entries next;
    // Local inferred names are left out, so the snapshot decides which inferred names remain.
    for (const auto &[label, entry] : entries_)
        if (entry.source == SessionSpeakerSource::User) next.emplace(label, entry);
    for (const auto &[label, incoming] : update.entries()) {
        const auto local = next.find(label);
        if (incoming.source == SessionSpeakerSource::Inferred) {
            // An inferred name from the cloud fills a free label but never replaces a local user
            // entry, quarantined or not.
            if (local == next.end()) next.emplace(label, incoming);
            continue;
        }
        // The later user time wins; equal times go to the cloud copy.
        if (local != next.end() && local->second.updatedAt > incoming.updatedAt) continue;
        next[label] = incoming;
    }
    try {
        return fromEntries(std::move(next));
    } catch (const SpeakerMapFormatError &) {
        // Choosing label by label can join entries that do not fit, such as a cloud alias to 1
        // while a later local edit made 1 an alias itself. The current map is then kept.
        return *this;
    }
}

SessionSpeakerMap SessionSpeakerMap::applyInvalidation() const {
    Entries next;
    for (const auto &[label, entry] : entries_) {
        if (entry.source == SessionSpeakerSource::Inferred) continue;
        SessionSpeakerEntry kept = entry;
        // User entries are kept with their name or alias but stop resolving. A rename or merge of
        // the label puts a fresh, active entry in its place.
        kept.quarantined = true;
        next.emplace(label, std::move(kept));
    }
    // Skips fromEntries, whose alias check would pass every entry here because all are
    // quarantined.
    return SessionSpeakerMap(std::move(next));
}
