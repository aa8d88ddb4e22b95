// Merging two stored sessions over a temporary sessions database and the loopback cloud: the new
// row and cloud document, the chat copy in batches and its clean-up, sync off, the joined audio,
// the enrichment's title, and the refusals that must come before anything is written.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtEndian>

#include <SQLiteCpp/SQLiteCpp.h>

#include <cmath>

#include "cloud_fixture.h"
#include "core/files/ffmpeg_runner.h"
#include "core/session/sqlite_json.h"
#include "core/audio/audio_chunking_utility.h"
#include "features/capture/session_wav_writer.h"
#include "features/chat/chat_history_repository.h"
#include "support/chat_history_sources_twin.h"
#include "features/chat/session_chat_store.h"
#include "features/history/session_history_cloud_ports.h"
#include "features/cloud/sync_off_session_ports.h"
#include "features/history/session_history_schema.h"
#include "features/sessions/session_merger.h"
#include "support/log_capture.h"
#include "support/merge_chat_twin.h"
#include "support/session_merge_twins.h"

using namespace firebase;
using firebase::testing::CloudFixture;
using rozi::test::MergeChatTwin;
using rozi::test::ScopedLogCapture;
using Json = nlohmann::ordered_json;

namespace {

// The merger's clock is pinned to this value, so the names of merged audio files, merged_ followed
// by the stamp, can be checked exactly.
constexpr qint64 kStamp = 1'767'000'000'000;

// Writes a 440 Hz tone as 16-bit samples at 16000 per second: 2.0 seconds give 32000 samples, or
// 64000 bytes of audio data. The writer is finalized before the path is returned, so callers get a
// finished file.
QString makeWav(const QString &path, double seconds) {
    SessionWavWriter w;
    w.create(path);
    const int n = int(seconds * 16000);
    QByteArray pcm(n * 2, '\0');
    for (int i = 0; i < n; ++i) qToLittleEndian<qint16>(qint16(8000 * std::sin(2 * M_PI * 440 * i / 16000.0)), pcm.data() + 2 * i);
    w.write(pcm, true, nullptr);
    w.finalize();
    return path;
}

// A file that cannot be opened reads as empty.
QByteArray bytesOf(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Runs the real merger against a database file in a temporary directory and the loopback cloud,
// with test hooks for the rest. The hooks capture the fixture itself, so a change to uid_ or
// syncOn_ takes effect even during a merge. The choice of chat source and the presence of the
// naming and mail hooks are fixed when merger() runs, so tests set those members beforehand.
class SessionMergerTest : public CloudFixture {
protected:
    void SetUp() override {
        CloudFixture::SetUp();
        ASSERT_TRUE(home_.isValid());
        db_ = std::make_unique<SQLite::Database>((home_.path() + "/rozi_sessions.db").toStdString(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        // Session rows and chat rows share one database, which lets count() check both after a
        // merge.
        session_schema::createSessionsTable(*db_);
        SessionChatStore::createTables(*db_);
        app_ = client("desk");
        uid_ = signIn(*app_, "ann@example.com");
        // Stays at the account signed in here, while a test may change uid_ to act out an account
        // switch.
        owner_ = uid_;
        summary_ = Json{{"title", "Budget review"}, {"recap", "## Overview\nBudget."}, {"user_todos", Json::array({{{"task", "Send it"}}})}};
    }

    // Each call builds a new merger from the current state of the fixture, so a test can change
    // its settings between two merges.
    std::unique_ptr<SessionMerger> merger() {
        rozi::test::SessionMergeTwin e;
        e.signedInUid = [this] { return uid_; };
        e.database = [this] { return db_.get(); };
        // Looks the session up by local id only and returns nothing when there is none. Overlay
        // fields replace stored ones of the same name, so the merger can see values here that the
        // row passed to it does not have.
        e.fullSessionData = [this](std::optional<QVariant> localId, std::optional<QString>) -> QCoro::Task<std::optional<Json>> {
            std::optional<Json> row;
            if (localId) row = rowOf(localId->toLongLong());
            if (row && overlay_.count(localId->toLongLong())) row->update(overlay_[localId->toLongLong()]);
            co_return row;
        };
        e.savedContextSnapshot = [](QString) -> std::optional<SessionContextSnapshot> { return std::nullopt; };
        e.chat = chat_;
        // A source set by a test takes the place of the scripted twin.
        if (appChat_) e.chat = appChat_;
        e.cloudSyncOn = [this] { return syncOn_; };
        // As in the App: the cloud database is reachable only for the account signed in.
        e.cloud = [this]() -> firebase::Firestore * { return uid_ == owner_ ? &app_->firestore() : nullptr; };
        // Upload is refused only for a local id listed in deviceOnly_. A request without a local
        // id is allowed.
        e.readUploadPermission = [this](QString, std::optional<qint64> localId, std::optional<QString>) -> QCoro::Task<bool> {
            co_return !(localId && deviceOnly_.count(*localId));
        };
        // The App's own function cuts the document down, so the test of a device-only source
        // checks its real result.
        e.syncOffDocument = [](firebase::Map document) { return cloudSyncSessionDocument(document, false); };
        e.documentsDirectory = [this] { return home_.filePath("Documents"); };
        e.concatenateAudio = [](QString a, QString b, QString out) { return AudioChunkingUtility::concatenateAudioFiles(a, b, out); };
        e.nowMs = [] { return kStamp; };
        e.generateSummary = [this](SessionMerger::GenerationRequest r) -> QCoro::Task<Json> {
            // The request is recorded before the failure is thrown, so a failed attempt is counted
            // too.
            summaryRequests_.push_back(r);
            if (summaryFails_) throw std::runtime_error("model unavailable");
            Json copy = summary_;
            co_return copy;
        };
        // Without naming the two hooks stay unset, and the merger has to pass the joined
        // transcript on unchanged.
        if (naming_) {
            // Puts "Ann" where the transcript says "words", while the hook below puts "Bo". The
            // text of a later request therefore shows which hook prepared it.
            e.identifySpeakers = [this](std::optional<QString> cloudId, QString purpose, QString key,
                                        QString transcript) -> QCoro::Task<SessionMerger::NamedTranscript> {
                namingCalls_.push_back({cloudId.value_or(QString()), purpose, key, QString()});
                co_return SessionMerger::NamedTranscript{transcript.replace(QStringLiteral("words"), QStringLiteral("Ann")), true,
                                                         Json{{"outcome", "ok"}}};
            };
            e.namedTranscript = [this](std::optional<QString> cloudId, QString purpose, Json identification, QString key,
                                       QString transcript) -> QCoro::Task<SessionMerger::NamedTranscript> {
                // The identification is recorded as text, so a test can check that the result of
                // the first naming call was handed on to the second.
                namingCalls_.push_back({cloudId.value_or(QString()), purpose, key, QString::fromStdString(identification.dump())});
                co_return SessionMerger::NamedTranscript{transcript.replace(QStringLiteral("words"), QStringLiteral("Bo")), false, identification};
            };
        }
        // Two questions are answered by one optional: whether a mailer exists at all, and whether
        // it sends. An unset value leaves the hook out.
        if (mailerSends_) {
            e.sendRecapEmail = [this](Json payload) -> QCoro::Task<std::optional<QString>> {
                mails_.push_back(payload);
                // An empty result means the mail was sent, and a text is the reason it was
                // skipped.
                co_return *mailerSends_ ? std::nullopt : std::optional<QString>(QStringLiteral("no recipient"));
            };
        }
        e.generateMinutes = [this](SessionMerger::GenerationRequest r) -> QCoro::Task<QString> {
            minutesRequests_.push_back(r);
            if (minutesFail_) throw std::runtime_error("minutes failed");
            co_return QStringLiteral("# Minutes");
        };
        // No error counts as a cancellation, so each failure in these tests takes the merger's
        // ordinary error path.
        e.isCancellation = [](const std::exception_ptr &) { return false; };
        // The fields are only recorded and not written to the loopback cloud, so tests check the
        // enriched title in synced_ rather than in the cloud document.
        e.syncCloudFields = [this](SessionMerger::CloudFields f) -> QCoro::Task<void> {
            synced_.push_back(f);
            co_return;
        };
        return std::make_unique<SessionMerger>(std::move(e));
    }

    // Stores a session with usable defaults, which the given fields replace, and returns its local
    // id. The keys are put into the statement as column names, so each must be a column of the
    // sessions table.
    qint64 insertSession(Json fields) {
        Json row{{"user_id", uid_.toStdString()}, {"date", "2026-03-02T09:00:00.000"}, {"duration", 10}, {"title", "A"},
                 {"transcript", "first words"}, {"cloud_upload_allowed", 1}};
        for (auto it = fields.begin(); it != fields.end(); ++it) row[it.key()] = it.value();
        std::string columns, marks;
        // The column list, the placeholders and the bound values all come from walking the same
        // ordered object, which keeps them in step. Two fields would give "a, b" and "?, ?".
        for (auto it = row.begin(); it != row.end(); ++it) {
            columns += (columns.empty() ? "" : ", ") + it.key();
            marks += marks.empty() ? "?" : ", ?";
        }
        SQLite::Statement q(*db_, "INSERT INTO sessions (" + columns + ") VALUES (" + marks + ")");
        // SQLite numbers its parameters from 1.
        int i = 1;
        for (auto it = row.begin(); it != row.end(); ++it) sqlite_json::bindValue(q, i++, it.value());
        q.exec();
        return db_->getLastInsertRowid();
    }
    // Returns nothing when the id has no row. Most tests dereference the result at once, so they
    // rely on the row being there.
    std::optional<Json> rowOf(qint64 id) {
        SQLite::Statement q(*db_, "SELECT * FROM sessions WHERE id = ?");
        // On some platforms qint64 and int64_t are different types of the same size, and the cast
        // picks the intended bind overload.
        q.bind(1, static_cast<int64_t>(id));
        if (!q.executeStep()) return std::nullopt;
        return sqlite_json::rowToJson(q);
    }
    // Reads the first column of the first result row, so it serves for MAX(id) as well as for
    // counts.
    int count(const std::string &sql) { return db_->execAndGet(sql).getInt(); }
    // Two sources: "A" (first words, 10 min) and "B" (second words, 5 min, an hour later).
    std::pair<Json, Json> twoSources(Json firstFields = Json::object(), Json secondFields = Json::object()) {
        // The "src-" prefix of the cloud ids is relied on elsewhere: mergedDocuments() and the
        // account change test use it to tell sources from the merged session. A test that replaces
        // these ids must keep the prefix.
        Json a{{"firestore_id", "src-a"}};
        a.update(firstFields);
        Json b{{"firestore_id", "src-b"}, {"title", "B"}, {"transcript", "second words"}, {"duration", 5}, {"date", "2026-03-02T10:00:00.000"}};
        b.update(secondFields);
        // Values in a braced list are evaluated from left to right, so the first source is
        // inserted first and gets the lower local id.
        return {*rowOf(insertSession(a)), *rowOf(insertSession(b))};
    }
    QString merge(const Json &first, const Json &second, const QString &type = QStringLiteral("business_meetings")) {
        // The merger is held in a local variable because it must outlive the task that run()
        // drives to its end.
        auto m = merger();
        return run(m->mergeSessions(QStringLiteral("none"), first, type, second, QStringLiteral("none")));
    }
    // Turns the outcome of a merge into text that a test can compare: "chat" for an unavailable
    // chat history, the message of any other standard exception, or a fixed text when the merge
    // succeeds.
    QString failure(const Json &first, const Json &second) {
        try {
            merge(first, second);
        } catch (const ChatHistoryUnavailableException &) {
            return QStringLiteral("chat");
        } catch (const std::exception &e) {
            return QString::fromUtf8(e.what());
        }
        return QStringLiteral("(no failure)");
    }
    // Lists what lies under the current user's sessions, leaving out paths with a source id. The
    // path is built from uid_, so the real owner must be signed in when this is called.
    QStringList mergedDocuments() {
        QStringList out;
        for (const QString &path : cloud_.documentPaths(QStringLiteral("(default)"), "users/" + uid_ + "/sessions/"))
            if (!path.contains(QLatin1String("/src-"))) out << path;
        return out;
    }
    // The number of writes of each commit, in order.
    std::vector<int> commitSizes() {
        std::vector<int> sizes;
        for (const auto &r : cloud_.requestsTo(QStringLiteral(":commit"))) {
            // Parsing is told not to throw. A body that is not JSON, or has no writes, is listed
            // with size 0 and still holds its place in the order.
            const Json body = Json::parse(r.body.toStdString(), nullptr, false);
            sizes.push_back(body.is_object() && body.contains("writes") ? int(body["writes"].size()) : 0);
        }
        return sizes;
    }

    // Declared before the database so that it is destroyed after it: the connection is closed
    // before the directory is deleted.
    QTemporaryDir home_;
    std::unique_ptr<SQLite::Database> db_;
    std::unique_ptr<FirebaseApp> app_;
    // The account signed in at this moment, read again by the hooks on each call.
    QString uid_;
    QString owner_;
    std::shared_ptr<MergeChatTwin> chat_ = std::make_shared<MergeChatTwin>();
    // The App's copy source instead of the twin, where a test sets it.
    std::shared_ptr<session_chat::MergeChatCopySource> appChat_;
    bool syncOn_ = true;
    // Local ids of the sessions whose upload is refused.
    std::set<qint64> deviceOnly_;
    // Fields the full session read adds to a stored row (what a shared copy carries).
    std::map<qint64, Json> overlay_;
    Json summary_;
    bool summaryFails_ = false;
    bool minutesFail_ = false;
    std::vector<SessionMerger::GenerationRequest> summaryRequests_;
    std::vector<SessionMerger::GenerationRequest> minutesRequests_;
    bool naming_ = false;
    // Set: a mailer that sends (true) or skips (false).
    std::optional<bool> mailerSends_;
    std::vector<Json> mails_;
    // (cloud id, purpose, session key, identification handed back) of each naming call.
    std::vector<std::array<QString, 4>> namingCalls_;
    std::vector<SessionMerger::CloudFields> synced_;
};

TEST_F(SessionMergerTest, WritesANewOwnSessionAndItsCloudDocumentAndLeavesTheSourcesAsTheyWere) {
    auto [a, b] = twoSources({{"user_id", uid_.toStdString()}, {"device_id", "desk"}});
    // Both rows are read before the merge and compared in full afterwards, so a change to any
    // stored column of a source would show.
    const Json aBefore = *rowOf(a["id"].get<qint64>()), bBefore = *rowOf(b["id"].get<qint64>());
    const QString id = merge(a, b);
    const Json row = *rowOf(id.toLongLong());
    EXPECT_EQ(row["user_id"], uid_.toStdString());
    EXPECT_EQ(row["title"], "Budget review (merged)");
    EXPECT_EQ(row["recap"], "## Overview\nBudget.");
    EXPECT_EQ(row["meeting_minutes"], "# Minutes");
    // The durations of the two sources are added: 10 + 5.
    EXPECT_EQ(row["duration"], 15);
    EXPECT_EQ(row["transcript"], "first words\n\n[Session Break]\n\nsecond words");
    EXPECT_EQ(row["cloud_upload_allowed"], 1);
    ASSERT_TRUE(row["firestore_id"].is_string());
    // The new row and its cloud document are tied together by firestore_id, so the document is
    // looked up through the row.
    const auto doc = cloud_.document("(default)", "users/" + uid_ + "/sessions/" + QString::fromStdString(row["firestore_id"].get<std::string>()));
    ASSERT_TRUE(doc);
    EXPECT_TRUE(doc->value(u"isMerged").toBool());
    EXPECT_EQ(doc->value(u"userId").toString(), uid_);
    // Neither source has a chat here, and the field is left out rather than written as false.
    EXPECT_FALSE(doc->contains(u"hasModernChat"));
    ASSERT_EQ(synced_.size(), 1u);
    EXPECT_EQ(synced_[0].title, "Budget review (merged)");
    EXPECT_EQ(*rowOf(a["id"].get<qint64>()), aBefore);
    EXPECT_EQ(*rowOf(b["id"].get<qint64>()), bBefore);
    ASSERT_EQ(summaryRequests_.size(), 1u);
    // The summary is asked for under the new local id, so the row must already exist when
    // generation starts.
    EXPECT_EQ(summaryRequests_[0].sessionId, id.toLongLong());
}

// Only a summary that throws makes the merge fail, and even then the merged row stays, with an
// error title. A summary that reports generation_failed leaves the placeholder title, and failed
// minutes cost nothing but the minutes.
TEST_F(SessionMergerTest, EnrichmentOutcomesDecideTheStoredTitle) {
    struct Case {
        const char *name;
        Json summary;
        bool summaryFails;
        bool minutesFail;
        const char *title;
        bool mergeFails;
    };
    const Case cases[] = {
        {"no_title", Json{{"recap", "r"}, {"user_todos", Json::array()}}, false, false, "Merged Session (merged)", false},
        {"generation_failed", Json{{"generation_failed", true}, {"error_kind", "quota"}}, false, false, "Processing...", false},
        {"minutes_fail", Json{{"title", "T"}, {"recap", "r"}}, false, true, "T (merged)", false},
        {"summary_throws", Json::object(), true, false, "Error processing merged session", true},
    };
    for (const Case &c : cases) {
        summary_ = c.summary;
        summaryFails_ = c.summaryFails;
        minutesFail_ = c.minutesFail;
        auto [a, b] = twoSources();
        // Read after the sources are inserted, so the merged row must be the next id. With sources
        // 1 and 2 the maximum is 2 and the merged row is 3.
        const int before = count("SELECT MAX(id) FROM sessions");
        const QString outcome = failure(a, b);
        EXPECT_EQ(outcome != "(no failure)", c.mergeFails) << c.name << ": " << outcome.toStdString();
        // Looked up by id because a failed merge returns none, while its row is still expected.
        const Json row = *rowOf(before + 1);
        EXPECT_EQ(row["title"], c.title) << c.name;
        if (std::string(c.name) == "no_title") EXPECT_TRUE(row["user_todos"].is_null()) << "an empty to-do list is not written";
        if (std::string(c.name) == "minutes_fail") EXPECT_TRUE(row["meeting_minutes"].is_null());
    }
}

TEST_F(SessionMergerTest, TheRecapAndTheNotesOfTheMergedSessionReadTheNamedSpeakers) {
    auto [a, b] = twoSources();
    // Without a naming service both read the joined transcript as it is.
    merge(a, b);
    ASSERT_EQ(summaryRequests_.size(), 1u);
    EXPECT_EQ(summaryRequests_[0].transcript, "first words\n\n[Session Break]\n\nsecond words");
    EXPECT_FALSE(summaryRequests_[0].identityResolutionAttempted);

    // Takes effect with the next merge, since merge() builds a new merger. The request lists keep
    // their first entries, so the second merge is found at index 1.
    naming_ = true;
    const QString id = merge(a, b);
    const QString cloudId = QString::fromStdString((*rowOf(id.toLongLong()))["firestore_id"].get<std::string>());
    ASSERT_EQ(summaryRequests_.size(), 2u);
    EXPECT_EQ(summaryRequests_[1].transcript, "first Ann\n\n[Session Break]\n\nsecond Ann");
    // The flag comes from the naming result: the first hook returns true and the second false, and
    // each request must carry its own.
    EXPECT_TRUE(summaryRequests_[1].identityResolutionAttempted);
    ASSERT_EQ(minutesRequests_.size(), 2u);
    EXPECT_EQ(minutesRequests_[1].transcript, "first Bo\n\n[Session Break]\n\nsecond Bo");
    EXPECT_FALSE(minutesRequests_[1].identityResolutionAttempted);
    // The recap's naming is keyed by the local id, the notes' by the cloud id, and the notes reuse
    // the recap's identification.
    ASSERT_EQ(namingCalls_.size(), 2u);
    EXPECT_EQ(namingCalls_[0], (std::array<QString, 4>{cloudId, "session_merger_native_summary", id, QString()}));
    EXPECT_EQ(namingCalls_[1], (std::array<QString, 4>{cloudId, "session_merger_native_minutes", cloudId, R"({"outcome":"ok"})"}));
}

// The setting of the user and the presence of a mailer are both needed. With the setting on but no
// mailer, the log gives the same line as when the user has it off.
TEST_F(SessionMergerTest, TheRecapEMailGoesOutOnlyWhenAskedForAndASkipIsNotLoggedAsSent) {
    auto [a, b] = twoSources();
    struct Case {
        const char *name;
        bool autoRecap;
        std::optional<bool> sends;
        size_t mails;
        const char *log;
    };
    const Case cases[] = {
        {"asked_and_sent", true, true, 1, "[MergedSession] Recap email sent successfully"},
        {"asked_and_skipped", true, false, 1, "[MergedSession] Recap email skipped: no recipient"},
        {"not_asked", false, true, 0, "[MergedSession] Auto-recap email skipped (disabled)"},
        {"no_mailer", true, std::nullopt, 0, "[MergedSession] Auto-recap email skipped (disabled)"},
    };
    for (const Case &c : cases) {
        // The setting is read from the user's cloud document, which is written again for each case
        // so that no case inherits the one before.
        cloud_.putDocument(QStringLiteral("(default)"), "users/" + uid_, Map{{QStringLiteral("autoRecapEnabled"), Value(c.autoRecap)}});
        mailerSends_ = c.sends;
        mails_.clear();
        // A new capture for each case, so a line logged by an earlier merge cannot satisfy this
        // check.
        rozi::test::ScopedLogCapture logs;
        merge(a, b);
        EXPECT_EQ(mails_.size(), c.mails) << c.name;
        EXPECT_TRUE(logs->contains(QString::fromLatin1(c.log))) << c.name;
        // An unset optional is not equal to false, so this runs only for the mailer that skips and
        // not for the case without one.
        if (c.sends == false) EXPECT_FALSE(logs->contains(QStringLiteral("Recap email sent successfully"))) << c.name;
        if (!mails_.empty()) {
            EXPECT_EQ(mails_[0]["title"], "Budget review (merged)") << c.name;
            EXPECT_EQ(mails_[0]["recap"], "## Overview\nBudget.") << c.name;
        }
    }
}

TEST_F(SessionMergerTest, Copies401ChatMessagesInBatchesOf400BeforeTheParentDocument) {
    auto [a, b] = twoSources();
    // 200 exchanges of a question and an answer make 400 messages and fill one batch. The
    // unanswered question of the second source adds only one, which makes 401 and forces a second
    // batch.
    chat_->chats["src-a"] = MergeChatTwin::exchanges(200);
    chat_->chats["src-b"] = {{QStringLiteral("Late question"), QString(), 5, false}};
    // Earlier requests are dropped so that index 0 is the first commit of this merge.
    cloud_.clearRequests();
    const QString id = merge(a, b);
    const std::vector<int> sizes = commitSizes();
    // At least three commits are expected: two of messages and one of the parent. Later ones are
    // allowed.
    ASSERT_GE(sizes.size(), 3u);
    EXPECT_EQ(sizes[0], 400);
    EXPECT_EQ(sizes[1], 1);
    const auto commits = cloud_.requestsTo(QStringLiteral(":commit"));
    EXPECT_TRUE(commits[2].body.contains("isMerged")) << "the parent comes after the messages";
    const Json row = *rowOf(id.toLongLong());
    EXPECT_EQ(row["has_modern_chat"], 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM session_chat_messages WHERE session_local_id = " + id.toStdString()), 401);
    EXPECT_TRUE(QString::fromStdString(row["conversations"].get<std::string>()).startsWith("Q: Question 0\nA: Answer 0\n\nQ: Question 1"));
    const QString docPath = "users/" + uid_ + "/sessions/" + QString::fromStdString(row["firestore_id"].get<std::string>());
    EXPECT_EQ(cloud_.document("(default)", docPath)->value(u"messageCount").toInteger(), 401);
    // The id is built from the source index, the exchange index and the role, so this is the
    // question of the first exchange in the second source.
    EXPECT_TRUE(cloud_.document("(default)", docPath + "/messages/mrg-1-0-q"));
}

// The signed-in account of the fixture as the chat history reader sees it.
class FixtureAccount final : public SessionHistoryAccount {
public:
    // Keeps a pointer to the fixture's uid rather than a copy, so a change of account is seen at
    // once. Neither pointer is owned, and both targets must outlive this object.
    FixtureAccount(const QString *uid, FirebaseApp *app) : uid_(uid), app_(app) { }
    QString currentUid() const override { return *uid_; }
    firebase::Firestore *regionalDatabase() override { return &app_->firestore(); }
    // Ready only for the account that is signed in now.
    bool regionalDatabaseReadyFor(const QString &uid) const override { return uid == *uid_; }

private:
    const QString *uid_;
    FirebaseApp *app_;
};

// Uses the App's chat reader in place of the twin, so two storage forms must be read and brought
// into one chat.
TEST_F(SessionMergerTest, TwoSessionsWithChatMergeKeepingBothChats) {
    // The first source has only its legacy text, the second only its local rows.
    auto [a, b] = twoSources({{"conversations", "Q: first question\nA: first answer"}});
    const std::string second = std::to_string(b["id"].get<qint64>());
    // The two rows share the request id R and have the order values 1 and 2, and they come back
    // below as one exchange.
    db_->exec("INSERT INTO session_chat_messages (user_id, session_local_id, id, role, text, order_value, timestamp_ms, request_id, "
              "metadata_json) VALUES ('" + uid_.toStdString() + "', " + second + ", 'R:user', 'user', 'second question', 1, "
              "1772445600000, 'R', NULL), ('" + uid_.toStdString() + "', " + second + ", 'R:assistant', 'assistant', "
              "'second answer', 2, 1772445601000, 'R', NULL)");
    SQLite::Database *database = db_.get();
    SessionChatStore store([database]() -> QCoro::Task<SQLite::Database *> { co_return database; });
    ChatHistorySourcesTwin::Script env;
    env.account = std::make_shared<FixtureAccount>(&uid_, app_.get());
    // A missing session is reported by throwing, as this hook has no empty result to return.
    env.session = [this](qint64 id) -> QCoro::Task<Json> {
        std::optional<Json> row = rowOf(id);
        if (!row) throw std::runtime_error("Session not found");
        co_return *row;
    };
    appChat_ = session_chat::appMergeChatCopySource(std::make_shared<ChatHistoryRepository>(std::move(env), store));

    const Json row = *rowOf(merge(a, b).toLongLong());
    // The chats follow the order of the sources, with a blank line between exchanges.
    EXPECT_EQ(row["conversations"], "Q: first question\nA: first answer\n\nQ: second question\nA: second answer");
    EXPECT_EQ(row["has_modern_chat"], 1);
    const std::string merged = std::to_string(row["id"].get<qint64>());
    // Two exchanges with a question and an answer each give four rows, the legacy text of the
    // first source included.
    EXPECT_EQ(count("SELECT COUNT(*) FROM session_chat_messages WHERE session_local_id = " + merged), 4);
    const QString messages = "users/" + uid_ + "/sessions/" + QString::fromStdString(row["firestore_id"].get<std::string>()) + "/messages/";
    for (const char *id : {"mrg-0-0-q", "mrg-0-0-a", "mrg-1-0-q", "mrg-1-0-a"})
        EXPECT_TRUE(cloud_.document("(default)", messages + id)) << id;
}

TEST_F(SessionMergerTest, ARefusedSecondBatchLeavesNothingBehind) {
    auto [a, b] = twoSources();
    // 201 exchanges make 402 messages, so the copy needs a batch of 400 and one of 2.
    chat_->chats["src-a"] = MergeChatTwin::exchanges(201);
    int commits = 0;
    // The fault is added only when the second commit comes in, so the first batch is already
    // stored and there is something to clean up.
    cloud_.setRequestObserver([&](const firebase::fake::RecordedRequest &r) {
        if (r.path.endsWith(QLatin1String(":commit")) && ++commits == 2)
            cloud_.addFault({firebase::fake::Fault::Kind::Status, "POST", QStringLiteral(":commit"), 403, R"({"error":{"status":"PERMISSION_DENIED"}})", 0, 1});
    });
    const int rowsBefore = count("SELECT COUNT(*) FROM sessions");
    EXPECT_EQ(failure(a, b), "chat");
    // The observer refers to the local commit counter, so it is removed before that goes out of
    // scope.
    cloud_.setRequestObserver({});
    EXPECT_TRUE(mergedDocuments().isEmpty()) << mergedDocuments().join(",").toStdString();
    EXPECT_EQ(count("SELECT COUNT(*) FROM sessions"), rowsBefore);
    // The twin serves the source chats without storing them, so any row found here would come from
    // the failed merge.
    EXPECT_EQ(count("SELECT COUNT(*) FROM session_chat_messages"), 0);
}

TEST_F(SessionMergerTest, WithSyncOffNothingGoesToTheCloud) {
    syncOn_ = false;
    auto [a, b] = twoSources();
    // One source has a chat, so there is something that could be sent if the setting were ignored.
    chat_->chats["src-b"] = MergeChatTwin::exchanges(2);
    cloud_.clearRequests();
    const Json row = *rowOf(merge(a, b).toLongLong());
    // Checks every document request, reads as well as writes.
    EXPECT_TRUE(cloud_.requestsTo(QStringLiteral("/documents")).empty());
    EXPECT_TRUE(row["firestore_id"].is_null());
    EXPECT_EQ(row["cloud_upload_allowed"], 0);
    EXPECT_EQ(row["has_modern_chat"], 0) << "chat rows without a cloud chat";
    EXPECT_TRUE(synced_.empty());
}

TEST_F(SessionMergerTest, ADeviceOnlySourceGetsOnlyAShellDocument) {
    auto [a, b] = twoSources();
    // One source that may not be uploaded is enough to hold back the content of the whole merged
    // session.
    deviceOnly_.insert(b["id"].get<qint64>());
    const Json row = *rowOf(merge(a, b).toLongLong());
    EXPECT_EQ(row["cloud_upload_allowed"], 0);
    // The row still gets a cloud id although its upload is not allowed, and the shell document is
    // found under it.
    ASSERT_TRUE(row["firestore_id"].is_string());
    const QString path = "users/" + uid_ + "/sessions/" + QString::fromStdString(row["firestore_id"].get<std::string>());
    // The document may land after the merge has returned, so the test waits for it.
    settle([&] { return cloud_.document("(default)", path).has_value(); });
    const auto doc = cloud_.document("(default)", path);
    // Reading with a default of true makes a missing flag fail as well, so the field must really
    // be stored as false.
    EXPECT_FALSE(doc->value(u"cloudSyncEnabled").toBool(true));
    EXPECT_FALSE(doc->contains(u"isMerged"));
    EXPECT_FALSE(doc->contains(u"transcript"));
}

TEST_F(SessionMergerTest, JoinsTwoRecordingsWithAGapAndCopiesASingleOneInItsOwnFormat) {
    QDir().mkpath(home_.filePath("rec"));
    const QString two = makeWav(home_.filePath("rec/a.wav"), 2.0);
    const QString three = makeWav(home_.filePath("rec/b.wav"), 3.0);
    {
        auto [a, b] = twoSources({{"audio_file_path", two.toStdString()}}, {{"audio_file_path", three.toStdString()}});
        const Json row = *rowOf(merge(a, b).toLongLong());
        const QString joined = QString::fromStdString(row["audio_file_path"].get<std::string>());
        EXPECT_EQ(QFileInfo(joined).fileName(), QStringLiteral("merged_%1.m4a").arg(kStamp));
        const FfmpegProbeResult probe = rozi::test::runTask(probeFfmpegMedia(joined), std::chrono::minutes(1));
        ASSERT_TRUE(probe.durationUs) << probe.run.output.toStdString();
        // The recordings last 2 and 3 seconds and the result 7, so the gap takes 2 seconds. The
        // tolerance leaves room for small differences in the encoded length.
        EXPECT_NEAR(double(*probe.durationUs) / 1e6, 7.0, 0.1);
        QFile::remove(joined);
    }
    // Only the second source has a recording now, so there is nothing to join: the file keeps its
    // wav ending and must match byte for byte.
    auto [a, b] = twoSources(Json::object(), {{"audio_file_path", three.toStdString()}});
    const Json row = *rowOf(merge(a, b).toLongLong());
    const QString copy = QString::fromStdString(row["audio_file_path"].get<std::string>());
    EXPECT_EQ(QFileInfo(copy).fileName(), QStringLiteral("merged_%1.wav").arg(kStamp));
    EXPECT_EQ(bytesOf(copy), bytesOf(three));
}

TEST_F(SessionMergerTest, AFailingLocalInsertRemovesTheCloudDocumentItsChatAndTheMergedAudio) {
    const QString wav = makeWav(home_.filePath("one.wav"), 0.5);
    auto [a, b] = twoSources({{"audio_file_path", wav.toStdString()}});
    chat_->chats["src-a"] = MergeChatTwin::exchanges(3);
    // The trigger refuses only rows with the placeholder title, which is how the merged session is
    // first inserted. The sources are already stored under other titles.
    db_->exec("CREATE TRIGGER refuse BEFORE INSERT ON sessions WHEN NEW.title = 'Processing...' BEGIN SELECT RAISE(ABORT, 'disk full'); END");
    const int rowsBefore = count("SELECT COUNT(*) FROM sessions");
    EXPECT_NE(failure(a, b), "(no failure)");
    // The removal in the cloud may still be running when the error arrives, so the test waits
    // before it looks.
    settle([&] { return mergedDocuments().isEmpty(); });
    EXPECT_EQ(count("SELECT COUNT(*) FROM sessions"), rowsBefore);
    EXPECT_FALSE(QFileInfo::exists(home_.filePath(QStringLiteral("Documents/merged_%1.wav").arg(kStamp))));
    // Cleaning up must remove the copy only and leave the source's own recording in place.
    EXPECT_TRUE(QFileInfo::exists(wav));
}

// Another account signing in just as the full cloud document lands: the merge stops, and the
// document goes with it rather than showing "Processing..." on every device.
TEST_F(SessionMergerTest, AnAccountChangeJustAfterTheCloudDocumentRemovesIt) {
    auto [a, b] = twoSources();
    // A value in "after" means a write and not a removal. Once the merged document lands, uid_
    // differs from owner_ and the cloud hook returns no database, so the merge has to clean up
    // without asking that hook again.
    cloud_.setWriteObserver([&](const QString &, const QString &path, const std::optional<Map> &, const std::optional<Map> &after) {
        if (after && path.contains(QLatin1String("/sessions/")) && !path.contains(QLatin1String("/src-"))) uid_ = QStringLiteral("someone-else");
    });
    const int rowsBefore = count("SELECT COUNT(*) FROM sessions");
    EXPECT_NE(failure(a, b), "(no failure)");
    cloud_.setWriteObserver({});
    // Must come before the check, because mergedDocuments() builds its path from uid_ and would
    // look under the wrong account.
    uid_ = owner_;
    settle([&] { return mergedDocuments().isEmpty(); });
    EXPECT_TRUE(mergedDocuments().isEmpty()) << mergedDocuments().join(",").toStdString();
    EXPECT_EQ(count("SELECT COUNT(*) FROM sessions"), rowsBefore);
}

// Each refusal is checked in three places, the session rows, the cloud commits and the documents
// directory, so a write made too early shows up wherever it lands.
TEST_F(SessionMergerTest, RefusalsComeBeforeAnyWrite) {
    const QString wav = makeWav(home_.filePath("one.wav"), 0.5);
    struct Case {
        const char *name;
        Json firstFields;
        Json secondFields;
        const char *error;
    };
    const Case cases[] = {
        {"shared_source", Json::object(), Json::object(), "is not one of your own sessions"},
        {"other_owner", Json::object(), Json{{"user_id", "someone-else"}}, "is not one of your own sessions"},
        {"unreadable_date", Json::object(), Json{{"date", "not a date"}}, "has no readable date"},
        {"blank_date", Json{{"date", ""}}, Json::object(), "has no readable date"},
    };
    for (const Case &c : cases) {
        Json first = c.firstFields;
        // The first source has a recording, so a merge that copied audio before checking its
        // sources would leave a file behind.
        first["audio_file_path"] = wav.toStdString();
        auto [a, b] = twoSources(first, c.secondFields);
        // The flag reaches the merger only through the full session read and is missing from the
        // rows passed in. The refusal therefore depends on reading the sources again.
        if (std::string(c.name) == "shared_source") overlay_[b["id"].get<qint64>()] = Json{{"is_shared", true}};
        const int rowsBefore = count("SELECT COUNT(*) FROM sessions");
        cloud_.clearRequests();
        const QString outcome = failure(a, b);
        EXPECT_TRUE(outcome.contains(QLatin1String(c.error))) << c.name << ": " << outcome.toStdString();
        EXPECT_EQ(count("SELECT COUNT(*) FROM sessions"), rowsBefore) << c.name;
        EXPECT_TRUE(cloud_.requestsTo(QStringLiteral(":commit")).empty()) << c.name;
        // The directory may be absent or empty, as creating it alone does not count as a write.
        EXPECT_FALSE(QDir(home_.filePath("Documents")).exists() && !QDir(home_.filePath("Documents")).isEmpty()) << c.name;
    }
}

TEST_F(SessionMergerTest, AnUnreadableChatStopsTheMergeWithTheChatError) {
    auto [a, b] = twoSources();
    // The twin reports this chat as unreadable, which must stop the merge rather than pass for a
    // session without a chat.
    chat_->unreadable << "src-b";
    const int rowsBefore = count("SELECT COUNT(*) FROM sessions");
    EXPECT_EQ(failure(a, b), "chat");
    EXPECT_EQ(count("SELECT COUNT(*) FROM sessions"), rowsBefore);
    EXPECT_TRUE(mergedDocuments().isEmpty());
}

// Blocks are separated by a blank line. One with an empty question becomes a suggestion with a
// null question, and one with two answer lines is left out while the block after it is still read.
TEST(SessionMergerConversations, SplitsTheChatTextIntoQuestionAndSuggestionItems) {
    struct Case {
        const char *text;
        Json want;
    };
    const Case cases[] = {
        {"  ", Json::array()},
        {"Q: How?\nA: Like this.", Json::array({{{"type", "qa"}, {"question", "How?"}, {"answer", "Like this."}}})},
        {"Q: \nA: A tip.", Json::array({{{"type", "suggestion"}, {"question", nullptr}, {"answer", "A tip."}}})},
        {"Q: One\nA: x\nA: y\n\nQ: Two\nA: z", Json::array({{{"type", "qa"}, {"question", "Two"}, {"answer", "z"}}})},
    };
    for (const Case &c : cases) EXPECT_EQ(SessionMerger::formatMergedConversations(QString::fromUtf8(c.text)), c.want) << c.text;
}

}  // namespace
