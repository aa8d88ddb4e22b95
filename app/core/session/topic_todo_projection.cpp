#include "core/session/topic_todo_projection.h"

#include "core/session/session_helpers.h"
#include "runtime/json_variant.h"

#include <QRegularExpression>

#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>

#include <algorithm>
#include <memory>

namespace {

using Json = nlohmann::ordered_json;
using session_helpers::textOf;

// "in N days" past this gives no date: a hundred years of to-dos is plenty.
constexpr qint64 kMaxDaysAhead = 36'500;

const char *const kWeekdays[] = {"monday", "tuesday", "wednesday", "thursday", "friday", "saturday", "sunday"};

int weekdayNumber(const QString &name) {
    for (int i = 0; i < 7; ++i)
        if (name == QLatin1String(kWeekdays[i])) return i + 1;
    return 0;
}

// A due date is a local day, held as its first moment (00:00, or later where a clock change
// skips midnight).
QDateTime midnight(const QDate &day) { return day.startOfDay(); }

// Calendar days on, not 24-hour steps: across a clock change the day stays the day.
QDateTime plusDays(const QDate &day, qint64 days) { return midnight(day.addDays(days)); }

// The next `target` weekday on or after `day` (strictly after when `strictly`).
QDateTime nextWeekday(const QDate &day, int target, bool strictly) {
    int d = ((target - day.dayOfWeek()) % 7 + 7) % 7;
    if (strictly && d == 0) d = 7;
    return plusDays(day, d);
}

std::optional<QDateTime> validatedDate(int year, int month, int day) {
    if (month < 1 || month > 12 || day < 1 || day > 31) return std::nullopt;
    const QDate date(year, month, day);
    if (!date.isValid() || date.year() != year || date.month() != month || date.day() != day) return std::nullopt;
    return midnight(date);
}

bool isUsLocale(const QString &localeName) {
    const QString name = QString(localeName).replace(u'-', u'_').toLower();
    return name == u"en_us" || name.endsWith(u"_us");
}

// Month and day of "<word> <day>" read leniently with the locale's "MMM d".
std::optional<std::pair<int, int>> monthAndDay(const QString &text, const QString &localeName) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale locale(QString(localeName).replace(u'-', u'_').toLatin1().constData());
    icu::SimpleDateFormat format(icu::UnicodeString("MMM d"), locale, status);
    if (U_FAILURE(status)) return std::nullopt;
    format.setLenient(true);
    const std::u16string utf16 = text.toStdU16String();
    const icu::UnicodeString input(reinterpret_cast<const UChar *>(utf16.data()), int32_t(utf16.size()));
    icu::ParsePosition position(0);
    const UDate parsed = format.parse(input, position);
    if (position.getErrorIndex() >= 0 || position.getIndex() == 0) return std::nullopt;
    std::unique_ptr<icu::Calendar> calendar(format.getCalendar()->clone());
    calendar->setTime(parsed, status);
    const int month = calendar->get(UCAL_MONTH, status) + 1;
    const int day = calendar->get(UCAL_DATE, status);
    if (U_FAILURE(status)) return std::nullopt;
    return std::pair{month, day};
}

const QRegularExpression &rx(const char *pattern) {
    // Each pattern is used for whole phrases; \z keeps "$" from matching before a final line feed.
    static std::map<const char *, QRegularExpression> cache;
    auto it = cache.find(pattern);
    if (it == cache.end())
        it = cache.emplace(pattern, QRegularExpression(QString::fromUtf8(pattern), QRegularExpression::UseUnicodePropertiesOption)).first;
    return it->second;
}

int compareSessions(const TopicTodoEntry &a, const TopicTodoEntry &b) {
    if (a.sessionDate && b.sessionDate && *a.sessionDate != *b.sessionDate) return *a.sessionDate > *b.sessionDate ? -1 : 1;
    if (a.sessionDate.has_value() != b.sessionDate.has_value()) return a.sessionDate ? -1 : 1;
    return a.sessionIndex == b.sessionIndex ? 0 : (a.sessionIndex < b.sessionIndex ? -1 : 1);
}

int compareBySession(const TopicTodoEntry &a, const TopicTodoEntry &b) {
    if (const int c = compareSessions(a, b)) return c;
    return a.todoIndex == b.todoIndex ? 0 : (a.todoIndex < b.todoIndex ? -1 : 1);
}

bool hasPhrase(const TopicTodoEntry &e) { return e.rawDueDate && !e.rawDueDate->trimmed().isEmpty(); }

int compareUnresolvedKind(const TopicTodoEntry &a, const TopicTodoEntry &b) {
    if (hasPhrase(a) == hasPhrase(b)) return 0;
    return hasPhrase(a) ? -1 : 1;
}

int compareNoSpecificDate(const TopicTodoEntry &a, const TopicTodoEntry &b) {
    if (const int c = compareUnresolvedKind(a, b)) return c;
    return compareBySession(a, b);
}

