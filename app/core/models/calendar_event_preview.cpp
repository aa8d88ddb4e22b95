/*
 * Reads calendar events from JSON, compares them across calendars and computes the keys that make
 * the comparison possible. Reading is strict inside one event, where a wrongly typed text or list
 * throws, and lenient around it, where callers skip the failed entry and log its index. Two events
 * count as one meeting by shared keys or, failing keys, by connection and event id. The keys are
 * hashes of a uid or a conference id together with the event's times, so the same meeting gives
 * the same key in different calendars. The conference id comes from URLs found in free text, which
 * are normalised before they are matched.
 */
#include "core/models/calendar_event_preview.h"

#include "runtime/logger.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <QTimeZone>
#include <QUrl>

#include <algorithm>

using Json = nlohmann::ordered_json;

namespace {

const QString kTag = QStringLiteral("[CalendarEventPreview] ");

[[noreturn]] void fail(const char *key, const char *want) {
    throw CalendarEventParseError(std::string("calendar event field \"") + key + "\" is not " + want);
}

// JSON null is treated like a missing key, so the readers built on this one don't fail on it.
const Json *field(const Json &map, const char *key) {
    const auto it = map.find(key);
    if (it == map.end() || it->is_null()) return nullptr;
    return &*it;
}

// Throws for a value of another type, which fails the whole event being read.
std::optional<QString> text(const Json &map, const char *key) {
    const Json *value = field(map, key);
    if (!value) return std::nullopt;
    if (!value->is_string()) fail(key, "a text");
    return QString::fromStdString(value->get<std::string>());
}

// Anything but a boolean true, such as the text "true" or the number 1, reads as false without
// throwing.
bool exactlyTrue(const Json &map, const char *key) {
    const Json *value = field(map, key);
    return value && value->is_boolean() && value->get<bool>();
}

const Json *list(const Json &map, const char *key) {
    const Json *value = field(map, key);
    if (value && !value->is_array()) fail(key, "a list");
    return value;
}

// A value that is not a list throws, but entries in it that are not texts are left out quietly.
QStringList textEntries(const Json &map, const char *key) {
    QStringList out;
    if (const Json *entries = list(map, key))
        for (const Json &entry : *entries)
            if (entry.is_string()) out << QString::fromStdString(entry.get<std::string>());
    return out;
}

// Unlike text and list, a wrong type is treated as missing here and doesn't throw.
const Json *subMap(const Json &map, const char *key) {
    const Json *value = field(map, key);
    return value && value->is_object() ? value : nullptr;
}

CalendarProvider providerFrom(const Json *value) {
    if (value && value->is_string()) {
        const std::string name = value->get<std::string>();
        if (name == "microsoft") return CalendarProvider::microsoft;
        if (name == "apple") return CalendarProvider::apple;
    }
    return CalendarProvider::google;
}

std::optional<QDateTime> dateTimeIn(const Json *when, const char *key) {
    if (!when) return std::nullopt;
    const std::optional<QString> value = text(*when, key);
    if (!value) return std::nullopt;
    // A text without an offset is taken as local time; one with an offset or "Z" is converted to
    // local time below.
    const QDateTime parsed = QDateTime::fromString(*value, Qt::ISODateWithMs);
    if (!parsed.isValid()) fail(key, "an ISO 8601 date-time");
    return parsed.toLocalTime();
}

std::optional<QDateTime> dateIn(const Json *when) {
    if (!when) return std::nullopt;
    const std::optional<QString> value = text(*when, "date");
    if (!value) return std::nullopt;
    const QDate day = QDate::fromString(*value, Qt::ISODate);
    if (!day.isValid()) fail("date", "a date");
    // The first moment of that day in local time, so an all-day event can be compared with timed
    // ones.
    return day.startOfDay();
}

std::optional<QString> notBlank(std::optional<QString> value) {
    if (value && value->trimmed().isEmpty()) return std::nullopt;
    return value;
}

// `outermost` limits the depth: a concurrent event is read with false, so a nested list inside it
// is ignored and the recursion ends after one step.
CalendarEventPreview readEvent(const Json &map, bool outermost) {
    if (!map.is_object()) throw CalendarEventParseError("calendar event is not a map");
    CalendarEventPreview e;
    e.id = text(map, "id");
    e.source = providerFrom(field(map, "source"));
    e.connectionId = text(map, "connectionId");
    e.accountEmail = text(map, "accountEmail");
    const Json *provider = field(map, "provider");
    // The source fills in for a missing provider alone. One that is present but unknown becomes
    // Google: source "microsoft" with provider "x" gives Google.
    e.provider = provider ? providerFrom(provider) : e.source;
    e.meetingKeys = textEntries(map, "meetingKeys");
    e.unavailableConnections = textEntries(map, "unavailableConnections");
    const std::optional<QString> summary = text(map, "summary");
    // A summary with visible text is kept untrimmed.
    e.title = summary && !summary->trimmed().isEmpty() ? *summary : QStringLiteral("Untitled event");
    e.description = text(map, "description");
    e.location = notBlank(text(map, "location"));
    e.meetingLink = text(map, "meetingLink");
    const Json *start = subMap(map, "start");
    const Json *end = subMap(map, "end");
    e.start = dateTimeIn(start, "dateTime");
    e.end = dateTimeIn(end, "dateTime");
    // A usable `dateTime` wins over `date`, so an event with both is timed. With `dateTime` null
    // and `date` "2025-03-04" it is all-day.
    e.isAllDay = start && !field(*start, "dateTime") && field(*start, "date");
    e.startDate = dateIn(start);
    e.endDate = dateIn(end);
    e.timeZone = start ? text(*start, "timeZone") : std::nullopt;
    // The end's zone is a fallback for a start without one.
    if (!e.timeZone && end) e.timeZone = text(*end, "timeZone");
    e.htmlLink = text(map, "htmlLink");
    // Entries that are not maps are skipped, but a wrongly typed text inside an attendee throws
    // and fails the whole event.
    if (const Json *attendees = list(map, "attendees"))
        for (const Json &entry : *attendees)
            if (entry.is_object()) e.attendees.push_back(CalendarAttendeePreview::fromJson(entry));
    if (const Json *organizer = subMap(map, "organizer")) {
        e.organizerEmail = text(*organizer, "email");
        e.organizerName = text(*organizer, "displayName");
    }
    e.recurringEventId = text(map, "recurringEventId");
    e.isRecurring = exactlyTrue(map, "isRecurring");
    e.conferenceType = text(map, "conferenceType");
    e.conferenceNotes = text(map, "conferenceNotes");
    e.eventType = text(map, "eventType");
    if (outermost) {
        if (const Json *concurrent = list(map, "concurrentEvents")) {
            for (std::size_t i = 0; i < concurrent->size(); ++i) {
                const Json &entry = (*concurrent)[i];
                if (!entry.is_object()) continue;
                // Caught per entry, so a bad concurrent event costs itself and not the outer
                // event.
                try {
                    e.concurrentEvents.push_back(readEvent(entry, false));
                } catch (const CalendarEventParseError &error) {
                    logger().w(kTag + QStringLiteral("Skipped concurrent event %1: %2").arg(i).arg(QString::fromUtf8(error.what())));
                }
            }
        }
    }
    return e;
}

}  // namespace

