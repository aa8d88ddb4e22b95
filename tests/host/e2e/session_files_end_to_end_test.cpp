// End to end, files dropped on the window as a new user would drop them: the development cloud with
// its demo account, and the `rozi` executable offscreen in a temporary home with cloud sync on, a
// private PulseAudio and a loopback server of the speech model, driven through the UI driver plugin
// (ui_driver_plugin.cpp), which drags the files onto the window as a file manager would. While a
// session records, a photo is read by OCR, a PDF page by page and long minutes as text; an image
// the session cannot take and, with no session, a document, are explained. Then a second App in
// another home, signed into
// the same account, opens the session, reads its files back from the cloud and finds them by a
// keyword of their text when a question is asked in the session's chat: the question the
// development cloud's language-model proxy records (--record-proxy) holds the passages found.
#include "app_process.h"
#include "cloud_state.h"
#include "driven_app.h"
#include "fake_model_server.h"
#include "served_speech_model.h"
#include "support/private_pulse_server.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDirIterator>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QPdfWriter>

#include <SQLiteCpp/SQLiteCpp.h>

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace {

using rozi::test::cloudDocuments;
using rozi::test::DevCloud;
using rozi::test::messagesText;
using rozi::test::proxyRequests;
using rozi::test::spinUntil;
using namespace std::chrono_literals;

// "QUARTERLY BUDGET" in black 48-pixel letters on white.
QByteArray budgetPng() {
    QImage image(900, 240, QImage::Format_RGB32);
    image.fill(Qt::white);
    {
        QPainter p(&image);
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPixelSize(48);
        p.setFont(font);
        p.setPen(Qt::black);
        p.drawText(image.rect(), Qt::AlignCenter, QStringLiteral("QUARTERLY BUDGET"));
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

const QStringList kPlanPages = {QStringLiteral("Launch plan first page: hire the team"),
                                QStringLiteral("Launch plan second page: build the product"),
                                QStringLiteral("Launch plan third page: open the doors")};

// A three-page PDF with one line of text on each page.
QByteArray planPdf() {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    writer.setResolution(72);
    QPainter p(&writer);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPointSize(18);
    p.setFont(font);
    for (qsizetype i = 0; i < kPlanPages.size(); ++i) {
        if (i > 0) writer.newPage();
        p.drawText(QPointF(72, 120), kPlanPages[i]);
    }
    p.end();
    return bytes;
}

// Minutes too long to go whole into a chat question's prompt (so the question ranks their
// passages), with one line about the budget among routine ones.
QByteArray longMinutes() {
    QByteArray text;
    for (int week = 1; week <= 400; ++week) {
        text += "Week " + QByteArray::number(week) + ": the team went through the routine matters and agreed to follow up.\n";
        if (week == 200) text += "The quarterly budget grows by nine percent next year.\n";
    }
    return text;
}

bool writeFile(const QString &path, const QByteArray &bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

QString sha256Of(const QByteArray &bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

QString sessionsDatabase(const QString &home) {
    QDirIterator it(home + "/data", {"rozi_sessions.db"}, QDir::Files, QDirIterator::Subdirectories);
    return it.hasNext() ? it.next() : QString();
}

// One attachment row as stored, with its chunks in ordinal order.
struct StoredFile {
    std::map<std::string, std::string> row;  // every column as text ("" for NULL)
    std::vector<std::tuple<int, std::string, std::string, std::string>> chunks;  // ordinal, source, locator, text
};

// The stored files of the session, by display name; empty while the database cannot be read.
std::map<QString, StoredFile> storedFiles(const QString &home, const QString &sessionCloudId) {
    std::map<QString, StoredFile> out;
    const QString path = sessionsDatabase(home);
    if (path.isEmpty()) return out;
    try {
        SQLite::Database db(path.toStdString(), SQLite::OPEN_READONLY);
        if (!db.tableExists("attachments")) return out;
        SQLite::Statement q(db, "SELECT * FROM attachments WHERE parent_kind = 'session' AND parent_id = ? AND tombstone = 0");
        q.bind(1, sessionCloudId.toStdString());
        while (q.executeStep()) {
            StoredFile file;
            for (int c = 0; c < q.getColumnCount(); ++c)
                file.row[q.getColumnName(c)] = q.getColumn(c).isNull() ? std::string() : q.getColumn(c).getString();
            SQLite::Statement chunks(db, "SELECT ordinal, source, locator, text FROM attachment_chunks WHERE user_id = ? AND "
                                         "attachment_id = ? ORDER BY ordinal");
            chunks.bind(1, file.row["user_id"]);
            chunks.bind(2, file.row["id"]);
            while (chunks.executeStep())
                file.chunks.emplace_back(chunks.getColumn(0).getInt(), chunks.getColumn(1).getString(), chunks.getColumn(2).getString(),
                                         chunks.getColumn(3).getString());
            out[QString::fromStdString(file.row["display_name"])] = std::move(file);
        }
    } catch (const std::exception &) {
        out.clear();  // being written: read again on the next turn
    }
    return out;
}

// The cloud id of the session being recorded, once the App has one.
QString liveSessionCloudId(const QString &home) {
    const QString path = sessionsDatabase(home);
    if (path.isEmpty()) return {};
    try {
        SQLite::Database db(path.toStdString(), SQLite::OPEN_READONLY);
        SQLite::Statement q(db, "SELECT COALESCE(firestore_id, '') FROM sessions ORDER BY id DESC LIMIT 1");
        return q.executeStep() ? QString::fromStdString(q.getColumn(0).getString()) : QString();
    } catch (const std::exception &) {
        return {};
    }
}

class HostSessionFilesEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(pulse_.start()) << "PulseAudio did not start";
        speechModels_ = rozi::test::serveSpeechModelFixture(models_);
        ASSERT_TRUE(speechModels_) << "the generated Whisper fixture is missing";
        cloudState_ = cloudDir_.filePath("state.json");
        proxyRecord_ = cloudDir_.filePath("proxy.jsonl");
        ASSERT_TRUE(cloud_.start(true, {"--state", cloudState_, "--record-proxy", proxyRecord_}));
    }

    void TearDown() override {
        if (!HasFailure()) return;
        for (auto [app, home] : {std::pair{&a_, &homeA_}, std::pair{&b_, &homeB_}}) {
            QFile log(home->path() + "/app.log");
            if (log.open(QIODevice::WriteOnly)) log.write(app->text().toUtf8());
        }
        for (QTemporaryDir *home : {&homeA_, &homeB_}) home->setAutoRemove(false);
        std::cerr << "The homes are kept at " << homeA_.path().toStdString() << " and " << homeB_.path().toStdString() << "\n";
    }

    // The App in `home`, its first-run screens already seen, in the light or the dark theme, with
    // the UI driver loaded.
    void startApp(rozi::test::RunningApp &app, QTemporaryDir &home, bool dark = false) {
        ASSERT_TRUE(rozi::test::writeFirstRunSeen(home.path(), ROZI_APP_VERSION,
                                                  QStringLiteral(R"("theme_mode": "%1")").arg(dark ? "ThemeMode.dark" : "ThemeMode.light")));
        QProcessEnvironment env = rozi::test::appEnvironment(cloud_, home);
        env.insert("ROZI_DEV_SPEECH_MODELS", *speechModels_);
        env.insert("ROZI_DEV_CLOUD_SYNC", "on");
        env.insert("TMPDIR", home.path() + "/tmp");
        QDir().mkpath(home.path() + "/tmp");
        ASSERT_TRUE(app.startDriven(QStringLiteral(ROZI_HOST_PATH), env, QStringLiteral(ROZI_UI_DRIVER_PLUGIN_PATH)))
            << "the UI driver was not loaded\n" << app.text().toStdString();
    }

    // The files list on the Notes tab of the newest session on the sessions page.
    static void openSessionFiles(rozi::test::RunningApp &app) {
        ASSERT_TRUE(app.did("click railNav_1")) << app.text().toStdString();
        ASSERT_TRUE(app.did("wait sessionTileCard")) << app.text().toStdString();
        // The one just recorded may be open already: its details cover the list, and their back
        // button closes it.
        if (app.ask("print sessionTile isOpen").endsWith(" true")) {
            ASSERT_TRUE(app.did("click sessionDetailsBack"));
        }
        ASSERT_TRUE(app.did("waitProp sessionTile isOpen false")) << app.text().toStdString();
        ASSERT_TRUE(app.did("click sessionTileCard")) << app.text().toStdString();
        // The details cover the list once they open, and the list leaves the screen under them.
        ASSERT_TRUE(app.did("wait sessionDetailsTab_notes")) << "the press on the session's row opened nothing\n" << app.text().toStdString();
        ASSERT_TRUE(app.did("waitGone sessionTile")) << app.text().toStdString();
        ASSERT_TRUE(app.did("click sessionDetailsTab_notes")) << "the press on the session's row opened no details\n" << app.text().toStdString();
        ASSERT_TRUE(app.did("wait session-files-toggle")) << app.text().toStdString();
        if (!app.ask("print session-files-body visible").endsWith(" true")) {
            ASSERT_TRUE(app.did("click session-files-toggle"));
        }
    }

    rozi::test::PrivatePulseServer pulse_;
    FakeModelServer models_;
    std::optional<QString> speechModels_;
    QTemporaryDir cloudDir_;
    QString cloudState_, proxyRecord_;
    DevCloud cloud_;
    QTemporaryDir files_, homeA_, homeB_;
    rozi::test::RunningApp a_, b_;  // the two devices
};

TEST_F(HostSessionFilesEndToEnd, FilesDroppedOnARecordingAreReadSyncedAndReadBackByASecondDevice) {
    const QByteArray png = budgetPng();
    const QByteArray pdf = planPdf();
    const QString budget = files_.filePath("budget.png"), plan = files_.filePath("plan.pdf"), tiff = files_.filePath("notes.tiff"),
                  minutes = files_.filePath("minutes.txt");
    ASSERT_TRUE(writeFile(budget, png) && writeFile(plan, pdf) && writeFile(tiff, QByteArray("II*\0", 4) + QByteArray(64, '\0')) &&
                writeFile(minutes, longMinutes()));

    // The first device: a session records, and the files are dropped on its window.
    rozi::test::RunningApp &a = a_;
    startApp(a, homeA_);
    ASSERT_TRUE(a.did("waitProp startSessionButton text Start Session")) << a.text().toStdString();
    ASSERT_TRUE(a.did("click startSessionButton"));
    ASSERT_TRUE(a.did("click startSheetStartButton"));
    ASSERT_TRUE(a.did("wait sessionEndButton")) << "no recording began\n" << a.text().toStdString();
    QString cloudId;
    spinUntil([&] { return !(cloudId = liveSessionCloudId(homeA_.path())).isEmpty() || a.process.state() == QProcess::NotRunning; }, 60s);
    ASSERT_FALSE(cloudId.isEmpty()) << "the recording has no cloud id\n" << a.text().toStdString();

    ASSERT_TRUE(a.did("drop " + budget));
    EXPECT_TRUE(a.did("waitText Added to Notes")) << a.text().toStdString();
    EXPECT_TRUE(a.did("shot " + homeA_.path() + "/photo-added.png"));
    ASSERT_TRUE(a.did("drop " + plan));
    ASSERT_TRUE(a.did("drop " + minutes));
    ASSERT_TRUE(a.did("drop " + tiff));
    EXPECT_TRUE(a.did("waitText Drop one JPG, PNG, HEIC or WebP image to add it to this session.")) << a.text().toStdString();

    // Both files read, the photo by OCR and the PDF page by page, before the session ends.
    const auto ready = [&](const std::map<QString, StoredFile> &stored) {
        for (const char *name : {"budget.png", "plan.pdf", "minutes.txt"}) {
            const auto it = stored.find(QString::fromLatin1(name));
            if (it == stored.end() || it->second.row.at("status") != "ready") return false;
        }
        return true;
    };
    std::map<QString, StoredFile> first;
    spinUntil([&] { return ready(first = storedFiles(homeA_.path(), cloudId)) || a.process.state() == QProcess::NotRunning; }, 90s);
    ASSERT_TRUE(ready(first)) << a.text().toStdString();
    EXPECT_EQ(first.size(), 3u) << "only the photo and the two documents are kept";

    const StoredFile &photo = first.at("budget.png");
    const std::string uid = photo.row.at("user_id");
    EXPECT_EQ(photo.row.at("mime_type"), "image/png");
    EXPECT_EQ(photo.row.at("content_sha256"), sha256Of(png).toStdString());
    EXPECT_EQ(photo.row.at("local_path"), uid + "/" + photo.row.at("id") + ".png");
    QDirIterator originals(homeA_.path() + "/data", {QString::fromStdString(photo.row.at("id")) + ".png"}, QDir::Files,
                           QDirIterator::Subdirectories);
    ASSERT_TRUE(originals.hasNext()) << "the photo's copy is not in the App's storage";
    const QString original = originals.next();
    EXPECT_TRUE(original.endsWith("/attachments/" + QString::fromStdString(photo.row.at("local_path")))) << original.toStdString();
    QFile copy(original);
    EXPECT_TRUE(copy.open(QIODevice::ReadOnly) && copy.readAll() == png) << "the copy differs from the dropped file";
    ASSERT_EQ(photo.chunks.size(), 1u);
    EXPECT_EQ(std::get<1>(photo.chunks[0]), "ocr");
    EXPECT_EQ(std::get<2>(photo.chunks[0]), "photo");
    EXPECT_NE(std::get<3>(photo.chunks[0]).find("QUARTERLY BUDGET"), std::string::npos) << std::get<3>(photo.chunks[0]);

    const StoredFile &document = first.at("plan.pdf");
    EXPECT_EQ(document.row.at("mime_type"), "application/pdf");
    EXPECT_EQ(document.row.at("progress_done"), "3");
    EXPECT_EQ(document.row.at("progress_total"), "3");
    // The pages' texts in page order.
    std::string text;
    for (const auto &chunk : document.chunks) text += std::get<3>(chunk) + "\n";
    std::size_t at = 0;
    for (const QString &page : kPlanPages) {
        const std::size_t found = text.find(page.section(':', 1).trimmed().toStdString(), at);
        EXPECT_NE(found, std::string::npos) << page.toStdString() << " is missing or out of order in\n" << text;
        if (found != std::string::npos) at = found;
    }

    // The user sees both on the session's Notes tab once it has ended.
    ASSERT_TRUE(a.did("click sessionEndButton"));
    ASSERT_TRUE(a.did("click stopSheetEndButton"));
    ASSERT_TRUE(a.did("waitProp startSessionButton text Start Session")) << a.text().toStdString();
    openSessionFiles(a);
    EXPECT_TRUE(a.did("waitText PDF · 3 pages · Ready")) << a.text().toStdString();
    EXPECT_TRUE(a.did("waitText budget.png"));
    // The photo's preview under its row draws the photo once read (it loads in the background).
    EXPECT_TRUE(a.did("waitProp attachment-photo-preview status Ready")) << "the photo's preview did not load\n" << a.text().toStdString();
    EXPECT_TRUE(a.did("shot " + homeA_.path() + "/notes-files.png"));

    // With no session open or recording (the topics page shows), a document is pointed to the
    // context editor.
    ASSERT_TRUE(a.did("click railNav_2"));
    ASSERT_TRUE(a.did("drop " + plan));
    EXPECT_TRUE(a.did("waitText To use a document as context, open a context in Settings → Personalization and drop it there."))
        << a.text().toStdString();
    EXPECT_EQ(storedFiles(homeA_.path(), cloudId).size(), 3u) << "the drop without a session was kept";

    // Each file reached the cloud: its document, clean locally.
    std::map<QString, QJsonObject> documents;
    const auto synced = [&] {
        documents = cloudDocuments(cloudState_, QStringLiteral("/users/%1/attachments/").arg(QString::fromStdString(uid)));
        const auto local = storedFiles(homeA_.path(), cloudId);
        if (documents.size() < 3) return false;
        for (const auto &[name, file] : local)
            if (file.row.at("dirty") != "0") return false;
        return true;
    };
    spinUntil([&] { return synced() || a.process.state() == QProcess::NotRunning; }, 60s);
    for (const auto &[name, file] : first) {
        const auto it = std::find_if(documents.begin(), documents.end(), [&](const auto &d) {
            return d.first.endsWith("/attachments/" + QString::fromStdString(file.row.at("id")));
        });
        EXPECT_NE(it, documents.end()) << name.toStdString() << " has no cloud document";
    }
    EXPECT_EQ(a.process.state(), QProcess::Running) << "the App ended\n" << a.text().toStdString();
    a.quit();
    const std::map<QString, StoredFile> kept = storedFiles(homeA_.path(), cloudId);

    // The second device (in the dark theme): the same account in another home opens the session
    // and reads its files.
    rozi::test::RunningApp &b = b_;
    startApp(b, homeB_, true);
    openSessionFiles(b);
    EXPECT_TRUE(b.did("waitText PDF · 3 pages · Ready")) << b.text().toStdString();
    EXPECT_TRUE(b.did("waitText budget.png"));
    EXPECT_TRUE(b.did("shot " + homeB_.path() + "/second-device-notes-files.png"));
    std::map<QString, StoredFile> second;
    spinUntil([&] { return ready(second = storedFiles(homeB_.path(), cloudId)) || b.process.state() == QProcess::NotRunning; }, 60s);
    // A question in the session's chat ranks the passages of the files too long to go whole into
    // its prompt: the second device builds its keyword index of the synced passages for it (files
    // that fit go whole and need none).
    ASSERT_TRUE(b.did("click chatInput")) << b.text().toStdString();
    const QString question = QStringLiteral("What does the quarterly budget say?");
    ASSERT_TRUE(b.did("type " + question));
    ASSERT_TRUE(b.did("click chatSendButton")) << b.text().toStdString();
    EXPECT_TRUE(spinUntil([&] {
        b.pump();
        return b.text().contains("[Attachments] fts=ready") || b.process.state() == QProcess::NotRunning;
    }, 60s) && b.text().contains("[Attachments] fts=ready")) << "the keyword index was not built\n" << b.text().toStdString();
    // The question reaches the model with the passages the index found: the minutes' line about the
    // budget and the photo's text, not the minutes' routine weeks far from it nor the plan's pages.
    QString asked;
    spinUntil([&] {
        for (const QJsonObject &request : proxyRequests(proxyRecord_))
            if (const QString text = messagesText(request); text.contains(question)) asked = text;
        return !asked.isEmpty() || b.process.state() == QProcess::NotRunning;
    }, 60s);
    ASSERT_FALSE(asked.isEmpty()) << "the question did not reach the proxy\n" << b.text().toStdString();
    EXPECT_TRUE(asked.contains("The quarterly budget grows by nine percent next year.")) << asked.toStdString();
    EXPECT_TRUE(asked.contains("QUARTERLY BUDGET")) << asked.toStdString();
    for (const char *unrelated : {"Week 1: ", "Week 400: ", "hire the team"})
        EXPECT_FALSE(asked.contains(QLatin1String(unrelated))) << unrelated << " went into the prompt\n" << asked.toStdString();
    b.quit();
    second = storedFiles(homeB_.path(), cloudId);
    // The index finds the minutes' passage and the photo's by a word of theirs, the PDF's by another.
    const auto found = [&](const char *word) {
        std::set<std::string> ids;
        try {
            SQLite::Database db(sessionsDatabase(homeB_.path()).toStdString(), SQLite::OPEN_READONLY);
            SQLite::Statement q(db, "SELECT c.attachment_id FROM attachment_chunks_fts f JOIN attachment_chunks c ON c.rowid = f.rowid "
                                    "WHERE attachment_chunks_fts MATCH ?");
            q.bind(1, word);
            while (q.executeStep()) ids.insert(q.getColumn(0).getString());
        } catch (const std::exception &e) {
            ADD_FAILURE() << "the second device's keyword index could not be read: " << e.what();
        }
        return ids;
    };
    ASSERT_TRUE(second.count("budget.png") && second.count("plan.pdf") && second.count("minutes.txt"));
    EXPECT_EQ(found("budget"), (std::set<std::string>{second.at("budget.png").row.at("id"), second.at("minutes.txt").row.at("id")}));
    EXPECT_EQ(found("doors"), std::set<std::string>{second.at("plan.pdf").row.at("id")});
    ASSERT_EQ(second.size(), kept.size());
    for (const auto &[name, file] : kept) {
        SCOPED_TRACE(name.toStdString());
        const StoredFile &read = second.at(name);
        // The same row, but for what belongs to the device that holds the original.
        EXPECT_TRUE(read.row.at("local_path").empty()) << read.row.at("local_path");
        for (const auto &[column, value] : file.row) {
            if (column == "local_path" || column == "dirty" || column == "visible_from" || column == "visible_to") continue;
            EXPECT_EQ(read.row.at(column), value) << column;
        }
        // The same chunks visible: a window left open (NULL) covers them all.
        const auto window = [](const StoredFile &f) {
            const std::string from = f.row.at("visible_from"), to = f.row.at("visible_to");
            return std::pair{from.empty() ? 0 : std::stoi(from), to.empty() ? int(f.chunks.size()) : std::stoi(to)};
        };
        EXPECT_EQ(window(read), window(file));
        EXPECT_EQ(read.chunks, file.chunks);
    }
    EXPECT_FALSE(b.text().contains(cloud_.password)) << "the password reached the output";
}

}  // namespace
