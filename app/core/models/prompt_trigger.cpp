#include "core/models/prompt_trigger.h"

#include <array>
#include <string_view>
#include <utility>

namespace {

constexpr std::pair<NotificationReason, std::string_view> kReasonWire[] = {
    {NotificationReason::accepted, "accepted"},
    {NotificationReason::userDismissed, "userDismissed"},
    {NotificationReason::autoDismissed, "autoDismissed"},
    {NotificationReason::evicted, "evicted"},
    {NotificationReason::programmaticDismissed, "programmaticDismissed"},
    {NotificationReason::showFailed, "showFailed"},
};

struct AppNames {
    DetectedMeetingApp app;
    const char *id;
    const char *displayName;
};
constexpr AppNames kAppNames[] = {
    {DetectedMeetingApp::zoom, "zoom", "Zoom"},
    {DetectedMeetingApp::teams, "teams", "Microsoft Teams"},
    {DetectedMeetingApp::webex, "webex", "Webex"},
    {DetectedMeetingApp::faceTime, "faceTime", "FaceTime"},
    {DetectedMeetingApp::browser, "browser", "Web browsers"},
};

void addOnce(QStringList &keys, const QString &key) {
    if (!keys.contains(key)) keys << key;
}

}  // namespace

QString meetingPromptSourceKindName(MeetingPromptSourceKind kind) {
    return kind == MeetingPromptSourceKind::calendar ? QStringLiteral("calendar") : QStringLiteral("applicationActivity");
}

QString detectedMeetingAppId(DetectedMeetingApp app) {
    for (const AppNames &names : kAppNames)
        if (names.app == app) return QString::fromLatin1(names.id);
    return {};
}

std::optional<DetectedMeetingApp> detectedMeetingAppFromId(const QString &id) {
    for (const AppNames &names : kAppNames)
        if (id == QLatin1String(names.id)) return names.app;
    return std::nullopt;
}

QString detectedMeetingAppDisplayName(DetectedMeetingApp app) {
    for (const AppNames &names : kAppNames)
        if (names.app == app) return QString::fromLatin1(names.displayName);
    return {};
}

QString notificationReasonWire(NotificationReason reason) {
    for (const auto &[value, wire] : kReasonWire)
        if (value == reason) return QString::fromLatin1(wire.data(), qsizetype(wire.size()));
    return {};
}

NotificationReason notificationReasonFromWire(const std::optional<QString> &text) {
    if (!text) return NotificationReason::unknown;
    for (const auto &[value, wire] : kReasonWire)
        if (*text == QLatin1String(wire.data(), qsizetype(wire.size()))) return value;
    return NotificationReason::unknown;
}

PromptTrigger PromptTrigger::applicationActivity(DetectedMeetingApp app, const QDateTime &start,
                                                 std::optional<CalendarEventPreview> event, int generation) {
    PromptTrigger t;
    t.eventId = QStringLiteral("applicationActivity:") + detectedMeetingAppId(app) + QLatin1Char(':') + QString::number(generation);
    if (app == DetectedMeetingApp::browser)
        t.title = event ? event->title : detectedMeetingAppDisplayName(app);
    else
        t.title = detectedMeetingAppDisplayName(app);
    t.start = start;
    t.event = std::move(event);
    t.sourceKind = MeetingPromptSourceKind::applicationActivity;
    t.app = app;
    t.activityGeneration = generation;
    return t;
}

QString PromptTrigger::occurrenceKey() const {
    if (sourceKind == MeetingPromptSourceKind::applicationActivity) {
        const QString appText = app ? detectedMeetingAppId(*app) : QStringLiteral("null");
        const QString generation = activityGeneration ? QString::number(*activityGeneration) : QStringLiteral("null");
        return QStringLiteral("applicationActivity|") + appText + QLatin1Char('|') + generation;
    }
    return eventId + QLatin1Char('|') + utcIsoWithMilliseconds(start);
}

QStringList PromptTrigger::writtenOccurrenceKeys() const {
    QStringList keys;
    if (sourceKind == MeetingPromptSourceKind::applicationActivity) {
        keys << occurrenceKey();
        return keys;
    }
    const QString connection =
        connectionId ? *connectionId : (event && event->connectionId ? *event->connectionId : QStringLiteral("primary"));
    addOnce(keys, connection + QLatin1Char('|') + occurrenceKey());
    for (const QString &key : meetingKeys) addOnce(keys, key);
    if (event)
        for (const QString &key : event->meetingKeys) addOnce(keys, key);
    return keys;
}

QStringList PromptTrigger::checkedOccurrenceKeys() const {
    QStringList keys = writtenOccurrenceKeys();
    addOnce(keys, occurrenceKey());
    return keys;
}

bool PromptTrigger::operator==(const PromptTrigger &other) const {
    return eventId == other.eventId && title == other.title && meetingLink == other.meetingLink &&
           start == other.start && start.timeSpec() == other.start.timeSpec() && sourceKind == other.sourceKind &&
           app == other.app && activityGeneration == other.activityGeneration;
}

size_t qHash(const PromptTrigger &t, size_t seed) {
    QtPrivate::QHashCombine combine;
    seed = combine(seed, t.eventId);
    seed = combine(seed, t.title);
    seed = combine(seed, t.meetingLink.value_or(QString()));
    seed = combine(seed, t.start.toMSecsSinceEpoch());
    seed = combine(seed, int(t.start.timeSpec() == Qt::UTC));
    seed = combine(seed, int(t.sourceKind));
    seed = combine(seed, t.app ? int(*t.app) : -1);
    seed = combine(seed, t.activityGeneration.value_or(-1));
    return seed;
}