QString calendarProviderName(CalendarProvider provider) {
    switch (provider) {
    case CalendarProvider::google: return QStringLiteral("google");
    case CalendarProvider::microsoft: return QStringLiteral("microsoft");
    case CalendarProvider::apple: return QStringLiteral("apple");
    }
    return {};
}

CalendarAttendeePreview CalendarAttendeePreview::fromJson(const Json &map) {
    CalendarAttendeePreview a;
    // Gives an attendee with no fields set instead of throwing.
    if (!map.is_object()) return a;
    a.email = text(map, "email");
    a.displayName = text(map, "displayName");
    a.responseStatus = text(map, "responseStatus");
    a.isOrganizer = exactlyTrue(map, "isOrganizer");
    a.isSelf = exactlyTrue(map, "isSelf");
    a.isOptional = exactlyTrue(map, "isOptional");
    a.isResource = exactlyTrue(map, "isResource");
    return a;
}

CalendarEventPreview CalendarEventPreview::fromJson(const Json &map) { return readEvent(map, true); }

CalendarEventPreview CalendarEventPreview::copyWith(std::vector<CalendarEventPreview> concurrent,
                                                    std::optional<QStringList> unavailable) const {
    CalendarEventPreview copy = *this;
    copy.concurrentEvents = std::move(concurrent);
    // None keeps the event's own list; an empty list replaces it.
    if (unavailable) copy.unavailableConnections = std::move(*unavailable);
    return copy;
}