int compareDueDate(const TopicTodoEntry &a, const TopicTodoEntry &b) {
    if (a.resolvedDueDate && b.resolvedDueDate) {
        if (*a.resolvedDueDate != *b.resolvedDueDate) return *a.resolvedDueDate < *b.resolvedDueDate ? -1 : 1;
    } else if (a.resolvedDueDate || b.resolvedDueDate) {
        return a.resolvedDueDate ? -1 : 1;
    } else if (const int c = compareUnresolvedKind(a, b)) {
        return c;
    }
    if (const int c = compareSessions(a, b)) return c;
    return a.todoIndex == b.todoIndex ? 0 : (a.todoIndex < b.todoIndex ? -1 : 1);
}

std::vector<TopicTodoEntry> sorted(std::vector<TopicTodoEntry> entries, int (*order)(const TopicTodoEntry &, const TopicTodoEntry &)) {
    std::stable_sort(entries.begin(), entries.end(), [order](const auto &a, const auto &b) { return order(a, b) < 0; });
    return entries;
}

}  // namespace

std::optional<QDateTime> TopicTodoProjection::resolveDueDate(const std::optional<QString> &raw,
                                                             const std::optional<QDate> &sessionDate,
                                                             const QString &localeName) {
    if (!raw || !sessionDate) return std::nullopt;
    QString text = raw->trimmed();
    // "friday at 3pm" and "friday @ 10:00" are read as "friday".
    static const QRegularExpression timePart(QStringLiteral(R"(\s+(?:at|@)\s+.)"), QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch time = timePart.match(text);
    if (time.hasMatch()) text = text.left(time.capturedStart()).trimmed();
    const QString phrase = text.toLower();
    if (phrase.isEmpty() || phrase.startsWith(u"every ")) return std::nullopt;
    const QDate &day = *sessionDate;

    if (const auto m = rx(R"(^(\d{4})-(\d{2})-(\d{2})\z)").match(phrase); m.hasMatch())
        return validatedDate(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    if (phrase == u"today") return midnight(day);
    if (phrase == u"tomorrow") return plusDays(day, 1);
    if (const auto m = rx(R"(^in\s+(\d+)\s+days?\z)").match(phrase); m.hasMatch()) {
        bool ok = false;
        const qint64 n = m.captured(1).toLongLong(&ok);
        if (!ok || n > kMaxDaysAhead) return std::nullopt;
        return plusDays(day, n);
    }
    if (phrase == u"next week") return plusDays(day, 7);
    if (phrase == u"this week" || phrase == u"end of week") return nextWeekday(day, 5, false);
    if (const auto m = rx(R"(^before\s+next\s+(monday|tuesday|wednesday|thursday|friday|saturday|sunday)\z)").match(phrase); m.hasMatch())
        return nextWeekday(day, weekdayNumber(m.captured(1)), true);
    if (const auto m = rx(R"(^next\s+(monday|tuesday|wednesday|thursday|friday|saturday|sunday)\z)").match(phrase); m.hasMatch())
        return nextWeekday(day, weekdayNumber(m.captured(1)), true);
    if (const auto m = rx(R"(^(monday|tuesday|wednesday|thursday|friday|saturday|sunday)\z)").match(phrase); m.hasMatch())
        return nextWeekday(day, weekdayNumber(m.captured(1)), false);
    if (const auto m = rx(R"(^(\d{1,2})/(\d{1,2})/(\d{4})\z)").match(phrase); m.hasMatch()) {
        const int a = m.captured(1).toInt(), b = m.captured(2).toInt(), year = m.captured(3).toInt();
        if (a >= 13) return validatedDate(year, b, a);
        if (b >= 13) return validatedDate(year, a, b);
        return isUsLocale(localeName) ? validatedDate(year, a, b) : validatedDate(year, b, a);
    }
    if (const auto m = rx(R"(^([\p{L}.]+)\s+(\d{1,2})\z)").match(text); m.hasMatch()) {
        const std::optional<std::pair<int, int>> read = monthAndDay(m.captured(1) + u' ' + m.captured(2), localeName);
        if (!read) return std::nullopt;
        const std::optional<QDateTime> thisYear = validatedDate(day.year(), read->first, read->second);
        if (thisYear && thisYear->date() < day) return validatedDate(day.year() + 1, read->first, read->second);
        return thisYear;
    }
    return std::nullopt;
}

TopicTodoProjection::TopicTodoProjection(QString localeName, const std::vector<TopicTodoSession> &sessions, const QDateTime &today)
    : localeName_(std::move(localeName)), today_(midnight(today.date())) {
    for (std::size_t i = 0; i < sessions.size(); ++i) {
        const TopicTodoSession &session = sessions[i];
        const QString sessionId = session.id.trimmed();
        if (sessionId.isEmpty() || !session.todoListJson) continue;
        const std::optional<Json> list = JsonVariant::parseText<Json>(session.todoListJson->toStdString());
        if (!list || !list->is_array()) continue;
        std::optional<QDate> sessionDate;
        if (session.date)
            if (const std::optional<QDateTime> parsed = session_helpers::parseSessionDate(*session.date); parsed && parsed->isValid())
                sessionDate = parsed->toLocalTime().date();
        const QString title = session.title.trimmed();
        for (std::size_t j = 0; j < list->size(); ++j) {
            const Json &item = (*list)[j];
            if (!item.is_object()) continue;
            Json todo = item;
            const Json &text = session_helpers::field(item, "text");
            if (text.is_null() || textOf(text).trimmed().isEmpty()) continue;
            if (!text.is_string()) todo["text"] = textOf(text).toStdString();
            todo["completed"] = item.value("completed", Json()) == Json(true);
            todo["is_exported"] = item.value("is_exported", Json()) == Json(true);
            TopicTodoEntry entry;
            const Json &id = session_helpers::field(item, "id");
            if (id.is_string() && !QString::fromStdString(id.get<std::string>()).trimmed().isEmpty())
                entry.todoId = QString::fromStdString(id.get<std::string>()).trimmed();
            entry.key = entry.todoId ? sessionId + QStringLiteral(":id:") + *entry.todoId
                                     : sessionId + QStringLiteral(":index:") + QString::number(j);
            const Json &due = session_helpers::field(item, "dueDate");
            if (!due.is_null()) {
                entry.rawDueDate = textOf(due);
                if (!due.is_string()) todo["dueDate"] = entry.rawDueDate->toStdString();
            }
            entry.resolvedDueDate = resolveDueDate(entry.rawDueDate, sessionDate, localeName_);
            entry.completed = todo["completed"].get<bool>();
            entry.todo = std::move(todo);
            entry.session = session.session;
            entry.sessionId = sessionId;
            entry.sessionTitle = title.isEmpty() ? sessionId : title;
            entry.sessionDate = sessionDate;
            entry.sessionIndex = int(i);
            entry.todoIndex = int(j);
            entries_.push_back(std::move(entry));
        }
    }
}

int TopicTodoProjection::completedCount() const {
    return int(std::count_if(entries_.begin(), entries_.end(), [](const TopicTodoEntry &e) { return e.completed; }));
}

bool TopicTodoProjection::hasResolvedOpenDueDates() const {
    return std::any_of(entries_.begin(), entries_.end(), [](const TopicTodoEntry &e) { return !e.completed && e.resolvedDueDate; });
}

std::vector<TopicTodoSection> TopicTodoProjection::sections(TopicTodoOrganization organization, bool includeCompleted) const {
    std::vector<TopicTodoEntry> open, done;
    for (const TopicTodoEntry &e : entries_) (e.completed ? done : open).push_back(e);
    std::vector<TopicTodoSection> out;
    if (organization == TopicTodoOrganization::DueDate) {
        const TopicTodoSectionKind kinds[] = {TopicTodoSectionKind::Overdue, TopicTodoSectionKind::Today,
                                              TopicTodoSectionKind::NextSevenDays, TopicTodoSectionKind::Later,
                                              TopicTodoSectionKind::NoSpecificDate};
        const QDate today = today_.date(), weekAhead = today.addDays(7);
        const auto kindOf = [&](const TopicTodoEntry &e) {
            if (!e.resolvedDueDate) return TopicTodoSectionKind::NoSpecificDate;
            const QDate due = e.resolvedDueDate->date();
            if (due < today) return TopicTodoSectionKind::Overdue;
            if (due == today) return TopicTodoSectionKind::Today;
            if (due > weekAhead) return TopicTodoSectionKind::Later;
            return TopicTodoSectionKind::NextSevenDays;
        };
        for (const TopicTodoSectionKind kind : kinds) {
            std::vector<TopicTodoEntry> members;
            for (const TopicTodoEntry &e : open)
                if (kindOf(e) == kind) members.push_back(e);
            if (members.empty()) continue;
            members = sorted(std::move(members), kind == TopicTodoSectionKind::NoSpecificDate ? compareNoSpecificDate : compareDueDate);
            out.push_back({kind, std::move(members), {}, {}});
        }
    } else {
        std::vector<std::vector<TopicTodoEntry>> groups;
        for (const TopicTodoEntry &e : open) {
            auto it = std::find_if(groups.begin(), groups.end(), [&](const auto &g) { return g.front().sessionId == e.sessionId; });
            if (it == groups.end()) groups.push_back({e});
            else it->push_back(e);
        }
        std::stable_sort(groups.begin(), groups.end(), [](const auto &a, const auto &b) { return compareSessions(a.front(), b.front()) < 0; });
        for (auto &group : groups) {
            std::vector<TopicTodoEntry> members = sorted(std::move(group), compareBySession);
            const QString id = members.front().sessionId, title = members.front().sessionTitle;
            out.push_back({TopicTodoSectionKind::Session, std::move(members), id, title});
        }
    }
    if (includeCompleted && !done.empty())
        out.push_back({TopicTodoSectionKind::Completed,
                       sorted(std::move(done), organization == TopicTodoOrganization::DueDate ? compareDueDate : compareBySession), {}, {}});
    return out;
}
