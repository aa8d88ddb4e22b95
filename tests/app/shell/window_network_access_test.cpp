// The window's QML engine, set up as the App sets up its own, fetches nothing from the network: a
// remote picture named by rich, styled or Markdown text, by an image source, by a loader or by a
// script request never reaches a loopback image host, while the same QML in a bare engine does
// reach it and a plain request outside the engine does too. The managers still read the App's own
// resources and files, and nothing else.
#include "shell/window_network_access.h"

#include "fake_image_host.h"
#include "support/log_capture.h"
#include "support/qml_loader.h"
#include "support/run_task.h"

#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace {

using rozi::test::ScopedLogCapture;
using rozi::test::spinUntil;

constexpr const char *kRefusedLoopback = "[WindowNetwork] Refused a request of the window to http://127.0.0.1;";

// Every way the window's QML can name a remote address; %1 is the address.
struct FetchRoute {
    const char *name;
    const char *qml;
};
constexpr FetchRoute kFetchRoutes[] = {
    {"text_auto", R"(Text { textFormat: Text.AutoText; text: '<b>x</b><img src="%1">' })"},
    {"text_rich", R"(Text { textFormat: Text.RichText; text: '<b>x</b><img src="%1">' })"},
    {"text_styled", R"(Text { textFormat: Text.StyledText; text: '<b>x</b><img src="%1">' })"},
    {"text_markdown", R"(Text { textFormat: Text.MarkdownText; text: '![x](%1)' })"},
    {"text_edit_rich", R"(TextEdit { textFormat: TextEdit.RichText; text: '<b>x</b><img src="%1">' })"},
    {"text_edit_markdown", R"(TextEdit { textFormat: TextEdit.MarkdownText; text: '![x](%1)' })"},
    {"image", R"(Image { source: "%1" })"},
    {"loader", R"(Loader { source: "%1" })"},
    {"script_request",
     R"(Item { Component.onCompleted: { const r = new XMLHttpRequest(); r.open("GET", "%1"); r.send() } })"},
};

// A request made outside any QML engine, run to its end.
void fetchPlainly(const QUrl &url) {
    QNetworkAccessManager plain;
    std::unique_ptr<QNetworkReply> reply(plain.get(QNetworkRequest(url)));
    ASSERT_TRUE(spinUntil([&] { return reply->isFinished(); }));
    EXPECT_EQ(reply->error(), QNetworkReply::NoError);
}

class WindowFetch : public ::testing::TestWithParam<FetchRoute> {};

TEST_P(WindowFetch, NothingReachesTheHostFromTheAppsEngine) {
    const FetchRoute &route = GetParam();
    FakeImageHost host;
    ScopedLogCapture logs;
    const auto qmlFor = [&](const char *engine) {
        const QUrl url = host.url(QStringLiteral("seen.png?route=%1&engine=%2").arg(QLatin1String(route.name), QLatin1String(engine)));
        return QString::fromLatin1(route.qml).arg(url.toString());
    };
    {
        LoadedQml guarded = loadQml(qmlFor("app"), {400, 300}, installWindowNetworkAccess);
        ASSERT_TRUE(guarded.root) << guarded.error.toStdString();
        // The refusal is the proof that the engine asked; the plain request after it is the proof
        // that the host answers, and that nothing came before it.
        ASSERT_TRUE(spinUntil([&] { return logs->contains(QLatin1String(kRefusedLoopback)); }));
        fetchPlainly(host.url(QStringLiteral("control")));
        EXPECT_EQ(host.requests(), QStringList{QStringLiteral("/control")});
        EXPECT_EQ(host.connections(), 1);
    }
    // The same QML in an engine without the App's set-up does fetch: the route is a real one.
    LoadedQml bare = loadQml(qmlFor("bare"), {400, 300});
    ASSERT_TRUE(bare.root) << bare.error.toStdString();
    ASSERT_TRUE(spinUntil([&] { return host.requests().size() == 2; }));
    EXPECT_EQ(host.requests().at(1), QStringLiteral("/seen.png?route=%1&engine=bare").arg(QLatin1String(route.name)));
}

