// End to end, the search model as a new user meets it: the development cloud with its demo account
// serving the tests' tiny embedding model (--models), and the `rozi` executable offscreen in a
// temporary home, pointed at that model (ROZI_DEV_EMBEDDING_MODEL), driven through the UI driver
// plugin (ui_driver_plugin.cpp). In the first run the network is scripted wired and unmetered
// (ROZI_DEV_NETWORK): the model is downloaded from Settings → Speech & AI, verified, and a file
// dropped on a recording gets its vectors through the local AI helper. In the second the demo user
// owns a team whose company context Settings → Personalization shows, with its file and vectors.
// Both then end a recorded meeting (a private PulseAudio that hears speech, the served speech
// model): its recap is asked of the development cloud's language-model proxy, which records the
// request (--record-proxy), with the file's text, or the team's handbook, in it. The App's crash
// reports go to a collector of the test (ROZI_DEV_CRASH_REPORTS), where the recap's file-context
// event arrives as the App's crash-report client sends it.
#include "app_process.h"
#include "cloud_state.h"
#include "driven_app.h"
#include "fake_crash_report_server.h"
#include "fake_model_server.h"
#include "served_speech_model.h"
#include "speaking_pulse_server.h"
#include "support/synthesized_speech.h"
#include "tiny_models.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>
#include <QJsonObject>
#include <QRegularExpression>

#include <SQLiteCpp/SQLiteCpp.h>

#include <gtest/gtest.h>

#include <map>

namespace {

using rozi::test::DevCloud;
using rozi::test::messagesText;
using rozi::test::proxyRequests;
using rozi::test::spinUntil;
using namespace std::chrono_literals;

QString sessionsDatabase(const QString &home) {
    QDirIterator it(home + "/data", {"rozi_sessions.db"}, QDir::Files, QDirIterator::Subdirectories);
    return it.hasNext() ? it.next() : QString();
}

// The App's preferences as stored; empty while the file cannot be read.
QJsonObject storedPreferences(const QString &home) {
    QFile file(home + "/data/Rozi/Rozi/preferences.json");
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

// Rows of `sql` (one bound text) as column → text ("" for NULL); empty while the database cannot
// be read (it is being written: read again on the next turn).
std::vector<std::map<std::string, std::string>> rows(const QString &home, const std::string &sql, const std::string &bound = {}) {
    std::vector<std::map<std::string, std::string>> out;
    const QString path = sessionsDatabase(home);
    if (path.isEmpty()) return out;
    try {
        SQLite::Database db(path.toStdString(), SQLite::OPEN_READONLY);
        SQLite::Statement q(db, sql);
        if (q.getBindParameterCount() > 0) q.bind(1, bound);
        while (q.executeStep()) {
            std::map<std::string, std::string> row;
            for (int c = 0; c < q.getColumnCount(); ++c)
                row[q.getColumnName(c)] = q.getColumn(c).isNull() ? std::string() : q.getColumn(c).getString();
            out.push_back(std::move(row));
        }
    } catch (const std::exception &) {
        out.clear();
    }
    return out;
}

// The stored vectors of one attachment, counted per attachment (not by their tag's stored form):
// the number of rows with a vector, and whether each is 768 bytes.
std::pair<int, bool> vectorsOf(const QString &home, const std::string &attachmentId) {
    const auto found = rows(home, "SELECT length(vector) AS bytes FROM attachment_vectors WHERE attachment_id = ? AND vector IS NOT NULL",
                            attachmentId);
    bool wide = true;
    for (const auto &row : found) wide = wide && row.at("bytes") == "768";
    return {int(found.size()), wide};
}

// The string attributes of the structured "file_context.used" events the collector received, in
// arrival order (the "file_context." prefix dropped), each with its integers and truth values as text.
std::vector<std::map<std::string, std::string>> fileContextUses(const FakeCrashReportServer &collector) {
    std::vector<std::map<std::string, std::string>> out;
    for (const FakeCrashReportServer::Item &item : collector.items("log")) {
        if (!item.payload.is_object() || !item.payload.contains("items") || !item.payload["items"].is_array()) continue;
        for (const auto &record : item.payload["items"]) {
            if (!record.is_object() || !record.contains("attributes") || !record["attributes"].is_object()) continue;
            const auto &attributes = record["attributes"];
            const auto event = attributes.find("file_context.event");
            if (event == attributes.end() || !event->is_object() || event->value("value", nlohmann::ordered_json()) != "file_context.used")
                continue;
            std::map<std::string, std::string> fields;
            for (auto it = attributes.begin(); it != attributes.end(); ++it) {
                if (!it->is_object() || !it->contains("value") || it.key().rfind("file_context.", 0) != 0) continue;
                const auto &value = (*it)["value"];
                fields[it.key().substr(13)] = value.is_string() ? value.get<std::string>() : value.dump();
            }
            fields["level"] = record.value("level", std::string());
            out.push_back(std::move(fields));
        }
    }
    return out;
}

// The answer's value after "ok print NAME PROP ".
QString printed(rozi::test::RunningApp &app, const QString &name, const QString &property) {
    const QString command = "print " + name + " " + property;
    const QString answer = app.ask(command);
    return answer.startsWith("ok " + command + " ") ? answer.mid(command.size() + 4) : QString();
}

class HostSearchModelEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        const QString model = modelsDir_.filePath("tiny-embed-768.gguf");
        ASSERT_TRUE(rozi::test_models::write_tiny_model(rozi::test_models::kTinyEmbedding, model.toStdString()));
        QFile file(model);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        sha256_ = QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
        size_ = bytes.size();
        cloudState_ = cloudDir_.filePath("state.json");
        proxyRecord_ = cloudDir_.filePath("proxy.jsonl");
        speechModels_ = rozi::test::serveSpeechModelFixture(speech_);
        ASSERT_TRUE(speechModels_) << "the generated Whisper fixture is missing";
        // The meeting is already talking when the App starts, on both sides.
        ASSERT_TRUE(pulse_.start()) << "PulseAudio did not start";
        const std::vector<float> speech = rozi::test::synthesizeSpeech(
            "Good morning everyone. Let us review the travel budget for the quarter and agree who owns it.");
        ASSERT_FALSE(speech.empty()) << "espeak-ng made no speech";
        const QString wav = pulse_.dir.filePath("speech.wav");
        QSaveFile f(wav);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(rozi::test::wavOf(rozi::test::pcm16(speech)));
        ASSERT_TRUE(f.commit());
        feed_ = std::make_unique<rozi::test::SpeechFeed>(pulse_, wav, rozi::test::pcm16(speech));
        feed_->start();
    }

