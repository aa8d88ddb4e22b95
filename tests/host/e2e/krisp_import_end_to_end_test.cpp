// End to end, the meeting history import from Krisp in the shipped program: the development cloud
// with its demo account and its meeting tools (Krisp holding 25 past meetings on a loopback TLS
// host), and the `rozi` executable offscreen in a temporary home with cloud sync on, driven through
// the UI driver plugin (ui_driver_plugin.cpp). Settings → Import and export → "Import from Krisp"
// connects (the consent page's redirect to the App's loopback address is followed as a browser
// would) and imports: the settings close onto the sessions page, whose tile checks Krisp and counts
// from "0 of 25 meetings" to "25 of 25 meetings", the documents are fetched in
// batches of at most ten, the device keeps 25 sessions and the cloud 25 session documents, each
// once. A second import fetches no document, writes nothing and says that all were already there.
#include "app_process.h"
#include "cloud_state.h"
#include "driven_app.h"

#include <QDirIterator>
#include <QRegularExpression>

#include <SQLiteCpp/SQLiteCpp.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

namespace {

using rozi::test::cloudDocuments;
using rozi::test::DevCloud;
using rozi::test::spinUntil;
using namespace std::chrono_literals;

struct StoredImport {
    int rows = 0;                // sessions of the device whose id starts with "krisp"
    std::set<QString> ids;       // their cloud ids
    int withTranscript = 0;      // of them, those whose transcript is not empty
};

// The imported sessions of every sessions database of the App's home.
StoredImport storedImport(const QString &home) {
    StoredImport out;
    QDirIterator it(home + "/data", {"rozi_sessions.db"}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        try {
            SQLite::Database db(it.next().toStdString(), SQLite::OPEN_READONLY);
            if (!db.tableExists("sessions")) continue;
            SQLite::Statement q(db, "SELECT firestore_id, COALESCE(transcript, '') FROM sessions WHERE firestore_id LIKE 'krisp%'");
            while (q.executeStep()) {
                ++out.rows;
                out.ids.insert(QString::fromStdString(q.getColumn(0).getString()));
                if (!q.getColumn(1).getString().empty()) ++out.withTranscript;
            }
        } catch (const std::exception &) {
            return {};  // being written: read again on the next turn
        }
    }
    return out;
}

// The cloud's session documents of the demo user imported from Krisp, by document name.
std::set<QString> cloudKrispSessions(const QString &state) {
    std::set<QString> names;
    for (const auto &[name, fields] : cloudDocuments(state, "/sessions/"))
        if (fields.value("importType").toObject().value("stringValue").toString() == "krisp") names.insert(name);
    return names;
}

// How many ids each Krisp document fetch asked for, as the development cloud printed them so far.
std::vector<int> documentBatches(DevCloud &cloud, QByteArray &printed) {
    printed += cloud.process.readAllStandardOutput();
    std::vector<int> batches;
    for (auto it = QRegularExpression("rozi-cloud-dev krisp documents (\\d+)\\n").globalMatch(QString::fromUtf8(printed)); it.hasNext();)
        batches.push_back(it.next().captured(1).toInt());
    return batches;
}

// The values the driver noted for `what` ("NAME PROP") since its `record`.
QStringList recorded(rozi::test::RunningApp &app, const QString &what) {
    const QString answer = app.ask("recorded " + what);
    const QString prefix = "ok recorded " + what + " ";
    EXPECT_TRUE(answer.startsWith(prefix)) << answer.toStdString();
    return answer.startsWith(prefix) ? answer.mid(prefix.size()).split(" | ") : QStringList();
}

TEST(HostKrispImportEndToEnd, KrispConnectsInTheBrowserImportsEveryMeetingOnceAndASecondRunAddsNothing) {
    QTemporaryDir cloudDir;
    const QString cloudState = cloudDir.filePath("state.json");
    const QString tools = cloudDir.filePath("meeting_tools.json");
    DevCloud cloud;
    ASSERT_TRUE(cloud.start(true, {"--state", cloudState, "--demo-meeting-tools", tools, "--demo-meeting-tools-count", "25"}));
    QTemporaryDir home;
    ASSERT_TRUE(rozi::test::writeFirstRunSeen(home.path(), ROZI_APP_VERSION));

    rozi::test::RunningApp app;
    QProcessEnvironment env = rozi::test::appEnvironment(cloud, home);
    env.insert("ROZI_DEV_MEETING_TOOLS", tools);
    env.insert("ROZI_DEV_CLOUD_SYNC", "on");
    ASSERT_TRUE(app.startDriven(QStringLiteral(ROZI_HOST_PATH), env, QStringLiteral(ROZI_UI_DRIVER_PLUGIN_PATH)))
        << "the UI driver was not loaded\n" << app.text().toStdString();
    ASSERT_TRUE(app.did("waitProp startSessionButton text Start Session")) << app.text().toStdString();

    auto importFromSettings = [&] {
        ASSERT_TRUE(app.did("click railSettings")) << app.text().toStdString();
        ASSERT_TRUE(app.did("click settingsCategory_import_export")) << app.text().toStdString();
        ASSERT_TRUE(app.did("click meeting-history-import-card-action-krisp")) << app.text().toStdString();
    };

    // The first run: connected, then every meeting imported once.
    ASSERT_TRUE(app.did("record import-processing-title text"));
    ASSERT_TRUE(app.did("record import-processing-status text"));
    importFromSettings();
    ASSERT_TRUE(app.did("waitText Imported 25 meetings from Krisp")) << app.text().toStdString();
    EXPECT_EQ(recorded(app, "import-processing-title text"), QStringList{"Importing from Krisp"});
    // The tile checks first, then counts up from none to all, never going back.
    const QStringList status = recorded(app, "import-processing-status text");
    ASSERT_GE(status.size(), 3) << status.join(" | ").toStdString();
    EXPECT_EQ(status.value(0), "Checking Krisp…");
    EXPECT_EQ(status.value(1), "0 of 25 meetings");
    EXPECT_EQ(status.last(), "25 of 25 meetings") << status.join(" | ").toStdString();
    int before = -1;
    for (const QString &line : status.mid(1)) {
        const auto m = QRegularExpression("^(\\d+) of 25 meetings$").match(line);
        ASSERT_TRUE(m.hasMatch()) << line.toStdString();
        EXPECT_GT(m.captured(1).toInt(), before) << status.join(" | ").toStdString();
        before = m.captured(1).toInt();
    }
    EXPECT_TRUE(app.did("waitGone importExportSettingsScreen")) << "the settings stayed open over the sessions page";
    EXPECT_TRUE(app.did("waitGone import-processing-indicator")) << "the tile did not end";

    StoredImport stored;
    spinUntil([&] { return (stored = storedImport(home.path())).rows >= 25; }, 20s);
    EXPECT_EQ(stored.rows, 25);
    EXPECT_EQ(stored.ids.size(), 25u) << "a meeting was stored twice";
    EXPECT_EQ(stored.withTranscript, 25);
    for (const QString &id : stored.ids)
        EXPECT_TRUE(QRegularExpression("^krisp-[0-9a-f]{32}$").match(id).hasMatch()) << id.toStdString();
    std::set<QString> documents;
    spinUntil([&] { return (documents = cloudKrispSessions(cloudState)).size() >= 25; }, 20s);
    EXPECT_EQ(documents.size(), 25u);
    for (const QString &id : stored.ids)
        EXPECT_TRUE(std::any_of(documents.begin(), documents.end(), [&](const QString &name) { return name.endsWith("/sessions/" + id); }))
            << id.toStdString() << " has no cloud document";
    QByteArray printed;
    EXPECT_EQ(documentBatches(cloud, printed), (std::vector<int>{10, 10, 5}));
    // The one consent page asked for: a code challenged with S256 and Krisp's five scopes.
    const auto consent = QRegularExpression("rozi-cloud-dev meeting tools authorize code_challenge_method=(\\S*) scope=([^\\n]*)\\n")
                             .globalMatch(QString::fromUtf8(printed));
    ASSERT_TRUE(consent.hasNext()) << printed.toStdString();
    const auto page = consent.peekNext();
    EXPECT_EQ(page.captured(1), "S256");
    EXPECT_EQ(page.captured(2).split(' '), (QStringList{"user::me::read", "user::meetings:metadata::read", "user::meetings:notes::read",
                                                       "user::meetings:transcripts::read", "user::meetings::list"}));
    EXPECT_EQ(QString::fromUtf8(printed).count("meeting tools authorize"), 1);

    // The second run: nothing new fetched or written, and the notice says why.
    importFromSettings();
    ASSERT_TRUE(app.did("waitText No new meetings to import from Krisp.")) << app.text().toStdString();
    EXPECT_TRUE(app.did("waitText 25 meetings were already in Rozi."));
    EXPECT_TRUE(app.did("waitGone import-processing-indicator"));
    EXPECT_EQ(documentBatches(cloud, printed), (std::vector<int>{10, 10, 5})) << "the second run fetched documents";
    EXPECT_EQ(QString::fromUtf8(printed).count("meeting tools authorize"), 1) << "the second run asked for consent again";
    const StoredImport again = storedImport(home.path());
    EXPECT_EQ(again.rows, 25);
    EXPECT_EQ(again.ids, stored.ids);
    EXPECT_EQ(cloudKrispSessions(cloudState), documents);
    app.quit();
}

}  // namespace
