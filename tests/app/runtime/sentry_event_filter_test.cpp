#include "runtime/clock.h"
#include "runtime/sentry_event_filter.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// ---- scrubbing ----

struct ScrubCase {
    const char *name;
    const char *in;
    const char *out;
};

void PrintTo(const ScrubCase &c, std::ostream *os) { *os << c.name; }

const ScrubCase kScrubCases[] = {
    {"sql_args_list", "sql SELECT * FROM sessions WHERE id = ? args [17, 'x']",
     "sql SELECT * FROM sessions WHERE id = ? args [REDACTED]"},
    {"sql_args_bare", "sql UPDATE t SET a = ? args 17", "sql UPDATE t SET a = ? args [REDACTED]"},
    {"sql_args_across_lines", "DatabaseException(sql INSERT INTO notes VALUES (?) args [my\nprivate note])",
     "DatabaseException(sql INSERT INTO notes VALUES (?) args [REDACTED])"},
    {"causing_statement", "UNIQUE constraint failed\nCausing statement: INSERT INTO t VALUES(?), parameters: secret, 42",
     "UNIQUE constraint failed\nCausing statement: INSERT INTO t VALUES(?), parameters: [REDACTED]"},
    {"macos_home_path", "Cannot open /Users/someone/Documents/notes.txt, retrying",
     "Cannot open [REDACTED_PATH], retrying"},
    {"path_stops_at_space", "read /Users/someone/meeting notes.txt", "read [REDACTED_PATH] notes.txt"},
    // \s of the patterns' dialect: U+3000 is white space, U+0085 (NEXT LINE) is not.
    {"path_stops_at_ideographic_space", "read /Users/someone/meeting\u3000notes.txt", "read [REDACTED_PATH]\u3000notes.txt"},
    {"path_runs_over_next_line", "read /Users/someone/meeting\u0085notes.txt", "read [REDACTED_PATH]"},
    {"opt_path_kept", "loaded /opt/rozi/lib/libwhisper.so", "loaded /opt/rozi/lib/libwhisper.so"},
    {"windows_path", "Access denied: C:\\Users\\Alice\\AppData\\rozi.db", "Access denied: [REDACTED_PATH]"},
    // The last segment runs up to white space, a comma or a closing bracket, so a quote goes with it.
    {"path_inside_json", "{\"file\": \"/private/var/folders/x/T/a.wav\"}", "{\"file\": \"[REDACTED_PATH]}"},
    {"linux_home", "Cannot open /home/alice/Recordings/standup.wav", "Cannot open [REDACTED_PATH]"},
    {"linux_home_user_only", "cwd /home/alice", "cwd [REDACTED_PATH]"},
    {"linux_root_home", "config at /root/.config/rozi/prefs.json missing", "config at [REDACTED_PATH] missing"},
    {"linux_media_inner_space", "import /media/bob/USB STICK/call.m4a", "import [REDACTED_PATH]"},
    {"linux_mnt", "scan /mnt/nas/bob/notes.pdf, done", "scan [REDACTED_PATH], done"},
    {"linux_run_user", "socket /run/user/1000/keyring/control gone", "socket [REDACTED_PATH] gone"},
    {"run_outside_user_kept", "pid file /run/rozi.pid", "pid file /run/rozi.pid"},
    {"format_error_source", "FormatException: Unexpected character (at character 3)\n{\"my secret\": x}\n              ^\n",
     "FormatException: Unexpected character (at character 3) [source removed]\n"},
    {"chrome_json", "SyntaxError: Unexpected token 'h', \"hello my draft\" is not valid JSON",
     "SyntaxError: Unexpected token [source removed] is not valid JSON"},
    {"safari_json", "JSON Parse error: Unexpected identifier \"confidential\" at 1",
     "JSON Parse error: Unexpected identifier [source removed] at 1"},
    {"plain_text_kept", "Recording stopped after 42 seconds", "Recording stopped after 42 seconds"},
};

class AppUtilsSentryScrub : public ::testing::TestWithParam<ScrubCase> {};

TEST_P(AppUtilsSentryScrub, RemovesSqlArgumentsPathsAndSourceExcerpts) {
    EXPECT_EQ(SentryEventFilter::scrubSensitiveText(QString::fromUtf8(GetParam().in)).toStdString(), GetParam().out);
}

INSTANTIATE_TEST_SUITE_P(AppUtils, AppUtilsSentryScrub, ::testing::ValuesIn(kScrubCases),
                         [](const auto &info) { return std::string(info.param.name); });

CrashEvent errorEvent(QString type, QString value, std::optional<QString> user = std::nullopt) {
    CrashEvent e;
    e.exceptions.push_back({std::move(type), std::move(value), std::nullopt});
    if (user) e.user = CrashUser{user};
    return e;
}