std::optional<QDateTime> CalendarEventPreview::effectiveStart() const { return start ? start : startDate; }

// Has a value whenever effectiveStart() has one; isInActiveWindow relies on that when it
// dereferences the result.
std::optional<QDateTime> CalendarEventPreview::effectiveEnd() const {
    if (end) return end;
    if (endDate) return endDate;
    return effectiveStart();
}

// An event without a connection equals one on "primary". A missing id becomes an empty text, so
// the comparing methods check `id` first.
CalendarPickIdentity CalendarEventPreview::pickIdentity() const {
    return {connectionId.value_or(QStringLiteral("primary")), id.value_or(QString())};
}

namespace {
bool sharesMeetingKey(const CalendarEventPreview &a, const CalendarEventPreview &b) {
    return std::any_of(a.meetingKeys.begin(), a.meetingKeys.end(),
                       [&b](const QString &key) { return b.meetingKeys.contains(key); });
}
}  // namespace

bool CalendarEventPreview::isSameMeeting(const CalendarEventPreview &other) const {
    // When both events have keys, the keys decide alone: the same id with no common key means two
    // meetings. The identity counts when either side has none.
    if (!meetingKeys.isEmpty() && !other.meetingKeys.isEmpty()) return sharesMeetingKey(*this, other);
    if (!id) return false;
    return pickIdentity() == other.pickIdentity();
}

bool CalendarEventPreview::hasSamePickIdentity(const CalendarEventPreview *other) const {
    // Comparing addresses first lets an event without an id match itself.
    if (other == this) return true;
    if (!id || !other) return false;
    return pickIdentity() == other->pickIdentity();
}

// Broader than isSameMeeting: the same identity is enough even when both events have keys and none
// is shared.
bool CalendarEventPreview::matchesPick(const CalendarEventPreview *other) const {
    if (hasSamePickIdentity(other)) return true;
    return other && sharesMeetingKey(*this, *other);
}

bool CalendarEventPreview::isInActiveWindow(const QDateTime &time) const {
    const std::optional<QDateTime> from = effectiveStart();
    if (!from) return false;
    const QDateTime until = *effectiveEnd();
    return from->addSecs(-meeting_identity::kActiveWindowSeconds) <= time &&
           time <= until.addSecs(meeting_identity::kActiveWindowSeconds);
}

// Works on pointers to this event and its concurrent events, which don't change during the call,
// and copies the chosen ones at the end. The copy of this event still carries its full concurrent
// list.
std::vector<CalendarEventPreview> CalendarEventPreview::inviteCandidates(const QDateTime &now) const {
    std::vector<std::pair<const CalendarEventPreview *, std::size_t>> kept;
    auto consider = [&](const CalendarEventPreview &event, std::size_t position) {
        if (!event.isInActiveWindow(now)) return;
        // The first one considered wins, so this event is preferred to a concurrent copy of the
        // same meeting.
        for (const auto &k : kept)
            if (k.first->isSameMeeting(event)) return;
        kept.emplace_back(&event, position);
    };
    consider(*this, 0);
    for (std::size_t i = 0; i < concurrentEvents.size(); ++i) consider(concurrentEvents[i], i + 1);
    // std::sort is not stable, so the position settles equal starts. Every kept event passed
    // isInActiveWindow and therefore has a start to dereference.
    std::sort(kept.begin(), kept.end(), [](const auto &a, const auto &b) {
        const QDateTime sa = *a.first->effectiveStart(), sb = *b.first->effectiveStart();
        if (sa != sb) return sa < sb;
        return a.second < b.second;
    });
    std::vector<CalendarEventPreview> out;
    out.reserve(kept.size());
    for (const auto &k : kept) out.push_back(*k.first);
    return out;
}

QString utcIsoWithMilliseconds(const QDateTime &time) {
    // The conversion must come first, as the "Z" is simply appended. 10:30 at UTC+1 is written as
    // 09:30 with "Z".
    return time.toTimeZone(QTimeZone::utc()).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + QLatin1Char('Z');
}

