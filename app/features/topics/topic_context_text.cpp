/*
 * Turns a topic's texts and its session maps into plain-text prompt sections. combine and
 * authoredWithNameLines lay out what the user wrote, while limitContext and liveContext build the
 * background from session maps: both take the sessions by value, sort that copy by date and print
 * each session between a header line and a "---" line. limitContext works against the character
 * budgets in two passes through sessionBlock, first with whole notes and then with shortened
 * texts; liveContext prints everything and applies no budget. No state is kept between calls. A
 * missing date, duration or text drops its line, while a missing title becomes "Untitled".
 */
#include "features/topics/topic_context_text.h"

#include "features/history/ports.h"
#include "runtime/logger.h"

#include <QDateTime>
#include <QLocale>

#include <algorithm>

using Json = nlohmann::ordered_json;

namespace topic_context_text {

namespace {

const QString kContextTitle = QStringLiteral("Topic Context \u2014 long-lived notes supplied by the user.");
const QString kBackgroundTitle = QStringLiteral("Topic Background & Memory \u2014 highlights from previous sessions.");
const QString kPreviousParticipants = QStringLiteral(
    "IMPORTANT: The historical session summaries below contain participants from PREVIOUS meetings. You may reference them when "
    "discussing continuity or follow-ups (e.g., \"Following up on Sarah's idea from last session...\"), but do NOT assume they are "
    "participants in the CURRENT meeting. Identify current meeting participants ONLY from the current transcript and user-provided "
    "context.");

// Tries the form with milliseconds first, then plain ISO. Empty or other text gives nullopt, which
// the callers treat as no date rather than as an error.
std::optional<QDateTime> parsedDate(const QString &value) {
    QDateTime parsed = QDateTime::fromString(value, Qt::ISODateWithMs);
    if (!parsed.isValid()) parsed = QDateTime::fromString(value, Qt::ISODate);
    if (!parsed.isValid()) return std::nullopt;
    return parsed;
}

// The session's date when it is ISO text (read in place: the sort reads it at every step).
std::optional<QDateTime> sessionDate(const SessionMap &session) {
    const std::string *date = session_record::dateTextIn(session);
    if (!date) return std::nullopt;
    return parsedDate(QString::fromStdString(*date));
}

// The calendar day is taken as the parsed value holds it, with no conversion to another time zone.
// Month names follow the application's default QLocale.
QString shortDate(const QDateTime &date) { return QLocale().toString(date.date(), QStringLiteral("MMM d, yyyy")); }

QString titleOf(const SessionRecord &session) {
    const QString title = session.titleText.value_or(QString());
    return title.isEmpty() ? QStringLiteral("Untitled") : title;
}

// A stable insertion sort: a pair whose dates do not parse counts as equal, which is no strict
// weak order, so the standard sorts may not be used.
void sortByDate(std::vector<SessionMap> &sessions, bool newestFirst) {
    bool warned = false;
    for (std::size_t i = 1; i < sessions.size(); ++i) {
        // Moves session j towards the front while it belongs before its neighbour. An undated
        // session stops the move, so nothing passes it: sorted newest first, [old, undated, new]
        // stays in that order.
        for (std::size_t j = i; j > 0; --j) {
            const auto later = sessionDate(sessions[j]);
            const auto earlier = sessionDate(sessions[j - 1]);
            if (!later || !earlier) {
                if (newestFirst && !warned) logger().w(QStringLiteral("Error parsing session dates for sorting: a date is not ISO-8601"));
                warned = true;
                break;
            }
            // Both comparisons are strict, so equal dates end the move and keep the order they
            // came in.
            if (newestFirst ? !(*later > *earlier) : !(*later < *earlier)) break;
            std::swap(sessions[j], sessions[j - 1]);
        }
    }
}

void appendLine(QString &out, const QString &line) {
    out += line;
    out += QLatin1Char('\n');
}

}  // namespace

QString combine(const QString &background, const QString &topicContext, const QString &description, const QString &name) {
    struct Section {
        // A reference, so it may only be bound to text that outlives the sections, as the
        // file-level titles do.
        const QString &title;
        QString body;
        const char *tag;
    };
    std::vector<Section> sections;
    if (!topicContext.trimmed().isEmpty()) sections.push_back({kContextTitle, topicContext.trimmed(), "topic_context"});
    if (!background.trimmed().isEmpty()) sections.push_back({kBackgroundTitle, background.trimmed(), "topic_background"});
    if (sections.empty()) return {};
    QString out;
    const QString trimmedName = name.trimmed();
    const QString trimmedDescription = description.trimmed();
    if (!trimmedName.isEmpty() || !trimmedDescription.isEmpty()) {
        if (!trimmedName.isEmpty()) appendLine(out, QStringLiteral("Topic name: ") + trimmedName);
        if (!trimmedDescription.isEmpty()) appendLine(out, QStringLiteral("Topic description: ") + trimmedDescription);
        out += QLatin1Char('\n');
    }
    for (std::size_t i = 0; i < sections.size(); ++i) {
        const Section &s = sections[i];
        if (i > 0) out += QLatin1Char('\n');
        // The background can name people from earlier meetings, so the warning about participants
        // goes right before that section and not before the user's own context.
        if (QLatin1String(s.tag) == QLatin1String("topic_background")) {
            appendLine(out, kPreviousParticipants);
            out += QLatin1Char('\n');
        }
        appendLine(out, s.title);
        appendLine(out, QStringLiteral("<%1>").arg(QLatin1String(s.tag)));
        appendLine(out, s.body);
        appendLine(out, QStringLiteral("</%1>").arg(QLatin1String(s.tag)));
    }
    return out.trimmed();
}

QString authoredWithNameLines(const QString &topicContext, const QString &description, const QString &name) {
    // With an empty background, combine returns nothing exactly when the context is blank. The
    // name and description, which combine then drops, are written out below instead.
    const QString combined = combine(QString(), topicContext, description, name);
    if (!combined.isEmpty()) return combined;
    QStringList lines;
    if (!name.trimmed().isEmpty()) lines << QStringLiteral("Topic name: ") + name.trimmed();
    if (!description.trimmed().isEmpty()) lines << QStringLiteral("Topic description: ") + description.trimmed();
    return lines.join(QLatin1Char('\n'));
}

QString earlierSessionHeader(const QString &title, const std::optional<QString> &isoDate) {
    const QString shown = title.trimmed().isEmpty() ? QStringLiteral("Untitled") : title.trimmed();
    std::optional<QDateTime> date;
    // A missing date and a date that does not parse both give the header without the date part.
    if (isoDate) date = parsedDate(*isoDate);
    if (!date) return QStringLiteral("=== EARLIER SESSION: ") + shown + QStringLiteral(" ===");
    return QStringLiteral("=== EARLIER SESSION: ") + shown + QStringLiteral(" \u2014 ") + shortDate(*date) + QStringLiteral(" ===");
}

QString shortened(const QString &value) {
    if (value.size() <= kShortenedLength) return value;
    // Three characters are kept free for the dots, so the result never exceeds 1000. With the last
    // space at index 990 the text becomes 990 characters plus "..."; with no space up to index 997
    // it is cut inside the word, at 997.
    const qsizetype cutAt = kShortenedLength - 3;
    const qsizetype space = value.lastIndexOf(QLatin1Char(' '), cutAt);
    return value.left(space >= 0 ? space : cutAt) + QStringLiteral("...");
}

QString formatDuration(const Json &duration) {
    if (duration.is_null()) return {};
    if (duration.is_number_integer()) {
        const qint64 minutes = duration.get<qint64>();
        return minutes < 1 ? QString() : QStringLiteral("%1 minutes").arg(minutes);
    }
    if (duration.is_string()) {
        const QString value = QString::fromStdString(duration.get<std::string>());
        if (value.isEmpty()) return {};
        bool ok = false;
        // Text that is a whole number is treated like a number: " 45 " gives "45 minutes". Text
        // such as "1h 5m", and also "0", is returned unchanged.
        const qint64 minutes = value.trimmed().toLongLong(&ok);
        if (ok && minutes >= 1) return QStringLiteral("%1 minutes").arg(minutes);
        return value;
    }
    return QString::fromStdString(duration.dump());
}

QString sessionBlock(const SessionMap &session, int number, Level level) {
    const SessionRecord record = session_record::recordOf(session);
    QString out;
    appendLine(out, QStringLiteral("=== HISTORICAL SESSION %1 ===").arg(number));
    appendLine(out, QStringLiteral("Title: ") + titleOf(record));
    if (record.dateText) {
        if (const auto date = parsedDate(*record.dateText)) appendLine(out, QStringLiteral("Date: ") + shortDate(*date));
        else logger().w("Skipping unparseable session date in topic context: " + *record.dateText);
    }
    // An absent duration is passed on as JSON null, for which formatDuration returns an empty
    // text, and the line is left out.
    if (const QString shown = formatDuration(record.durationAsHeld.value_or(Json())); !shown.isEmpty())
        appendLine(out, QStringLiteral("Duration: ") + shown);
    const QString recap = record.recapText.value_or(QString());
    const QString notes = record.meetingMinutesText.value_or(QString());
    auto summary = [&](const QString &body) {
        appendLine(out, QStringLiteral("Summary:"));
        appendLine(out, body);
    };
    auto detailed = [&](const QString &body) {
        appendLine(out, QStringLiteral("Detailed Notes:"));
        appendLine(out, body);
    };
    // One text is shown, not both. Whole notes are preferred at the first level; the shortened
    // level turns the preference round and takes the recap first, with the notes as the fallback.
    if (level == Level::wholeNotes) {
        if (!notes.trimmed().isEmpty()) detailed(notes);
        else if (!recap.isEmpty()) summary(recap);
    } else {
        if (!recap.isEmpty()) summary(shortened(recap));
        else if (!notes.isEmpty()) detailed(shortened(notes));
    }
    appendLine(out, QStringLiteral("---"));
    return out;
}

QString limitContext(std::vector<SessionMap> sessions, std::optional<int> maxSessions, const std::optional<QString> &topicOverview) {
    const bool withOverview = topicOverview && !topicOverview->isEmpty();
    if (sessions.empty()) return withOverview ? QStringLiteral("=== Topic Insights ===\n") + *topicOverview + QStringLiteral("\n\n") : QString();
    sortByDate(sessions, true);
    // The cut comes after the sort, so the sessions last in newest-first order are dropped. A
    // negative limit counts as 0, which leaves at most the overview.
    if (maxSessions && int(sessions.size()) > std::max(0, *maxSessions)) sessions.resize(std::size_t(std::max(0, *maxSessions)));
    QString out;
    if (withOverview) {
        appendLine(out, QStringLiteral("=== Topic Insights ==="));
        appendLine(out, *topicOverview);
        out += QLatin1Char('\n');
        logger().d(QStringLiteral("After topic overview: %1 chars").arg(out.size()));
    }
    // Both passes share this index. A session that does not fit ends the first pass instead of
    // being skipped, and the second pass starts with that same session. With 30000 characters so
    // far and a block of 6000, 36000 is over 35000, so the session is tried again in shortened
    // form against 50000.
    std::size_t next = 0;
    for (; next < sessions.size(); ++next) {
        const QString block = sessionBlock(sessions[next], int(next) + 1, Level::wholeNotes);
        if (out.size() + block.size() > kPhaseOneBudget) break;
        out += block;
    }
    logger().d(QStringLiteral("After phase 1 (single-source): %1 chars, %2 sessions included").arg(out.size()).arg(next));
    if (out.size() < kHardLimit && next < sessions.size()) {
        for (; next < sessions.size(); ++next) {
            const QString block = sessionBlock(sessions[next], int(next) + 1, Level::shortened);
            if (out.size() + block.size() > kHardLimit) break;
            out += block;
        }
        logger().d(QStringLiteral("After level 3 additions: %1 chars, %2 sessions included").arg(out.size()).arg(next));
    }
    // The passes add a block only if it fits, so just an overview that is itself too long gets
    // here. The note is added after the cut, so the result is longer than kHardLimit by the length
    // of the note.
    if (out.size() > kHardLimit) {
        out = out.left(kHardLimit) + kTruncationNote;
        logger().w(QStringLiteral("Applied hard truncation to %1 characters").arg(kHardLimit));
    }
    logger().d(QStringLiteral("Final topic context size: %1 characters from %2 sessions").arg(out.size()).arg(sessions.size()));
    return out;
}

QString liveContext(std::vector<SessionMap> sessions) {
    if (sessions.empty()) return {};
    sortByDate(sessions, false);
    QString out;
    for (std::size_t i = 0; i < sessions.size(); ++i) {
        const SessionRecord session = session_record::recordOf(sessions[i]);
        appendLine(out, QStringLiteral("=== Session %1 ===").arg(i + 1));
        appendLine(out, QStringLiteral("Title: ") + titleOf(session));
        if (session.dateText)
            if (const auto date = parsedDate(*session.dateText)) appendLine(out, QStringLiteral("Date: ") + shortDate(*date));
        if (const QString shown = formatDuration(session.durationAsHeld.value_or(Json())); !shown.isEmpty())
            appendLine(out, QStringLiteral("Duration: ") + shown);
        // Unlike in sessionBlock, the recap and the notes are both printed, at full length.
        if (const QString recap = session.recapText.value_or(QString()); !recap.isEmpty()) {
            appendLine(out, QStringLiteral("Summary:"));
            appendLine(out, recap);
        }
        if (const QString notes = session.meetingMinutesText.value_or(QString()); !notes.isEmpty()) {
            appendLine(out, QStringLiteral("Detailed Notes:"));
            appendLine(out, notes);
        }
        appendLine(out, QStringLiteral("---"));
    }
    return out;
}

}  // namespace topic_context_text