INSTANTIATE_TEST_SUITE_P(WindowNetworkAccess, WindowFetch, ::testing::ValuesIn(kFetchRoutes),
                         [](const auto &info) { return std::string(info.param.name); });

// What a manager of the window answers: the App's resources and the files inside its folders are
// read; a file elsewhere (through "..", a link or a sibling folder of a similar name), a file on
// another host, a write, and every other scheme are refused without a connection.
TEST(WindowNetworkAccess, TheManagersReadOnlyTheAppsOwnResourcesAndFiles) {
    FakeImageHost host;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString data = dir.filePath(QStringLiteral("data"));
    const QString bundle = dir.filePath(QStringLiteral("bundle"));
    for (const QString &folder : {data, bundle, dir.filePath(QStringLiteral("data-other"))}) ASSERT_TRUE(QDir().mkpath(folder));
    const auto write = [](const QString &path, const QByteArray &bytes) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    };
    write(data + QStringLiteral("/own.txt"), "own");
    write(bundle + QStringLiteral("/shipped.txt"), "shipped");
    write(dir.filePath(QStringLiteral("outside.txt")), "outside");
    write(dir.filePath(QStringLiteral("data-other/x.txt")), "other");
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("outside.txt")), data + QStringLiteral("/link.txt")));
    const QString resource = QStringLiteral(":/Rozi/assets/images/rozi-glasses-logo-lovable.png");
    ASSERT_TRUE(QFile::exists(resource));

    struct Case {
        const char *name;
        QUrl url;
        bool write;
        QByteArray read;  // empty: refused
    };
    const auto file = [](const QString &path) { return QUrl::fromLocalFile(path); };
    QUrl otherHost = file(data + QStringLiteral("/own.txt"));
    otherHost.setHost(QStringLiteral("files.example"));
    const Case cases[] = {
        {"own_file", file(data + QStringLiteral("/own.txt")), false, "own"},
        {"shipped_file", file(bundle + QStringLiteral("/shipped.txt")), false, "shipped"},
        {"outside_file", file(dir.filePath(QStringLiteral("outside.txt"))), false, {}},
        {"dot_dot", QUrl(QStringLiteral("file://") + data + QStringLiteral("/../outside.txt")), false, {}},
        {"link_out", file(data + QStringLiteral("/link.txt")), false, {}},
        {"similar_folder", file(dir.filePath(QStringLiteral("data-other/x.txt"))), false, {}},
        {"missing_file", file(data + QStringLiteral("/missing.txt")), false, {}},
        {"file_on_another_host", otherHost, false, {}},
        {"write_own_file", file(data + QStringLiteral("/own.txt")), true, {}},
        {"http", host.url(QStringLiteral("seen.png")), false, {}},
        {"https", QUrl(QStringLiteral("https://127.0.0.1:%1/seen.png").arg(host.port())), false, {}},
        {"ftp", QUrl(QStringLiteral("ftp://127.0.0.1:%1/seen.png").arg(host.port())), false, {}},
        {"data", QUrl(QStringLiteral("data:text/plain,hidden")), false, {}},
        {"image_provider", QUrl(QStringLiteral("image://avatars/1")), false, {}},
    };
    ScopedLogCapture logs;
    WindowNetworkAccessFactory factory({data, bundle});
    std::unique_ptr<QNetworkAccessManager> manager(factory.create(nullptr));
    QFile qrc(resource);
    ASSERT_TRUE(qrc.open(QIODevice::ReadOnly));
    {
        std::unique_ptr<QNetworkReply> reply(manager->get(QNetworkRequest(QUrl(QStringLiteral("qrc") + resource))));
        ASSERT_TRUE(spinUntil([&] { return reply->isFinished(); }));
        EXPECT_EQ(reply->error(), QNetworkReply::NoError);
        EXPECT_EQ(reply->readAll(), qrc.readAll());
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QNetworkRequest request(c.url);
        std::unique_ptr<QNetworkReply> reply(c.write ? manager->put(request, QByteArrayLiteral("written")) : manager->get(request));
        ASSERT_TRUE(spinUntil([&] { return reply->isFinished(); }));
        if (c.read.isEmpty()) {
            EXPECT_EQ(reply->error(), QNetworkReply::ContentAccessDenied);
            EXPECT_TRUE(reply->readAll().isEmpty());
        } else {
            EXPECT_EQ(reply->error(), QNetworkReply::NoError);
            EXPECT_EQ(reply->readAll(), c.read);
        }
    }
    QFile own(data + QStringLiteral("/own.txt"));
    ASSERT_TRUE(own.open(QIODevice::ReadOnly));
    EXPECT_EQ(own.readAll(), "own") << "a write through the window's manager changes nothing";
    EXPECT_TRUE(host.requests().isEmpty());
    EXPECT_EQ(host.connections(), 0);

    // Each refused origin is named once, however often it is asked.
    const auto linesNaming = [&](const QString &origin) {
        int n = 0;
        for (const auto &b : logs->breadcrumbs)
            if (b.message.startsWith(QStringLiteral("[WindowNetwork]")) && b.message.contains(QStringLiteral(" to ") + origin + u';')) ++n;
        return n;
    };
    std::unique_ptr<QNetworkReply> again(manager->get(QNetworkRequest(host.url(QStringLiteral("again.png")))));
    ASSERT_TRUE(spinUntil([&] { return again->isFinished(); }));
    EXPECT_EQ(linesNaming(QStringLiteral("http://127.0.0.1")), 1);
    for (const char *origin : {"https://127.0.0.1", "ftp://127.0.0.1", "data:", "image://avatars", "file:", "file://files.example"})
        EXPECT_EQ(linesNaming(QString::fromLatin1(origin)), 1) << origin;
}

