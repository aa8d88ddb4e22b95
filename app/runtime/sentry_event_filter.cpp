/*
 * Scrubs, filters and rate-limits crash reports on their way out. applyTo() hooks one filter
 * object into the client options; an event is then scrubbed, tested against the drop rules and
 * last counted against the rate limit, so noise uses up no allowance. Logs are checked for repeats
 * before their scrub, and breadcrumbs are just scrubbed. The patterns are shared by the whole
 * process, while the two tables of times belong to the filter object.
 */
#include "sentry_event_filter.h"

#include "runtime/clock.h"
#include "runtime/whitespace_sets.h"

#include <QRegularExpression>

#include <mutex>

namespace {

// The white-space set of the patterns' original regular-expression dialect, and its complement,
// spelled out so the engine's own idea of \s does not change what they match.
// U+0085 (NEXT LINE) stays out, as it was out of that dialect's \s.
// Built with the first pattern compiled, not when the library loads.
const QString &whiteSpaceSet() {
    static const QString set = characterClassBody(isPatternWhitespace);
    return set;
}

// Spells out \s and \S (inside a character class \s adds the set's members).
QString spellOutWhiteSpace(const QString &pattern) {
    QString out;
    bool inClass = false;
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        const QChar c = pattern.at(i);
        // An escape is handled as a pair, so an escaped bracket never toggles inClass. In the last
        // class of windowsPath the \] is passed over, and the \s after it, still inside, becomes
        // bare members instead of a nested set. \S inside a class is left to the engine.
        if (c == QLatin1Char('\\') && i + 1 < pattern.size()) {
            const QChar next = pattern.at(i + 1);
            ++i;
            if (next == QLatin1Char('s')) {
                out += inClass ? whiteSpaceSet() : QStringLiteral("[") + whiteSpaceSet() + QStringLiteral("]");
            } else if (next == QLatin1Char('S') && !inClass) {
                out += QStringLiteral("[^") + whiteSpaceSet() + QStringLiteral("]");
            } else {
                out += c;
                out += next;
            }
            continue;
        }
        if (c == QLatin1Char('[') && !inClass) {
            inClass = true;
        } else if (c == QLatin1Char(']') && inClass) {
            inClass = false;
        }
        out += c;
    }
    return out;
}

QRegularExpression compile(const QString &pattern, QRegularExpression::PatternOptions options = {}) {
    QRegularExpression re(spellOutWhiteSpace(pattern), options);
    Q_ASSERT_X(re.isValid(), "SentryEventFilter", qPrintable(re.errorString()));
    re.optimize();
    return re;
}

constexpr auto kDotAll = QRegularExpression::DotMatchesEverythingOption;

// A pattern compiled on its first use rather than with the others: a text that lacks a pattern's
// fixed words is passed over before its match, so the start-up's log lines compile none.
class LazyPattern {
public:
    LazyPattern(QString pattern, QRegularExpression::PatternOptions options = {})
        : pattern_(std::move(pattern)), options_(options) {}
    const QRegularExpression &operator*() const {
        // Several threads may ask for the same pattern at once: one compiles, the others wait and
        // then read the finished re_. The once_flag makes the class impossible to copy or move, so
        // the members of Patterns are initialised directly from temporaries.
        std::call_once(once_, [this] { re_ = compile(pattern_, options_); });
        return re_;
    }

private:
    QString pattern_;
    QRegularExpression::PatternOptions options_;
    mutable std::once_flag once_;
    mutable QRegularExpression re_;
};