    void TearDown() override {
        if (!HasFailure()) return;
        QFile log(home_.path() + "/app.log");
        if (log.open(QIODevice::WriteOnly)) log.write(app_.text().toUtf8());
        home_.setAutoRemove(false);
        std::cerr << "The home is kept at " << home_.path().toStdString() << "\n";
    }

    // The cloud with the demo account and `options`, serving the model folder. The cloud learns
    // the model's digest as the App gives it (for the company file's vectors); the App gets the
    // address the cloud prints.
    void startCloud(const QStringList &options) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("ROZI_DEV_EMBEDDING_MODEL", QStringLiteral("http://127.0.0.1/,%1,%2").arg(sha256_).arg(size_));
        cloud_.process.setProcessEnvironment(env);
        ASSERT_TRUE(cloud_.start(true, QStringList{"--state", cloudState_, "--models", modelsDir_.path(), "--record-proxy", proxyRecord_} +
                                           options));
        ASSERT_EQ(cloud_.models.size(), 1);
        ASSERT_TRUE(cloud_.models[0].contains("," + sha256_ + "," + QString::number(size_))) << cloud_.models[0].toStdString();
    }

    // The App in the light theme, its first-run screens seen, on the model the cloud serves and
    // with the `extra` environment.
    void startApp(const std::map<QString, QString> &extra) {
        ASSERT_TRUE(rozi::test::writeFirstRunSeen(home_.path(), ROZI_APP_VERSION, R"("theme_mode": "ThemeMode.light")"));
        QProcessEnvironment env = rozi::test::appEnvironment(cloud_, home_);
        env.insert("ROZI_DEV_EMBEDDING_MODEL", cloud_.models.value(0));
        env.insert("TMPDIR", home_.path() + "/tmp");
        env.insert("PULSE_SERVER", "unix:" + pulse_.socket);
        env.insert("ROZI_DEV_SPEECH_MODELS", *speechModels_);
        QDir().mkpath(home_.path() + "/tmp");
        env.insert("ROZI_DEV_CRASH_REPORTS", crashReports_.dsn());
        for (const auto &[name, value] : extra) env.insert(name, value);
        ASSERT_TRUE(app_.startDriven(QStringLiteral(ROZI_HOST_PATH), env, QStringLiteral(ROZI_UI_DRIVER_PLUGIN_PATH)))
            << "the UI driver was not loaded\n" << app_.text().toStdString();
        ASSERT_TRUE(app_.did("waitProp startSessionButton text Start Session")) << app_.text().toStdString();
    }

    void openSettings(const QString &category) {
        ASSERT_TRUE(app_.did("click railSettings")) << app_.text().toStdString();
        ASSERT_TRUE(app_.did("click settingsCategory_" + category)) << app_.text().toStdString();
    }

    // Starts a recording from the dashboard; answers its session's cloud id, empty when none began.
    QString startRecording() {
        if (!app_.did("click startSessionButton") || !app_.did("click startSheetStartButton") || !app_.did("wait sessionEndButton")) {
            ADD_FAILURE() << "no recording began\n" << app_.text().toStdString();
            return {};
        }
        recording_.start();
        QString cloudId;
        spinUntil([&] {
            const auto found = rows(home_.path(), "SELECT COALESCE(firestore_id, '') AS id FROM sessions ORDER BY id DESC LIMIT 1");
            if (!found.empty()) cloudId = QString::fromStdString(found[0].at("id"));
            return !cloudId.isEmpty() || !running();
        }, 60s);
        EXPECT_FALSE(cloudId.isEmpty()) << "the recording has no cloud id\n" << app_.text().toStdString();
        return cloudId;
    }

    // Ends the recording once it has heard some seconds of the meeting; answers the recap request
    // the finished session sends to the development cloud's proxy (an empty object when none came)
    // once the recap is stored in the session's row.
    QJsonObject endRecordingForItsRecap(const QString &cloudId) {
        spinUntil([&] { return recording_.elapsed() > 10'000 || !running(); }, 30s);
        EXPECT_TRUE(app_.did("click sessionEndButton"));
        EXPECT_TRUE(app_.did("click stopSheetEndButton"));
        EXPECT_TRUE(app_.did("waitProp startSessionButton text Start Session")) << app_.text().toStdString();
        QJsonObject recap;
        std::string stored;
        spinUntil([&] {
            for (const QJsonObject &request : proxyRequests(proxyRecord_))
                if (request.value("intent").toString() == "summary") recap = request;
            const auto found = rows(home_.path(), "SELECT COALESCE(recap, '') AS recap FROM sessions WHERE firestore_id = ?",
                                    cloudId.toStdString());
            stored = found.empty() ? std::string() : found[0].at("recap");
            return (!recap.isEmpty() && !stored.empty()) || !running();
        }, 120s);
        EXPECT_FALSE(recap.isEmpty()) << "no recap was asked of the proxy\n" << app_.text().toStdString();
        EXPECT_FALSE(QFileInfo(proxyRecord_).permissions() & (QFile::ReadGroup | QFile::ReadOther))
            << "the record of transcripts is readable by others";
        EXPECT_NE(stored.find("A canned recap from the development cloud."), std::string::npos)
            << "the proxy's recap is not stored: " << stored << "\n" << app_.text().toStdString();
        return recap;
    }

    // Quits once the finished meeting's background work (recap, notes, compression) is over, so
    // that the App's exit finds no request of it still on its way.
    void quitOnceTheMeetingIsFinished() {
        spinUntil([&] { return app_.text().contains("[BackgroundFinalize] Background finalization task") || !running(); }, 120s);
        // The reload of the list that follows it writes nothing to the log: quit once the log has
        // been quiet for two seconds (at most thirty).
        QElapsedTimer waited;
        waited.start();
        for (qsizetype before = -1; running() && waited.elapsed() < 30'000;) {
            const qsizetype now = app_.text().size();
            if (now == before) break;
            before = now;
            rozi::test::processEventsFor(2s);
        }
        EXPECT_TRUE(running()) << app_.text().toStdString();
        app_.quit();
    }

    int sizeMb() const { return int((size_ + 999'999) / 1'000'000); }
    bool running() { return app_.process.state() == QProcess::Running; }

    QTemporaryDir modelsDir_, cloudDir_, home_, files_;
    FakeModelServer speech_;
    std::optional<QString> speechModels_;
    rozi::test::PulseServer pulse_;
    std::unique_ptr<rozi::test::SpeechFeed> feed_;
    QElapsedTimer recording_;
    QString sha256_, cloudState_, proxyRecord_;
    qint64 size_ = 0;
    DevCloud cloud_;
    FakeCrashReportServer crashReports_;
    rozi::test::RunningApp app_;
};

// Settings → Speech & AI offers the model, downloads and verifies it on a wired, unmetered
// network, and a text file dropped on the recording is split and embedded, one vector per passage.
TEST_F(HostSearchModelEndToEnd, TheSearchModelIsDownloadedFromSettingsAndEmbedsAFileDroppedOnARecording) {
    startCloud({});
    startApp({{"ROZI_DEV_NETWORK", "wired-unmetered"}});

    // Before: offered, not on the device.
    openSettings("speech_ai");
    ASSERT_TRUE(app_.did("wait search-by-meaning-section")) << app_.text().toStdString();
    EXPECT_EQ(printed(app_, "search-by-meaning-section", "title"), "Smarter file context");
    EXPECT_EQ(printed(app_, "attachment-semantic-model", "text"), "File context");
    const QString mb = QString::number(sizeMb());
    EXPECT_TRUE(app_.did("waitProp attachment-semantic-presence text " + mb + " MB • Not downloaded")) << app_.text().toStdString();
    EXPECT_TRUE(app_.did("waitProp attachment-semantic-download text Download (" + mb + " MB)"));
    EXPECT_TRUE(app_.did("shot " + home_.path() + "/file-context-before.png"));

    // The press downloads it: on this device, with the receipt of the verified file.
    ASSERT_TRUE(app_.did("click attachment-semantic-download"));
    EXPECT_TRUE(app_.did("waitProp attachment-semantic-presence text " + mb + " MB • On this device"))
        << "the download did not finish: " << printed(app_, "attachment-semantic-status-text", "text").toStdString() << "\n"
        << app_.text().toStdString();
    EXPECT_TRUE(app_.did("shot " + home_.path() + "/file-context-after.png"));
    QString receipt;
    spinUntil([&] { return !(receipt = storedPreferences(home_.path()).value("embedding_model_verified_" + sha256_).toString()).isEmpty(); }, 30s);
    const auto fields = QRegularExpression(R"re(^\{"size":(\d+),"modified":(\d+),"sha256":"([0-9a-f]{64})"\}$)re").match(receipt);
    ASSERT_TRUE(fields.hasMatch()) << "the receipt is not {size, modified, sha256} in that order: " << receipt.toStdString();
    EXPECT_EQ(fields.captured(1).toLongLong(), size_);
    EXPECT_GT(fields.captured(2).toLongLong(), 0);
    EXPECT_EQ(fields.captured(3), sha256_);
    QDirIterator stored(home_.path(), {"*.gguf"}, QDir::Files, QDirIterator::Subdirectories);
    ASSERT_TRUE(stored.hasNext()) << "no model file on the device";
    EXPECT_EQ(QFileInfo(stored.next()).size(), size_);
    ASSERT_TRUE(app_.did("click settingsCloseButton"));

    // A recording, and a text file dropped on it.
    const QString cloudId = startRecording();
    ASSERT_FALSE(cloudId.isEmpty());
    QString text;
    for (int i = 1; i <= 40; ++i)
        text += QStringLiteral("Budget line %1: the travel budget for the quarter is %2 euros, owned by the finance team.\n").arg(i).arg(i * 250);
    const QString budget = files_.filePath("budget.txt");
    {
        QFile f(budget);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.write(text.toUtf8()) > 0);
    }
    ASSERT_TRUE(app_.did("drop " + budget));

    // Read, then embedded through the helper: one vector for each of its passages.
    std::string attachmentId;
    int chunks = 0;
    std::pair<int, bool> vectors{0, true};
    const auto embedded = [&] {
        const auto files = rows(home_.path(),
                                "SELECT id, status FROM attachments WHERE parent_kind = 'session' AND parent_id = ? AND tombstone = 0 AND "
                                "display_name = 'budget.txt'",
                                cloudId.toStdString());
        if (files.empty() || files[0].at("status") != "ready") return false;
        attachmentId = files[0].at("id");
        const auto counted = rows(home_.path(), "SELECT COUNT(*) AS n FROM attachment_chunks WHERE attachment_id = ?", attachmentId);
        chunks = counted.empty() ? 0 : std::stoi(counted[0].at("n"));
        vectors = vectorsOf(home_.path(), attachmentId);
        return chunks > 0 && vectors.first >= chunks;
    };
    spinUntil([&] { return embedded() || !running(); }, 120s);
    ASSERT_FALSE(attachmentId.empty()) << "budget.txt was not read\n" << app_.text().toStdString();
    EXPECT_GT(chunks, 0);
    EXPECT_EQ(vectors.first, chunks) << "not one vector per passage\n" << app_.text().toStdString();
    EXPECT_TRUE(vectors.second) << "a vector is not 768 bytes wide";

    // The finished meeting's recap is asked of the proxy with the file's passages as reference
    // documents (a small file goes whole).
    const QJsonObject recap = endRecordingForItsRecap(cloudId);
    EXPECT_EQ(recap.value("path").toString(), "/us-central1/proxyPortkeyHttp");
    const QString asked = messagesText(recap);
    EXPECT_TRUE(asked.contains("\n<reference_documents>\n<passage file=\"budget.txt\" locator=")) << asked.toStdString();
    EXPECT_TRUE(asked.contains("Budget line 40: the travel budget for the quarter is 10000 euros")) << "not the whole file";
    // The recap's file-context event reaches the crash-report service: the file went whole, by no
    // vector search, as an info record.
    std::vector<std::map<std::string, std::string>> recapUses;
    spinUntil([&] {
        recapUses.clear();
        for (const auto &use : fileContextUses(crashReports_))
            if (use.count("purpose") && use.at("purpose") == "recap") recapUses.push_back(use);
        return !recapUses.empty() || !running();
    }, 30s);
    ASSERT_FALSE(recapUses.empty()) << "no file-context event of the recap reached the crash-report service ("
                                    << crashReports_.items("log").size() << " log items)\n" << app_.text().toStdString();
    EXPECT_EQ(recapUses[0].at("path"), "whole");
    EXPECT_EQ(recapUses[0].at("source"), "documents");
    EXPECT_EQ(recapUses[0].at("semantic"), "false");
    EXPECT_NE(recapUses[0].at("passages"), "0");
    EXPECT_EQ(recapUses[0].at("level"), "info");
    quitOnceTheMeetingIsFinished();
}

// A team owner's Settings → Personalization: the company context above their own, its file's
// state, its full text in the viewer; the record, the file's chunks and its first vector page
// stored on the device.
TEST_F(HostSearchModelEndToEnd, TheTeamsCompanyContextIsShownAndStoredWithItsFileAndVectors) {
    startCloud({"--demo-org"});
    startApp({});
    // A team owner is told once that sessions in team topics build on each other.
    ASSERT_TRUE(app_.did("click team-topic-build-notice-ok")) << app_.text().toStdString();
    ASSERT_TRUE(app_.did("waitGone team-topic-build-notice-ok"));
    openSettings("personalization");
    ASSERT_TRUE(app_.did("wait companyContextsSection")) << app_.text().toStdString();
    EXPECT_TRUE(app_.did("waitProp companyContextsTitle text Set by your team"));
    EXPECT_TRUE(app_.did("waitProp companyContextsHelp text Your team's admin added these for everyone. Rozi uses them in your sessions."));
    EXPECT_TRUE(app_.did("wait company-context-open-demo-handbook")) << app_.text().toStdString();
    EXPECT_TRUE(app_.did("waitText Company handbook"));
    EXPECT_TRUE(app_.did("waitProp company-context-preview-demo-handbook lineCount 2"));
    EXPECT_EQ(printed(app_, "company-context-preview-demo-handbook", "truncated"), "true");
    EXPECT_TRUE(app_.did("waitText handbook.pdf")) << "the card has no tile for its file";
    EXPECT_TRUE(app_.did("waitText PDF · Machine-read · 1 page not fully indexed")) << app_.text().toStdString();
    EXPECT_TRUE(app_.did("waitProp companyContextsPersonalTitle text Your contexts"));
    // The team's contexts come above the user's own.
    EXPECT_LT(printed(app_, "companyContextsSection", "y").toDouble(), printed(app_, "sessionContextList", "y").toDouble())
        << app_.text().toStdString();
    EXPECT_TRUE(app_.did("shot " + home_.path() + "/company-contexts.png"));

    // The card opens the viewer with the whole text.
    ASSERT_TRUE(app_.did("click company-context-open-demo-handbook"));
    ASSERT_TRUE(app_.did("wait company-context-full-text")) << app_.text().toStdString();
    EXPECT_TRUE(app_.did("waitProp company-context-title text Company handbook"));
    // (The driver's answer is one line: the text's first paragraph; its length is the whole.)
    EXPECT_TRUE(printed(app_, "company-context-full-text", "text").startsWith("Rozi Demo Team works in two-week cycles."));
    const int viewerLength = printed(app_, "company-context-full-text", "length").toInt();
    EXPECT_TRUE(app_.did("shot " + home_.path() + "/company-context-viewer.png"));
    ASSERT_TRUE(app_.did("click company-context-close"));

    // On the device: the record, the org-scope file over both pages and the first vector page.
    const auto org = [&] { return rows(home_.path(), "SELECT * FROM org_context_records"); };
    const auto file = [&] { return rows(home_.path(), "SELECT * FROM attachments WHERE parent_kind = 'org_context'"); };
    std::pair<int, bool> vectors{0, true};
    const auto cursorKeys = [&] {
        QStringList keys;
        const QJsonObject prefs = storedPreferences(home_.path());
        for (auto it = prefs.begin(); it != prefs.end(); ++it)
            if (it.key().startsWith("companyContexts.vectorCursor.")) keys << it.key();
        return keys;
    };
    spinUntil([&] {
        const auto files = file();
        if (files.empty() || org().empty()) return false;
        vectors = vectorsOf(home_.path(), files[0].at("id"));
        const QStringList keys = cursorKeys();
        return vectors.first >= 3 && keys.size() == 1 && storedPreferences(home_.path()).value(keys[0]).toInt() == 2;
    }, 90s);
    const auto records = org();
    ASSERT_EQ(records.size(), 1u) << app_.text().toStdString();
    EXPECT_EQ(records[0].at("org_id"), "rozi-demo-org");
    EXPECT_EQ(records[0].at("context_id"), "demo-handbook");
    EXPECT_EQ(records[0].at("name"), "Company handbook");
    EXPECT_EQ(records[0].at("revision"), "1");
    EXPECT_EQ(records[0].at("updated_at"), "1767225600000") << "not in milliseconds";
    const QString body = QString::fromStdString(records[0].at("body"));
    EXPECT_GT(body.size(), 1000);
    EXPECT_TRUE(body.endsWith("at least two weeks ahead.")) << body.toStdString();
    EXPECT_EQ(viewerLength, body.size()) << "the viewer does not show the whole text";
    const auto files = file();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].at("display_name"), "handbook.pdf");
    EXPECT_EQ(files[0].at("origin_device_id"), "rev-1") << "the file's revision";
    const auto chunks = rows(home_.path(), "SELECT ordinal, locator FROM attachment_chunks WHERE attachment_id = ? ORDER BY ordinal",
                             files[0].at("id"));
    ASSERT_EQ(chunks.size(), 3u);
    EXPECT_EQ(chunks[0].at("locator"), "Page 1");
    EXPECT_EQ(chunks[2].at("locator"), "Page 2");
    // The visible window covers both pages' chunks (an open end covers them all).
    const std::string from = files[0].at("visible_from"), to = files[0].at("visible_to");
    EXPECT_TRUE(from.empty() || from == "0") << from;
    EXPECT_TRUE(to.empty() || std::stoi(to) >= 3) << to;
    EXPECT_EQ(vectors.first, 3) << "page 0's three vectors are not stored";
    EXPECT_TRUE(vectors.second);
    const QStringList keys = cursorKeys();
    ASSERT_EQ(keys.size(), 1) << keys.join(", ").toStdString();
    EXPECT_EQ(storedPreferences(home_.path()).value(keys[0]).toInt(), 2) << "page 0 ready, page 1 missing";

    // A recorded meeting's recap is asked with the handbook's text.
    ASSERT_TRUE(app_.did("click settingsCloseButton"));
    const QString cloudId = startRecording();
    ASSERT_FALSE(cloudId.isEmpty());
    const QJsonObject recap = endRecordingForItsRecap(cloudId);
    const QString asked = messagesText(recap);
    EXPECT_TRUE(asked.contains("Rozi Demo Team works in two-week cycles.")) << asked.toStdString();
    EXPECT_TRUE(asked.contains("at least two weeks ahead.")) << "not the handbook's whole text";
    quitOnceTheMeetingIsFinished();
}

}  // namespace