TEST(AppUtilsSentryFilter, ScrubsEveryTextOfAnEventAndCutsFormatErrorsToOneLine) {
    ScopedVirtualClock clock;
    SentryEventFilter filter;
    CrashEvent e = errorEvent("FormatException", "FormatException: bad input\n/home/alice/x.json line\n   ^\nmore");
    e.exceptions.push_back({"String", QStringLiteral("sql DELETE FROM t WHERE id = ? args [9]"), std::nullopt});
    e.message = QStringLiteral("failed for /Users/bob/a.txt");
    CrashBreadcrumb b;
    b.message = QStringLiteral("opened /mnt/share/bob/a.txt");
    b.data = {{"path", "/home/bob/b.txt"}, {"count", 3}, {"nested", {{"p", "/home/bob/c.txt"}}}};
    e.breadcrumbs.push_back(b);
    const auto out = filter.beforeSend(e);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->exceptions[0].value, QString("FormatException: bad input [source removed]"));
    EXPECT_EQ(out->exceptions[1].value, QString("sql DELETE FROM t WHERE id = ? args [REDACTED]"));
    EXPECT_EQ(out->message, QString("failed for [REDACTED_PATH]"));
    EXPECT_EQ(out->breadcrumbs[0].message, QString("opened [REDACTED_PATH]"));
    EXPECT_EQ(out->breadcrumbs[0].data.dump(),
              R"({"path":"[REDACTED_PATH]","count":3,"nested":{"p":"/home/bob/c.txt"}})");
}

TEST(AppUtilsSentryFilter, BreadcrumbsAreScrubbedNeverDropped) {
    SentryEventFilter filter;
    CrashBreadcrumb b;
    b.message = QStringLiteral("[Import] reading /Volumes/Backup/calls/x.mp3");
    b.data = {{"n", 12.5}, {"file", "C:\\Users\\Al\\x.txt"}};
    const auto out = filter.beforeBreadcrumb(b);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->message, QString("[Import] reading [REDACTED_PATH]"));
    EXPECT_EQ(out->data.dump(), R"({"n":12.5,"file":"[REDACTED_PATH]"})");
    EXPECT_FALSE(filter.beforeBreadcrumb(std::nullopt));
}

// ---- fingerprints ----

struct FingerprintCase {
    const char *name;
    std::function<CrashEvent()> event;
    const char *fingerprint;
};

void PrintTo(const FingerprintCase &c, std::ostream *os) { *os << c.name; }

const FingerprintCase kFingerprints[] = {
    {"string_error_numbers_and_hex", [] { return errorEvent("String", "Chunk 123 of document 5be2a7c0 failed"); },
     "String:Chunk <N> of document <HEX> failed"},
    {"same_shape_other_values", [] { return errorEvent("String", "Chunk 456 of document 0a1b2c3d failed"); },
     "String:Chunk <N> of document <HEX> failed"},
    {"explicit_fingerprint",
     [] {
         CrashEvent e = errorEvent("X", "ignored");
         e.fingerprint = QStringList{"sync", "failure 42"};
         return e;
     },
     "sync|failure <N>"},
    {"uuid_and_user",
     [] { return errorEvent("StateError", "authenticated user abc123 lost 123e4567-e89b-12d3-a456-426614174000"); },
     "StateError:authenticated user <UID> lost <UUID>"},
    {"missing_type_and_value", [] { return errorEvent("", ""); }, "unknown:"},
    {"message_only",
     [] {
         CrashEvent e;
         e.message = QStringLiteral("Retry 3 of 5");
         return e;
     },
     "Retry <N> of <N>"},
    {"nothing", [] { return CrashEvent(); }, "unknown"},
    {"cut_at_80", [] { return errorEvent("E", QString(100, QLatin1Char('x'))); }, nullptr},
};

class AppUtilsSentryFingerprint : public ::testing::TestWithParam<FingerprintCase> {};

TEST_P(AppUtilsSentryFingerprint, GroupsEventsByNormalisedText) {
    const QString fp = SentryEventFilter::deriveFingerprint(GetParam().event());
    if (GetParam().fingerprint) {
        EXPECT_EQ(fp.toStdString(), GetParam().fingerprint);
    } else {
        EXPECT_EQ(fp, "E:" + QString(80, QLatin1Char('x')));
    }
}