struct Patterns {
    // With kDotAll the last .+ runs to the end of the text, so parameters spread over several
    // lines go too. In "Causing statement: SELECT ?, parameters: 7" the lazy group stops before
    // the comma, and the replacement puts back a comma of its own.
    LazyPattern sqlParameters = LazyPattern(QStringLiteral(R"re((Causing statement:\s*.+?),?\s*parameters:\s*.+)re"), kDotAll);
    LazyPattern sqlArgs = LazyPattern(QStringLiteral(R"re((sql\s+.+?)\s+args\s+\[.*\])re"), kDotAll);
    // Takes argument lists without brackets, up to the end of the text. The lookahead refuses a
    // bracket after args, so "sql SELECT ? args [REDACTED]", as left by sqlArgs, is not matched
    // again and keeps what follows it.
    LazyPattern sqlArgsNoBrackets = LazyPattern(QStringLiteral(R"re((sql\s+.+?)\s+args\s+(?!\[)\S.*)re"), kDotAll);
    // Folder names may hold spaces, but the last name ends at white space: in "C:\Users\My
    // Files\a.db failed" the repeated group takes the two folders, the tail takes "a.db", and "
    // failed" stays in the text.
    LazyPattern windowsPath =
        LazyPattern(QStringLiteral(R"re(\b[A-Za-z]:\\(?:[^\\,\n\r}\]]+\\)+[^\\,\n\r}\]\s]+)re"));
    // Home and mount folders of Linux as well as those of the other desktops: user names live there.
    LazyPattern posixPath = LazyPattern(QStringLiteral(
        R"re(/(?:Users|private|var|tmp|storage|data|Volumes|home|root|media|mnt|run/user)/(?:[^/,\n\r}\]]+/)*[^/,\n\r}\]\s]+)re"));
    // Spans three lines: the message, the source line and the line whose caret marks the position.
    // Only the message is in group 1, so the rest, up to the caret, vanishes with the replacement.
    LazyPattern formatExceptionSource =
        LazyPattern(QStringLiteral(R"re((FormatException: [^\n\r]*)\r?\n[^\n\r]*\r?\n *\^)re"));
    LazyPattern chromeJsonSource = LazyPattern(QStringLiteral(R"re(Unexpected token .{0,200}? is not valid JSON)re"), kDotAll);
    LazyPattern safariJsonSource =
        LazyPattern(QStringLiteral("(JSON Parse error: Unexpected identifier )\"[^\"\\n]{0,400}\""));
    LazyPattern authenticatedUser = LazyPattern(QStringLiteral(R"re(authenticated user \S+)re"));
    LazyPattern uuid = LazyPattern(
        QStringLiteral(R"re([0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12})re"));
    LazyPattern hex = LazyPattern(QStringLiteral(R"re([0-9a-fA-F]{8,})re"));
    LazyPattern number = LazyPattern(QStringLiteral(R"re(\b\d+\b)re"));
    LazyPattern handledBrowserProxyServerError =
        LazyPattern(QStringLiteral(R"re(^http client error with status code: (500|502|503)\b)re"),
                    QRegularExpression::CaseInsensitiveOption);
};

const Patterns &patterns() {
    static const Patterns p;
    return p;
}

// Replaces every match, where `replacement` may refer to group 1 as \1.
QString replaceAll(const QString &text, const QRegularExpression &re, const QString &replacement) {
    QString out = text;
    return out.replace(re, replacement);
}

// "firebase::FirebaseFunctionsException" → "FirebaseFunctionsException".
QString unqualified(const QString &type) {
    const int at = type.lastIndexOf(QStringLiteral("::"));
    return at < 0 ? type : type.mid(at + 2);
}

// The code of a value written as "[plugin/code] message" by the given plug-in, or "".
QString pluginCode(const QString &value, const QString &plugin) {
    const QString prefix = QLatin1Char('[') + plugin + QLatin1Char('/');
    // The tag may stand anywhere in the value. For "[firebase_remote_config/internal] x" the
    // prefix is 24 characters long and the closing bracket is at 32, so mid(24, 8) gives
    // "internal". A missing tag or bracket gives an empty code, which equals none of the codes
    // shouldDrop() tests for.
    const int start = value.indexOf(prefix);
    if (start < 0) return {};
    const int end = value.indexOf(QLatin1Char(']'), start + prefix.size());
    if (end < 0) return {};
    return value.mid(start + prefix.size(), end - start - prefix.size());
}

QString leadingCode(const QString &value, const QString &plugin) {
    const QString prefix = QLatin1Char('[') + plugin + QLatin1Char('/');
    if (!value.startsWith(prefix)) return {};
    return pluginCode(value, plugin);
}

bool hasOfflineHint(const QString &lower) {
    for (const char *hint : {"network connection was lost", "timed out", "offline", "could not connect",
                             "not connected to the internet"})
        if (lower.contains(QLatin1String(hint))) return true;
    return false;
}

std::optional<QString> extractExceptionValue(const CrashEvent &event) {
    if (!event.exceptions.empty() && event.exceptions.front().value) return event.exceptions.front().value;
    return event.message;
}

