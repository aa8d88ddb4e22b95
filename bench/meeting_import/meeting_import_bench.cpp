// The import of 200 Krisp meetings with 600-turn transcripts, taken from fake document replies
// already in memory: per meeting, the parse of the reply, mapImportedMeeting and the writer's
// insertImportedMeeting on a temporary SQLite file with its cloud transaction on the loopback cloud.
// Anchor, per meeting and in the same run: nlohmann::json::parse of the same document, a raw
// prepared INSERT of the same row in its own SQLite transaction, and a bare transaction with the
// same two reads and one write. Reports both medians per meeting and their ratio (target <= 1.5).
// Usage: meeting_import_bench [meetings]
#include "features/import/imported_meeting_row.h"
#include "features/import/imported_meeting_sql_rows.h"
#include "features/import/krisp_parser.h"
#include "features/import/meeting_import_session_writer.h"
#include "runtime/secure_storage.h"

#include "bench_loop.h"
#include "fake_cloud.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <SQLiteCpp/SQLiteCpp.h>

#include <firebase/auth.h>
#include <firebase/firebase_app.h>
#include <firebase/firestore.h>

#include <cstdio>
#include <string>
#include <vector>
#include "support/bench_result.h"

using Json = nlohmann::ordered_json;

namespace {

constexpr int kTurns = 600;

// Only the parenthesised column list, so main can create the writer's table and the anchor's table
// with the same shape. The anchor INSERT takes its column names from the mapped row, so a key that
// has no column here makes that statement fail to prepare.
const char *kSchema =
    "(id INTEGER PRIMARY KEY AUTOINCREMENT, user_id TEXT, firestore_id TEXT, date TEXT, duration INTEGER, "
    "transcript TEXT, conversations TEXT, title TEXT, recap TEXT, meeting_minutes TEXT, device_id TEXT, audio_file_path TEXT, "
    "topic_id INTEGER, topic_firestore_id TEXT, topic_org_id TEXT, session_type TEXT, user_todos TEXT, session_notes TEXT, "
    "transcript_segments TEXT, speaker_map TEXT, custom_session_type_id TEXT, custom_session_type_snapshot TEXT, "
    "source_url TEXT, cloud_upload_allowed INTEGER)";

// Zero-padded hexadecimal, 32 digits wide: 26 becomes thirty zeros followed by 1a. Each index gets
// its own id, so no two meetings of a run share one.
QString meetingId(int i) { return QStringLiteral("%1").arg(i, 32, 16, QLatin1Char('0')); }

// The document as Krisp's reply carries it, and the JSON inside it.
struct Reply {
    QString id;
    // The bare JSON, which the anchor parses; text holds the same JSON below a header line, which
    // the import parses.
    std::string document;
    QString text;
};

Reply reply(int i) {
    std::string transcript;
    for (int t = 0; t < kTurns; ++t) {
        // Turns start six seconds apart: turn 599 starts at 3594 s, printed as 00:59:54, and
        // belongs to speaker 599 % 4 + 1 = 4.
        const int s = t * 6;
        char head[64];
        std::snprintf(head, sizeof head, "**{{Speaker_%d}} | %02d:%02d:%02d**\n", t % 4 + 1, s / 3600, s / 60 % 60, s % 60);
        transcript += head;
        transcript += "We went through item " + std::to_string(t) + " of the plan and agreed on the next step.\n\n";
    }
    Reply r;
    r.id = meetingId(i);
    const Json doc{{"id", r.id.toStdString()},
                   {"name", "Planning " + std::to_string(i)},
                   {"summary", Json::array({"Agreed on the plan", "Budget approved"})},
                   {"key_points", Json::array({"Ship in May"})},
                   {"action_items", Json::array({Json{{"title", "Send notes"}, {"completed", false}}})},
                   {"transcript", transcript}};
    r.document = doc.dump();
    r.text = QStringLiteral("--- Document ") + r.id + QStringLiteral(" ---\n") + QString::fromStdString(r.document);
    return r;
}

// Binds by position, counting from 1 as SQLite does. The caller must list its columns by walking
// the same values, so that the nth mark belongs to the nth key.
void bindAll(SQLite::Statement &q, const Json &values) {
    int n = 1;
    for (const auto &[key, v] : values.items()) {
        // The order of the tests matters: is_number also holds for integers, so testing it first
        // would bind ids and durations as doubles. Strings are bound raw because dump would wrap
        // them in quotes; arrays and objects are bound as their JSON text.
        if (v.is_null()) q.bind(n, nullptr);
        else if (v.is_number_integer()) q.bind(n, static_cast<int64_t>(v.get<std::int64_t>()));
        else if (v.is_number()) q.bind(n, v.get<double>());
        else if (v.is_boolean()) q.bind(n, v.get<bool>() ? 1 : 0);
        else q.bind(n, v.is_string() ? v.get<std::string>() : v.dump());
        ++n;
    }
}

// The parameters are taken by value so that the coroutine's frame owns them while it is suspended.
QCoro::Task<void> bareTransaction(firebase::Firestore *cloud, QString uid, QString id, firebase::Map fields) {
    // The outer lambda is no coroutine; it only starts the inner one. The inner lambda captures
    // nothing and gets everything as parameters, which are copied into its frame, whereas captures
    // would stay in the closure and could dangle after a suspension. Each call copies fields
    // again, so moving f into the write leaves the captured map whole if the body is run again.
    std::function<QCoro::Task<void>(firebase::Transaction &)> body = [cloud, uid, id, fields](firebase::Transaction &tx) -> QCoro::Task<void> {
        return [](firebase::Firestore *c, QString u, QString i, firebase::Map f, firebase::Transaction *t) -> QCoro::Task<void> {
            // Both reads come before the write, as Firestore transactions require.
            const firebase::DocumentSnapshot a = co_await t->get(c->doc("users/" + u + "/anchor/" + i));
            const firebase::DocumentSnapshot b = co_await t->get(c->doc("users/" + u + "/anchorDeletions/" + i));
            if (!a.exists() && !b.exists()) t->set(c->doc("users/" + u + "/anchor/" + i), std::move(f));
        }(cloud, uid, id, fields, &tx);
    };
    QCoro::Task<void> running = cloud->runTransaction(std::move(body));
    co_await std::move(running);
}

// The temporary session database, its work run at once.
class BenchSessions final : public SqlImportedMeetingRows::SessionDatabase {
public:
    explicit BenchSessions(SQLite::Database *db) : db_(db) {}
    SQLite::Database *database() override { return db_; }
    // Runs the work inline on the caller's thread, so no queue or thread switch is counted in the
    // import's time.
    QCoro::Task<ImportedMeetingLocalRows::Insert> serialize(std::function<ImportedMeetingLocalRows::Insert()> work) override {
        co_return work();
    }

private:
    SQLite::Database *const db_;
};

// The loopback cloud with sync on; documents stored as written.
class BenchCloud final : public MeetingImportSessionWriter::Cloud {
public:
    explicit BenchCloud(firebase::Firestore *db) : db_(db) {}
    firebase::Firestore *database() override { return db_; }
    bool isCloudSyncEnabled() const override { return true; }
    firebase::Map cloudSyncSessionDocument(const firebase::Map &document, bool) const override { return document; }

private:
    firebase::Firestore *const db_;
};

}  // namespace