// A text that names many hosts logs a bounded number of lines.
TEST(WindowNetworkAccess, RefusalsLogABoundedNumberOfLines) {
    ScopedLogCapture logs;
    WindowNetworkAccessFactory factory({});
    std::unique_ptr<QNetworkAccessManager> manager(factory.create(nullptr));
    std::vector<std::unique_ptr<QNetworkReply>> replies;
    for (int i = 0; i < 200; ++i)
        replies.emplace_back(manager->get(QNetworkRequest(QUrl(QStringLiteral("http://host%1.example/p.png").arg(i)))));
    ASSERT_TRUE(spinUntil([&] { return replies.back()->isFinished(); }));
    int lines = 0;
    for (const auto &b : logs->breadcrumbs)
        if (b.message.startsWith(QStringLiteral("[WindowNetwork]"))) ++lines;
    EXPECT_EQ(lines, 33);
    EXPECT_TRUE(logs->contains(QStringLiteral("to more places; they are not named")));
}

// The App's own pictures still show in its engine: a resource, and a stored file in its data folder.
TEST(WindowNetworkAccess, TheAppsOwnPicturesStillShow) {
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString stored = folder + QStringLiteral("/window-picture.png");
    ASSERT_TRUE(QFile::copy(QStringLiteral(":/Rozi/assets/images/rozi-glasses-logo-lovable.png"), stored) || QFile::exists(stored));
    for (const QUrl &source : {QUrl(QStringLiteral("qrc:/Rozi/assets/images/rozi-glasses-logo-lovable.png")), QUrl::fromLocalFile(stored)}) {
        SCOPED_TRACE(source.toString().toStdString());
        LoadedQml qml = loadQml(QStringLiteral(R"(Image { source: "%1" })").arg(source.toString()), {400, 300},
                                installWindowNetworkAccess);
        ASSERT_TRUE(qml.root) << qml.error.toStdString();
        EXPECT_TRUE(spinUntil([&] { return qml.root->property("status").toInt() == 1; }));  // Image.Ready
    }
}

}  // namespace
