// Links on their way from the operating system to the App: the launch link and the links later
// launches hand over the single-instance socket (only links pass, kept until the App listens),
// and the desktop entry that makes this executable the handler of "davezuv" links.
#include "app_link_channel.h"
#include "single_instance.h"
#include "url_scheme_registration.h"

#include "runtime/channel_registry.h"
#include "runtime/event_channel.h"
#include "runtime/method_channel.h"

#include "support/run_task.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace std::chrono_literals;

namespace {

QString uniqueKey() { return "rozi-link-test-" + QUuid::createUuid().toString(QUuid::WithoutBraces); }

class HostAppLinks : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(instance_.listen()); }
    void TearDown() override { ChannelRegistry::instance().clear(); }

    bool laterLaunch(const QStringList &arguments) {
        std::atomic<bool> done = false;
        std::atomic<bool> handedOver = false;
        std::thread other([&] {
            handedOver = SingleInstance(key_, runtime_.path()).handOver(arguments, 10000);
            done = true;
        });
        rozi::test::spinUntil([&] { return done.load(); }, 15s);
        other.join();
        QCoreApplication::processEvents();
        return handedOver;
    }

    QTemporaryDir runtime_;
    const QString key_ = uniqueKey();
    SingleInstance instance_{key_, runtime_.path()};
};

TEST_F(HostAppLinks, TheLaunchLinkIsTheFirstLinkAmongTheArguments) {
    const std::pair<QStringList, QVariant> cases[] = {
        {{"--minimized", "/home/ana/a.m4a", "davezuv://session/abc", "https://app.rozi.test/x"}, QString("davezuv://session/abc")},
        {{"/home/ana/a.m4a", "http://plain.test/"}, QVariant()},
        {{}, QVariant()},
    };
    for (const auto &[arguments, expected] : cases) {
        AppLinkChannel channel(arguments);
        channel.registerChannels();
        const QVariant initial = rozi::test::runTask(MethodChannel(AppLinkChannel::kChannel).invokeMethod("getInitialLink"));
        EXPECT_EQ(initial, expected) << arguments.join(' ').toStdString();
    }
}

TEST_F(HostAppLinks, HandedOverLinksReachTheListenerInOrderOnlyLinksPass) {
    AppLinkChannel channel({});
    channel.registerChannels();
    channel.follow(&instance_);
    // Before anyone listens the links are kept.
    ASSERT_TRUE(laterLaunch({"davezuv://session/early", "/home/ana/notes.m4a"}));

    QStringList received;
    std::unique_ptr<EventSubscription> subscription(EventChannel(AppLinkChannel::kEventChannel).listen());
    QObject::connect(subscription.get(), &EventSubscription::eventReceived, [&](const QVariant &v) { received << v.toString(); });
    ASSERT_TRUE(rozi::test::spinUntil([&] { return received.size() == 1; }));
    ASSERT_TRUE(laterLaunch({"--flag", "davezuv://auth?provider=google&state=s", "https://app.rozi.test/shared/s1"}));
    ASSERT_TRUE(rozi::test::spinUntil([&] { return received.size() == 3; }));
    EXPECT_EQ(received, QStringList({"davezuv://session/early", "davezuv://auth?provider=google&state=s",
                                     "https://app.rozi.test/shared/s1"}));
    // A hand-over over 64 KiB is refused before it is sent.
    EXPECT_FALSE(laterLaunch({"davezuv://session/" + QString(40 * 1024, 'x')}));
    QCoreApplication::processEvents();
    EXPECT_EQ(received.size(), 3);
}

// A plain path stays one bare word (xdg-open's fallback runs the first word as it is); a path with
// reserved characters is quoted and then string-escaped, so "$" reads "\\$" and "\" four backslashes;
// "%" is doubled either way.
TEST(HostUrlScheme, TheDesktopEntryQuotesTheExecutableOnlyWhereItMust) {
    const std::pair<const char *, const char *> cases[] = {
        {"/opt/rozi/rozi", "Exec=/opt/rozi/rozi %u"},
        {"/opt/100%/rozi", "Exec=/opt/100%%/rozi %u"},
        {"/home/a b/$x`y\\z\"q/rozi", "Exec=\"/home/a b/\\\\$x\\\\`y\\\\\\\\z\\\\\"q/rozi\" %u"},
        {"/home/a b/50%/rozi", "Exec=\"/home/a b/50%%/rozi\" %u"},
    };
    for (const auto &[path, line] : cases) {
        const QString entry = UrlSchemeRegistration::desktopEntry(path);
        EXPECT_TRUE(entry.contains(QString(line) + "\n")) << entry.toStdString();
        EXPECT_TRUE(entry.contains("NoDisplay=true\n"));
        EXPECT_TRUE(entry.contains("MimeType=x-scheme-handler/davezuv;\n"));
    }
}

TEST(HostUrlScheme, ATemporaryHomeMakesRoziTheDefaultHandlerOnce) {
    if (QStandardPaths::findExecutable("xdg-mime").isEmpty() || QStandardPaths::findExecutable("update-desktop-database").isEmpty())
        GTEST_SKIP() << "xdg-utils and desktop-file-utils are installed by ./rozi setup";
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString dataHome = home.filePath("data");
    qputenv("XDG_DATA_HOME", dataHome.toUtf8());
    qputenv("XDG_CONFIG_HOME", home.filePath("config").toUtf8());
    QDir().mkpath(home.filePath("config"));
    int runs = 0;
    auto run = [&runs](const QString &program, const QStringList &arguments) {
        ++runs;
        QProcess p;
        p.start(program, arguments);
        return p.waitForFinished(20000) && p.exitCode() == 0;
    };
    EXPECT_TRUE(UrlSchemeRegistration::ensureRegistered(dataHome, "/opt/rozi/rozi", run));
    EXPECT_EQ(runs, 2);
    QProcess query;
    query.start("xdg-mime", {"query", "default", "x-scheme-handler/davezuv"});
    ASSERT_TRUE(query.waitForFinished(20000));
    EXPECT_EQ(QString::fromUtf8(query.readAllStandardOutput()).trimmed(), "rozi.desktop");
    // The same text again: nothing is written or run.
    EXPECT_FALSE(UrlSchemeRegistration::ensureRegistered(dataHome, "/opt/rozi/rozi", run));
    EXPECT_EQ(runs, 2);
    // Another executable path rewrites the entry.
    EXPECT_TRUE(UrlSchemeRegistration::ensureRegistered(dataHome, "/usr/bin/rozi", run));
    QFile entry(dataHome + "/applications/rozi.desktop");
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
    EXPECT_TRUE(entry.readAll().contains("Exec=/usr/bin/rozi %u"));
    qunsetenv("XDG_DATA_HOME");
    qunsetenv("XDG_CONFIG_HOME");
}

}  // namespace