qint64 nowMs() { return Clock::instance().now().toMSecsSinceEpoch(); }

}  // namespace

void SentryEventFilter::applyTo(CrashReportOptions &options) {
    // The hooks keep a pointer to this very object, so a copy of the filter would have tables of
    // its own and receive none of these calls.
    options.beforeSend = [this](CrashEvent e, const CrashHint &h) { return beforeSend(std::move(e), h); };
    options.beforeSendLog = [this](CrashLogRecord r) { return beforeSendLog(std::move(r)); };
    options.beforeBreadcrumb = [this](CrashBreadcrumb b, const CrashHint &h) { return beforeBreadcrumb(std::move(b), h); };
}

QString SentryEventFilter::scrubSensitiveText(const QString &input) {
    const Patterns &p = patterns();
    QString text = input;
    // Each pattern only where the text has the words every match of it contains.
    const auto has = [&text](const char *words) { return text.contains(QLatin1String(words)); };
    if (has("parameters:")) text = replaceAll(text, *p.sqlParameters, QStringLiteral("\\1, parameters: [REDACTED]"));
    if (has("args")) {
        text = replaceAll(text, *p.sqlArgs, QStringLiteral("\\1 args [REDACTED]"));
        text = replaceAll(text, *p.sqlArgsNoBrackets, QStringLiteral("\\1 args [REDACTED]"));
    }
    if (has(":\\")) text = replaceAll(text, *p.windowsPath, QStringLiteral("[REDACTED_PATH]"));
    if (has("/")) text = replaceAll(text, *p.posixPath, QStringLiteral("[REDACTED_PATH]"));
    if (has("FormatException: ")) text = replaceAll(text, *p.formatExceptionSource, QStringLiteral("\\1 [source removed]"));
    if (has("Unexpected token "))
        text = replaceAll(text, *p.chromeJsonSource, QStringLiteral("Unexpected token [source removed] is not valid JSON"));
    if (has("JSON Parse error: "))
        text = replaceAll(text, *p.safariJsonSource, QStringLiteral("\\1[source removed]"));
    return text;
}

void SentryEventFilter::scrubBreadcrumb(CrashBreadcrumb &b) {
    if (b.message) b.message = scrubSensitiveText(*b.message);
    if (!b.data.is_object()) return;
    for (auto &item : b.data.items()) {
        if (!item.value().is_string()) continue;
        item.value() = scrubSensitiveText(QString::fromStdString(item.value().get<std::string>())).toStdString();
    }
}

void SentryEventFilter::scrubEvent(CrashEvent &event) {
    for (CrashException &x : event.exceptions) {
        if (!x.value) continue;
        // The scrub has to see all lines before a format error is cut to its first:
        // "FormatException: bad", a source line and a caret line become "FormatException: bad
        // [source removed]". Cut first, the text would lack the lines the pattern needs, and the
        // marker with them.
        QString value = scrubSensitiveText(*x.value);
        if (unqualified(x.type) == QLatin1String(formatErrorType)) {
            const int lineBreak = value.indexOf(QLatin1Char('\n'));
            if (lineBreak >= 0) value.truncate(lineBreak);
        }
        x.value = value;
    }
    if (event.message) event.message = scrubSensitiveText(*event.message);
    for (CrashBreadcrumb &b : event.breadcrumbs) scrubBreadcrumb(b);
}