INSTANTIATE_TEST_SUITE_P(AppUtils, AppUtilsSentryFingerprint, ::testing::ValuesIn(kFingerprints),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- drop rules ----

struct DropCase {
    const char *name;
    const char *type;
    const char *value;
    std::vector<const char *> frames;
    bool dropped;
};

void PrintTo(const DropCase &c, std::ostream *os) { *os << c.name; }

const DropCase kDrops[] = {
    {"proxy_503", "HTTPClientError", "HTTP client error with status code: 503 from proxy", {}, true},
    {"proxy_500_lowercase", "HTTPClientError", "http client error with status code: 500", {}, true},
    {"proxy_404_sent", "HTTPClientError", "HTTP client error with status code: 404", {}, false},
    {"proxy_5030_sent", "HTTPClientError", "HTTP client error with status code: 5030", {}, false},
    {"other_type_503_sent", "StateError", "HTTP client error with status code: 503", {}, false},
    {"channel_backoff", "PlatformException",
     "PlatformException(unavailable, The service is currently unavailable. Retrying with a backoff, null)", {}, true},
    {"channel_unavailable_only", "PlatformException", "The service is currently unavailable", {}, false},
    {"remote_config_offline", "firebase::FirebaseException",
     "[firebase_remote_config/internal] Offline: no Internet connection", {}, true},
    {"remote_config_other_code", "firebase::FirebaseException",
     "[firebase_remote_config/throttled] Offline: no Internet connection", {}, false},
    {"firestore_unavailable", "firebase::FirestoreException", "[cloud_firestore/unavailable] The service is unavailable", {}, true},
    {"firestore_other_code", "firebase::FirestoreException", "[cloud_firestore/not-found] missing", {}, false},
    {"timeout_in_user_language", "TimeoutError", "operation timed out", {"main", "UserRepository.getUserLanguage"}, true},
    {"timeout_elsewhere", "TimeoutError", "operation timed out", {"UserRepository.load"}, false},
    {"feedback_connection", "String", "Error generating feedback suggestions (kind=generic): Connection failed", {}, true},
    {"feedback_other_kind", "String", "Error generating feedback suggestions (kind=recap): Connection failed", {}, false},
    {"icloud", "ICloudContainerAccessException", "whatever", {}, true},
    {"calendar_function_unavailable", "firebase::FirebaseFunctionsException", "[firebase_functions/unavailable] down",
     {"GoogleCalendarAuth.fetchNextCalendarEventPreview.<anonymous closure>"}, true},
    {"calendar_function_unknown_network", "firebase::FirebaseFunctionsException",
     "[firebase_functions/unknown] Network error", {"GoogleCalendarAuth.fetchNextCalendarEventPreview"}, true},
    {"calendar_function_unknown_other", "firebase::FirebaseFunctionsException", "[firebase_functions/unknown] quota",
     {"GoogleCalendarAuth.fetchNextCalendarEventPreview"}, false},
    {"function_unavailable_elsewhere", "firebase::FirebaseFunctionsException", "[firebase_functions/unavailable] down",
     {"SyncService.run"}, false},
    {"noise_text", "Error", "TypeError: moveTo is not a function", {}, true},
    {"second_instance", "String", "Second instance detected, quitting", {}, true},
};

class AppUtilsSentryDrop : public ::testing::TestWithParam<DropCase> {};

TEST_P(AppUtilsSentryDrop, KnownNoiseIsDroppedAndDoesNotCount) {
    ScopedVirtualClock clock;
    SentryEventFilter filter;
    CrashEvent e = errorEvent(GetParam().type, GetParam().value);
    std::vector<CrashStackFrame> frames;
    for (const char *f : GetParam().frames) frames.push_back({f});
    e.exceptions[0].stackTrace = frames;
    EXPECT_EQ(!filter.beforeSend(e).has_value(), GetParam().dropped);
    EXPECT_EQ(filter.eventCounter(), GetParam().dropped ? 0 : 1);
    EXPECT_EQ(filter.trackedKeys(), GetParam().dropped ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(AppUtils, AppUtilsSentryDrop, ::testing::ValuesIn(kDrops),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(AppUtilsSentryFilter, NoiseInTheMessageCountsWhenThereIsNoException) {
    CrashEvent e;
    e.message = QStringLiteral("The user aborted a request.");
    EXPECT_TRUE(SentryEventFilter::shouldDrop(e));
}

// ---- rate limit ----

TEST(AppUtilsSentryRateLimit, FivePerUserAndFingerprintWithinSixHours) {
    ScopedVirtualClock clock;
    SentryEventFilter filter;
    const auto send = [&](const char *user, const char *text) {
        return filter.beforeSend(errorEvent("String", text, user ? std::optional<QString>(user) : std::nullopt)).has_value();
    };
    for (int i = 0; i < 5; ++i) {
        EXPECT_TRUE(send("u1", "Chunk 1 failed")) << i;
        clock->advance(1h);
    }
    EXPECT_FALSE(send("u1", "Chunk 2 failed")) << "sixth within 6 hours, same fingerprint";
    EXPECT_TRUE(send("u2", "Chunk 3 failed")) << "another user has a limit of its own";
    EXPECT_TRUE(send("u1", "Other failure")) << "another fingerprint too";
    clock->advance(59min);
    EXPECT_FALSE(send("u1", "Chunk 4 failed")) << "the oldest is 5h59m old";
    clock->advance(1min + 1ms);
    EXPECT_TRUE(send("u1", "Chunk 5 failed")) << "the oldest has left the window";
    EXPECT_FALSE(send("u1", "Chunk 6 failed"));
}

TEST(AppUtilsSentryRateLimit, SignedOutUsersShareOneLimit) {
    ScopedVirtualClock clock;
    SentryEventFilter filter;
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(filter.beforeSend(errorEvent("E", "x")));
    CrashEvent noId = errorEvent("E", "x");
    noId.user = CrashUser{};
    EXPECT_FALSE(filter.beforeSend(noId)) << "a user without an id is anonymous too";
}

TEST(AppUtilsSentryRateLimit, EveryHundredthEventForgetsKeysOutsideTheWindow) {
    ScopedVirtualClock clock;
    SentryEventFilter filter;
    for (int i = 0; i < 50; ++i) filter.beforeSend(errorEvent("E", "old", QString("u%1").arg(i)));
    EXPECT_EQ(filter.trackedKeys(), 50);
    clock->advance(7h);
    for (int i = 0; i < 49; ++i) filter.beforeSend(errorEvent("E", "new", "v"));
    EXPECT_EQ(filter.trackedKeys(), 51);
    filter.beforeSend(errorEvent("E", "new", "v"));  // the 100th
    EXPECT_EQ(filter.eventCounter(), 100);
    EXPECT_EQ(filter.trackedKeys(), 1);
}

// ---- structured logs ----

CrashLogRecord capacityLog(const char *failure, const char *model) {
    CrashLogRecord r;
    r.body = QStringLiteral("Local AI capacity rejected");
    r.attributes = {{"local_ai.capacity.failure", QString(failure)}, {"local_ai.capacity.model_name", QString(model)}};
    return r;
}

TEST(AppUtilsSentryLogs, RepeatedCapacityRejectionWithinAMinuteIsDropped) {
    ScopedVirtualClock clock;
    SentryEventFilter filter;
    EXPECT_TRUE(filter.beforeSendLog(capacityLog("memory", "gemma")));
    clock->advance(30s);
    EXPECT_FALSE(filter.beforeSendLog(capacityLog("memory", "gemma")));
    EXPECT_TRUE(filter.beforeSendLog(capacityLog("memory", "qwen"))) << "another model has its own key";
    clock->advance(31s);  // 61 s after the kept one
    EXPECT_TRUE(filter.beforeSendLog(capacityLog("memory", "gemma")));
    clock->advance(59s);
    EXPECT_FALSE(filter.beforeSendLog(capacityLog("memory", "gemma"))) << "the 61 s one is the new reference";

    CrashLogRecord numeric = capacityLog("memory", "gemma");
    numeric.attributes["local_ai.capacity.model_name"] = qint64(7);
    EXPECT_TRUE(filter.beforeSendLog(numeric)) << "a non-text attribute is no key";
}

TEST(AppUtilsSentryLogs, BodyAndTextAttributesAreScrubbedOthersKept) {
    SentryEventFilter filter;
    CrashLogRecord r;
    r.body = QStringLiteral("[Export] wrote /home/carol/exports/recap.pdf");
    r.attributes = {{"error", QStringLiteral("sql SELECT 1 args [x]")}, {"bytes", qint64(2048)}, {"ok", true}};
    const auto out = filter.beforeSendLog(r);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->body, "[Export] wrote [REDACTED_PATH]");
    EXPECT_EQ(std::get<QString>(out->attributes.at("error")), "sql SELECT 1 args [REDACTED]");
    EXPECT_EQ(std::get<qint64>(out->attributes.at("bytes")), 2048);
    EXPECT_TRUE(std::get<bool>(out->attributes.at("ok")));
}

TEST(AppUtilsSentryFilter, ApplyToInstallsTheThreeHooksOnly) {
    SentryEventFilter filter;
    CrashReportOptions o;
    o.dsn = QStringLiteral("https://k@h/1");
    o.maxBreadcrumbs = 7;
    filter.applyTo(o);
    ASSERT_TRUE(o.beforeSend && o.beforeSendLog && o.beforeBreadcrumb);
    EXPECT_EQ(o.dsn, "https://k@h/1");
    EXPECT_EQ(o.maxBreadcrumbs, 7);
    CrashBreadcrumb b;
    b.message = QStringLiteral("/tmp/x/y");
    EXPECT_EQ(o.beforeBreadcrumb(b, {})->message, QString("[REDACTED_PATH]"));
}

}  // namespace