CalendarWindow calendarWindowFromAnswer(const Json &answer) {
    CalendarWindow window;
    // An answer of the wrong shape gives an empty window, and so does a wrongly typed list for its
    // own part; neither throws.
    if (!answer.is_object()) return window;
    const auto events = answer.find("events");
    if (events != answer.end() && events->is_array()) {
        for (std::size_t i = 0; i < events->size(); ++i) {
            const Json &entry = (*events)[i];
            if (!entry.is_object()) continue;
            try {
                window.events.push_back(CalendarEventPreview::fromJson(entry));
            } catch (const CalendarEventParseError &error) {
                logger().w(kTag + QStringLiteral("Skipped calendar window event %1: %2").arg(i).arg(QString::fromUtf8(error.what())));
            }
        }
    }
    const auto unavailable = answer.find("unavailableConnections");
    if (unavailable != answer.end() && unavailable->is_array())
        for (const Json &entry : *unavailable)
            if (entry.is_string()) window.unavailableConnections << QString::fromStdString(entry.get<std::string>());
    return window;
}

namespace meeting_identity {

namespace {

// Configuration of the recognised conference hosts.
const QString kMeetHost = QStringLiteral("meet.google.com");
// These hosts must match exactly, whereas subdomains are accepted for the Zoom domain.
const QStringList kTeamsHosts{QStringLiteral("teams.microsoft.com"), QStringLiteral("teams.live.com"),
                              QStringLiteral("gov.teams.microsoft.us")};
const QString kZoomDomain = QStringLiteral("zoom.us");

const QRegularExpression &outlookUid() {
    // Matches 32 fixed characters followed by at least 8 hexadecimal digits, in lower case, so the
    // text must be lower-cased first.
    static const QRegularExpression re(QStringLiteral("^040000008200e00074c5b7101a82e008[0-9a-f]{8,}\\z"));
    return re;
}
const QRegularExpression &urlPattern() {
    static const QRegularExpression re(QStringLiteral("https?://[^\\s<>\"']+"), QRegularExpression::CaseInsensitiveOption);
    return re;
}
const QRegularExpression &trailingPunctuation() {
    static const QRegularExpression re(QStringLiteral("[),.;\\]]+\\z"));
    return re;
}
const QRegularExpression &urlParts() {
    // Captures scheme, host part and path. Query and fragment stay out, so they don't affect the
    // conference id.
    static const QRegularExpression re(QStringLiteral("^(https?:)[/\\\\]+([^/\\\\?#]+)([^?#]*)"),
                                       QRegularExpression::CaseInsensitiveOption);
    return re;
}
const QRegularExpression &encodedDot() {
    static const QRegularExpression re(QStringLiteral("%2e"), QRegularExpression::CaseInsensitiveOption);
    return re;
}
const QRegularExpression &meetPath() {
    static const QRegularExpression re(QStringLiteral("^/([a-z]{3}-[a-z]{4}-[a-z]{3})/?\\z"),
                                       QRegularExpression::CaseInsensitiveOption);
    return re;
}
const QRegularExpression &teamsPath() {
    static const QRegularExpression re(QStringLiteral("(?:^|/)(19:meeting_[^/@]+@thread\\.v2)(?:/|\\z)"),
                                       QRegularExpression::CaseInsensitiveOption);
    return re;
}
const QRegularExpression &zoomPath() {
    static const QRegularExpression re(QStringLiteral("/(?:j|wc|my/join)/([0-9]{9,11})(?:/|\\z)"));
    return re;
}

// Prepares a path for QUrl. Backslashes become slashes, and encoded dot segments become plain ones
// so that QUrl can resolve them. Every other "%" is escaped, so existing escapes pass through QUrl
// unchanged until conferenceIdOf restores them. For example, "/a/%2E%2e/b%40c" becomes
// "/a/../b%2540c".
QString normalisedPath(QString path) {
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    QStringList segments = path.split(QLatin1Char('/'));
    for (QString &segment : segments) {
        // Decoded on a copy, because a dot escape inside a longer segment such as "a%2eb" must
        // stay as written.
        QString dots = segment;
        dots.replace(encodedDot(), QStringLiteral("."));
        if (dots == QLatin1String(".") || dots == QLatin1String(".."))
            segment = dots;
        else
            segment.replace(QLatin1Char('%'), QStringLiteral("%25"));
    }
    return segments.join(QLatin1Char('/'));
}

// Gives the id for a recognised host with a matching path, otherwise none. The result is the bare
// id, so links to one meeting that differ in their query still agree.
std::optional<QString> conferenceIdOf(const QString &candidate) {
    const QRegularExpressionMatch parts = urlParts().match(candidate);
    if (!parts.hasMatch()) return std::nullopt;
    const QString rebuilt = parts.captured(1) + QStringLiteral("//") + parts.captured(2) + normalisedPath(parts.captured(3));
    QUrl url(rebuilt, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) return std::nullopt;
    // Resolves "." and ".." before the path is matched, so the patterns see the path that the link
    // really leads to.
    url = url.adjusted(QUrl::NormalizePathSegments);
    if (url.port() > 65535) return std::nullopt;
    const QString host = url.host().toLower();
    QString path = url.path(QUrl::FullyEncoded);
    // Undoes the escaping of normalisedPath: "%2540" is "%40" again.
    path.replace(QStringLiteral("%25"), QStringLiteral("%"));
    if (host == kMeetHost) {
        const QRegularExpressionMatch m = meetPath().match(path);
        // Lower-cased because the path is matched without regard to case; "ABC-defg-hij" and
        // "abc-defg-hij" must give one key.
        if (m.hasMatch()) return m.captured(1).toLower();
        return std::nullopt;
    }
    if (kTeamsHosts.contains(host)) {
        const QString decoded = QUrl::fromPercentEncoding(path.toUtf8());
        const QRegularExpressionMatch m = teamsPath().match(decoded);
        if (m.hasMatch()) return m.captured(1);
        return std::nullopt;
    }
    // The added dot requires a real subdomain: "us02web.zoom.us" matches and "notzoom.us" does
    // not.
    if (host == kZoomDomain || host.endsWith(QLatin1Char('.') + kZoomDomain)) {
        const QRegularExpressionMatch m = zoomPath().match(path);
        if (m.hasMatch()) return m.captured(1);
    }
    return std::nullopt;
}

}  // namespace

QString sha256Hex(const QString &text) {
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
}

// Tries each URL in turn and goes on past those that are not recognised, so a conference link may
// follow ordinary links.
std::optional<std::pair<QString, QString>> conferenceIn(const std::optional<QString> &text) {
    if (!text) return std::nullopt;
    QRegularExpressionMatchIterator it = urlPattern().globalMatch(*text);
    while (it.hasNext()) {
        QString candidate = it.next().captured(0);
        candidate.remove(trailingPunctuation());
        if (const std::optional<QString> id = conferenceIdOf(candidate)) return std::make_pair(*id, candidate);
    }
    return std::nullopt;
}

std::optional<QString> meetingUrlIn(const std::optional<QString> &text) {
    if (auto found = conferenceIn(text)) return found->second;
    return std::nullopt;
}

// Gives at most two keys, or none when the uid is blank and no conference is found; isSameMeeting
// then falls back to the identity.
QStringList meetingKeysFor(const QDateTime &start, const QDateTime &end, const std::optional<QString> &uid,
                           const std::vector<std::optional<QString>> &links, const std::optional<QString> &location,
                           const std::optional<QString> &description) {
    // Part of both keys, so occurrences of a series that share a uid or a link but start at
    // different times stay distinct.
    const QString startMs = QString::number(start.toMSecsSinceEpoch());
    QStringList texts;
    QString normalised = uid ? uid->trimmed().toLower() : QString();
    // Blanks characters 32 to 39, so uids that differ just there give the same key. The pattern
    // guarantees that these 8 characters exist.
    if (outlookUid().match(normalised).hasMatch()) normalised.replace(32, 8, QStringLiteral("00000000"));
    if (!normalised.isEmpty()) texts << QStringLiteral("uid|") + normalised + QLatin1Char('|') + startMs;
    std::vector<std::optional<QString>> searched = links;
    searched.push_back(location);
    searched.push_back(description);
    // Stops at the first text with a conference, so a second link in the description adds no key.
    // The order sets the priority.
    for (const std::optional<QString> &candidate : searched) {
        if (const auto found = conferenceIn(candidate)) {
            // Includes the end as well, unlike the uid key: the same link and start with different
            // ends gives different link keys.
            texts << QStringLiteral("link|") + found->first + QLatin1Char('|') + startMs + QLatin1Char('|') +
                         QString::number(end.toMSecsSinceEpoch());
            break;
        }
    }
    QStringList keys;
    for (const QString &keyText : texts) keys << sha256Hex(keyText);
    // Sorted by hash, so the position of a key doesn't tell whether it came from the uid or the
    // link.
    std::sort(keys.begin(), keys.end());
    return keys;
}

}  // namespace meeting_identity