// Rules 1 to 5 look at the first exception only, while rule 6 can fall back to the event's
// message. Words tested against `lower` must themselves be written in lower case, or they would
// never be found.
bool SentryEventFilter::shouldDrop(const CrashEvent &event) {
    const CrashException *first = event.exceptions.empty() ? nullptr : &event.exceptions.front();
    const QString type = first ? unqualified(first->type) : QString();
    const QString value = first && first->value ? *first->value : QString();
    const QString lower = value.toLower();

    // 1. Handled browser proxy server errors.
    if (first && type == QLatin1String("HTTPClientError") && (*patterns().handledBrowserProxyServerError).match(value).hasMatch())
        return true;
    // 2. Transient unavailability reported by a platform channel call.
    if (first && type == QLatin1String("PlatformException") &&
        lower.contains(QLatin1String("the service is currently unavailable")) &&
        lower.contains(QLatin1String("retrying with a backoff")))
        return true;
    // 3. Remote configuration fetched while offline.
    if (first) {
        const QString code = pluginCode(value, QStringLiteral("firebase_remote_config"));
        if ((code == QLatin1String("unknown") || code == QLatin1String("internal") || code == QLatin1String("network-error")) &&
            lower.contains(QLatin1String("offline")) && lower.contains(QLatin1String("internet connection")))
            return true;
    }
    // 4. Cloud document database unavailable.
    if (first && leadingCode(value, QStringLiteral("cloud_firestore")) == QLatin1String("unavailable")) return true;
    // 5. Handled offline noise.
    if (first && first->value) {
        // Without a stack trace the list stays empty, so the two rules below that ask for a frame
        // do not drop the event.
        QStringList frames;
        if (first->stackTrace)
            for (const CrashStackFrame &f : *first->stackTrace) frames << f.function;
        if (type == QLatin1String(timeoutErrorType)) {
            if (frames.contains(QStringLiteral("UserRepository.getUserLanguage"))) return true;
        } else if (type == QLatin1String("String")) {
            if (value == QLatin1String("Error generating feedback suggestions (kind=generic): Connection failed") ||
                value == QLatin1String("Error generating feedback suggestions (kind=generic): Request timed out"))
                return true;
        } else if (type == QLatin1String("ICloudContainerAccessException")) {
            return true;
        } else if (type == QLatin1String("FirebaseFunctionsException")) {
            bool calendarFrame = false;
            for (const QString &f : frames)
                if (f.startsWith(QLatin1String("GoogleCalendarAuth.fetchNextCalendarEventPreview"))) calendarFrame = true;
            if (calendarFrame) {
                const QString code = leadingCode(value, QStringLiteral("firebase_functions"));
                if (code == QLatin1String("unavailable") || code == QLatin1String("deadline-exceeded")) return true;
                // The code unknown tells nothing about the cause, so the text must also point to
                // the network: "[firebase_functions/unknown] Request timed out" is dropped,
                // "[firebase_functions/unknown] Bad state" is not.
                if (code == QLatin1String("unknown") && (hasOfflineHint(lower) || lower.contains(QLatin1String("network"))))
                    return true;
            }
        }
    }
    // 6. Known noise texts.
    if (const auto text = extractExceptionValue(event)) {
        for (const char *noise : {"addRRect is not a function", "moveTo is not a function", "getParameter is not a function",
                                  "multiple tickers were created", "The user aborted a request", "Second instance detected",
                                  "Cloud Sync is disabled. Transcript import is unavailable on web."})
            if (text->contains(QLatin1String(noise))) return true;
    }
    return false;
}

QString SentryEventFilter::normalize(const QString &input) {
    const Patterns &p = patterns();
    QString text = input;
    text = replaceAll(text, *p.authenticatedUser, QStringLiteral("authenticated user <UID>"));
    // UUIDs must go before hex runs: otherwise 123e4567-e89b-12d3-a456-426614174000 would turn
    // into <HEX>-e89b-12d3-a456-<HEX>, and its middle groups would give each id a key of its own.
    // Hex goes before numbers, so 12345678 becomes <HEX> and 1234567 becomes <N>.
    text = replaceAll(text, *p.uuid, QStringLiteral("<UUID>"));
    text = replaceAll(text, *p.hex, QStringLiteral("<HEX>"));
    text = replaceAll(text, *p.number, QStringLiteral("<N>"));
    // Cut after the replacements, so the length of an id does not shift the cut. Texts that differ
    // only past the 80th character share a fingerprint.
    if (text.size() > 80) text.truncate(80);
    return text;
}

QString SentryEventFilter::deriveFingerprint(const CrashEvent &event) {
    if (event.fingerprint && !event.fingerprint->isEmpty()) {
        QStringList parts;
        for (const QString &part : *event.fingerprint) parts << normalize(part);
        return parts.join(QLatin1Char('|'));
    }
    if (!event.exceptions.empty()) {
        const CrashException &first = event.exceptions.front();
        const QString type = first.type.isEmpty() ? QStringLiteral("unknown") : first.type;
        // Type StateError with value "Order 42 failed" gives "StateError:Order <N> failed", so
        // orders 42 and 43 count against one limit. The type keeps its qualifier, and a missing
        // value leaves just "StateError:".
        return type + QLatin1Char(':') + normalize(first.value.value_or(QString()));
    }
    if (event.message) return normalize(*event.message);
    return QStringLiteral("unknown");
}