// Exit codes: 1 for a failed set-up, 2 to 5 for a step that failed inside the loop, 6 when some
// meeting was not imported. A missed ratio does not change the exit code here.
int main(int argc, char **argv) {
    QCoreApplication qapp(argc, argv);
    // Text that is not a number reads as 0 and is raised to one meeting.
    const int meetings = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    // Declared first and so destroyed last, after the database and the app that keep files in it.
    QTemporaryDir dir;
    firebase::fake::FakeCloud cloud;
    if (cloud.start() == 0) return 1;
    // Declared before app, which is given a pointer to it, so it outlives the app.
    InMemorySecureStorage keychain;
    firebase::FirebaseApp app(cloud.clientOptions(dir.filePath("cloud-cache")));
    app.auth().setSecureStorage(&keychain);
    const QString uid = cloud.createUser("bench@example.com", "Secret-pw-123");
    if (!bench::finish(app.auth().signInWithEmailAndPassword("bench@example.com", "Secret-pw-123"))) return 1;
    firebase::Firestore *db = &app.firestore();
    SQLite::Database sql(dir.filePath("sessions.db").toStdString(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    sql.exec(std::string("CREATE TABLE sessions ") + kSchema);
    sql.exec(std::string("CREATE TABLE anchor_sessions ") + kSchema);

    MeetingImportSessionWriter::Environment e;
    e.local = std::make_shared<SqlImportedMeetingRows>(std::make_shared<BenchSessions>(&sql));
    e.cloud = std::make_shared<BenchCloud>(db);
    MeetingImportSessionWriter writer(std::move(e));

    // All replies are built before the loop, which keeps their generation out of both timings.
    std::vector<Reply> replies;
    for (int i = 0; i < meetings; ++i) replies.push_back(reply(i));

    std::vector<double> product, anchor;
    int imported = 0;
    for (const Reply &r : replies) {
        SourceMeetingRef ref;
        ref.source = MeetingSource::Krisp;
        ref.id = r.id;
        ref.title = QStringLiteral("Planning");
        ref.meetingAt = QDateTime(QDate(2024, 5, 1), QTime(9, 0), Qt::UTC);

        QElapsedTimer timer;
        timer.start();
        const std::vector<KrispDocument> docs = parseKrispDocuments({r.text});
        if (docs.size() != 1) return 2;
        const ImportedMeeting meeting = krispImportedMeeting(ref, docs[0]);
        const ImportedMeetingRow row =
            mapImportedMeeting(true, std::nullopt, std::nullopt, QStringLiteral("business_meetings"), QStringLiteral("device-1"),
                               QStringLiteral("Krisp meeting"), meeting, uid);
        // Starts as Failed, so a meeting counts as imported only when the writer says so.
        MeetingImportItemOutcome outcome = MeetingImportItemOutcome::Failed;
        // This coroutine captures by reference, so the closure is a named local that outlives the
        // wait below. The never callback lives in the coroutine's frame and stays valid while the
        // writer runs.
        auto inserting = [&]() -> QCoro::Task<void> {
            const std::function<bool()> never = [] { return false; };
            QCoro::Task<MeetingImportItemOutcome> writing = writer.insertImportedMeeting(true, uid, row, never);
            outcome = co_await std::move(writing);
        };
        if (!bench::finish(inserting())) return 3;
        product.push_back(timer.nsecsElapsed() / 1e6);
        imported += outcome == MeetingImportItemOutcome::Imported ? 1 : 0;

        // The anchor follows its import directly, so both halves of a pair meet similar machine
        // load.
        timer.restart();
        const Json parsed = Json::parse(r.document);
        if (!parsed.is_object()) return 4;
        {
            // The scope closes the SQLite transaction before the cloud one starts; an exception
            // before commit rolls it back.
            SQLite::Transaction tx(sql);
            std::string columns, marks;
            // Three keys a, b and c give the columns a,b,c and the marks ?,?,?.
            for (const auto &[key, v] : row.values.items()) {
                columns += (columns.empty() ? "" : ",") + key;
                marks += marks.empty() ? "?" : ",?";
            }
            // Prepared anew for each meeting, so the anchor's time includes preparing the
            // statement.
            SQLite::Statement q(sql, "INSERT INTO anchor_sessions (" + columns + ") VALUES (" + marks + ")");
            bindAll(q, row.values);
            q.exec();
            tx.commit();
        }
        if (!bench::finish(bareTransaction(db, uid, r.id, row.cloudFields))) return 5;
        anchor.push_back(timer.nsecsElapsed() / 1e6);
    }
    const double p = bench::median(product), a = bench::median(anchor);
    std::printf("meetings %d (imported %d), %d turns each\n", meetings, imported, kTurns);
    std::printf("import per meeting: median %.3f ms\n", p);
    std::printf("anchor per meeting: median %.3f ms (parse + raw INSERT + bare transaction)\n", a);
    std::printf("ratio %.2f (target <= 1.5)\n", a > 0 ? p / a : 0.0);
    bench::report({"meeting_import", p, a, "ms", 1.5});
    return imported == meetings ? 0 : 6;
}