void SentryEventFilter::cleanupStaleKeys(qint64 now) {
    const qint64 cutoff = now - std::chrono::milliseconds(window).count();
    // erase() returns the next entry, so the iterator advances once in either branch.
    // isWithinRateLimit() trims just the key it is asked for; without this sweep, keys that never
    // come back would pile up.
    for (auto it = acceptedEventTimes_.begin(); it != acceptedEventTimes_.end();) {
        it->removeIf([cutoff](qint64 t) { return t < cutoff; });
        it = it->isEmpty() ? acceptedEventTimes_.erase(it) : std::next(it);
    }
}

bool SentryEventFilter::isWithinRateLimit(const CrashEvent &event) {
    ++eventCounter_;
    const qint64 now = nowMs();
    // The sweep has to come before find() below, as erasing entries would invalidate the iterator.
    if (eventCounter_ % cleanupInterval == 0) cleanupStaleKeys(now);
    // Events without a user id share one allowance per fingerprint.
    const QString user = event.user && event.user->id ? *event.user->id : QStringLiteral("<anonymous>");
    const QString key = user + QLatin1Char('|') + deriveFingerprint(event);
    const qint64 cutoff = now - std::chrono::milliseconds(window).count();
    auto it = acceptedEventTimes_.find(key);
    if (it == acceptedEventTimes_.end()) {
        acceptedEventTimes_.insert(key, {now});
        return true;
    }
    it->removeIf([cutoff](qint64 t) { return t < cutoff; });
    // Refused events are not recorded, so a steady stream does not prolong the block. With five
    // accepted at 0, 1, 2, 3 and 4 hours, one at 5 hours is refused. At exactly 6 hours the cutoff
    // is 0 and the first time still counts; a millisecond later it is gone, four remain and the
    // event passes.
    if (it->size() >= maxEventsPerWindow) return false;
    it->push_back(now);
    return true;
}

std::optional<CrashEvent> SentryEventFilter::beforeSend(CrashEvent event, const CrashHint &) {
    scrubEvent(event);
    if (shouldDrop(event)) return std::nullopt;
    if (!isWithinRateLimit(event)) return std::nullopt;
    return event;
}

bool SentryEventFilter::isDuplicateCapacityRejection(const CrashLogRecord &log) {
    if (log.body != QLatin1String("Local AI capacity rejected")) return false;
    const auto failure = log.attributes.find(QStringLiteral("local_ai.capacity.failure"));
    const auto model = log.attributes.find(QStringLiteral("local_ai.capacity.model_name"));
    // A log that lacks either attribute, or holds one that is not text, cannot be keyed and counts
    // as no duplicate.
    if (failure == log.attributes.end() || model == log.attributes.end()) return false;
    const QString *failureText = std::get_if<QString>(&failure->second);
    const QString *modelText = std::get_if<QString>(&model->second);
    if (!failureText || !modelText) return false;
    const QString key = *failureText + QLatin1Char('|') + *modelText;
    const qint64 now = nowMs();
    const auto last = lastCapacityRejection_.constFind(key);
    // Only logs let through set the time, so repeats do not prolong the silence: after one at 0 s,
    // those at 30 s and 59 s are dropped, and one at 60 s passes, since 60000 < 60000 is false,
    // and starts a new minute.
    if (last != lastCapacityRejection_.constEnd() && now - *last < 60'000) return true;
    lastCapacityRejection_.insert(key, now);
    return false;
}

std::optional<CrashLogRecord> SentryEventFilter::beforeSendLog(CrashLogRecord log) {
    // The check reads the unscrubbed attributes: after a scrub, two model names that are paths
    // could both read [REDACTED_PATH] and be taken for one model.
    if (isDuplicateCapacityRejection(log)) return std::nullopt;
    log.body = scrubSensitiveText(log.body);
    for (auto &[name, value] : log.attributes)
        if (const QString *text = std::get_if<QString>(&value)) value = scrubSensitiveText(*text);
    return log;
}

std::optional<CrashBreadcrumb> SentryEventFilter::beforeBreadcrumb(std::optional<CrashBreadcrumb> breadcrumb,
                                                                   const CrashHint &) {
    if (breadcrumb) scrubBreadcrumb(*breadcrumb);
    return breadcrumb;
}
