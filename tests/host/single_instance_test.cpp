// One instance per user: the lock that decides who runs, the hand-over between two launches and
// the arguments' way on to the App.
#include "launch_arguments.h"
#include "single_instance.h"

#include "runtime/channel_registry.h"
#include "runtime/method_channel.h"
#include "core/config/app_link_receiver.h"
#include "features/import/audio_import_service.h"
#include "runtime/service_registry.h"
#include "shell/app_shell.h"
#include "shell/desktop_drop.h"
#include "ui/theme/toast_service.h"

#include "support/log_capture.h"
#include "support/run_task.h"
#include "support/audio_import_neighbours_twin.h"

#include <QDataStream>
#include <QFile>
#include <QLocalSocket>
#include <QProcess>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <thread>

using namespace std::chrono_literals;

namespace {

// Each call makes a new UUID, so a test must keep the result and pass that same string to every
// instance that is meant to meet.
QString uniqueKey() { return "rozi-test-" + QUuid::createUuid().toString(QUuid::WithoutBraces); }

// ---- the hand-over's wire form ----

QByteArray u32(quint32 v) {
    // QDataStream writes big-endian by default, so u32(1) is the bytes 00 00 00 01. The stream is
    // a temporary that ends with the statement, which leaves exactly four bytes in b.
    QByteArray b;
    QDataStream(&b, QIODevice::WriteOnly) << v;
    return b;
}

struct DecodeCase {
    // Also the suffix of the generated test name, so it must be unique in the list and hold only
    // letters, digits and underscores.
    const char *name;
    QByteArray bytes;
    SingleInstance::DecodeStatus want;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in its messages
// instead of a dump of the struct's bytes.
void PrintTo(const DecodeCase &c, std::ostream *os) { *os << c.name; }

// Must be encodable: the optional is dereferenced during static initialisation, before any test
// runs. The cases below cut or extend this one valid message.
const QByteArray kTwoArguments = *SingleInstance::encode({"davezuv://session/abc", "/home/ana/Meeting notes.m4a"});

class HostHandOverDecode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(HostHandOverDecode, IsDecidedBeforeAnythingIsAllocated) {
    // Only the status is compared in these cases; the decoded strings themselves are checked by
    // the round trip below.
    QStringList arguments;
    EXPECT_EQ(SingleInstance::decode(GetParam().bytes, arguments), GetParam().want);
}

// Incomplete means more bytes could still complete the message, Bad that none could. Dropping
// three bytes leaves the last string shorter than its stated length, so decoding waits; a string
// length of 0x7ffffff0 lacks bytes too, but no permitted message could supply them. A length of 3
// is Bad with all three bytes present, because UTF-16 text takes two bytes a character unit.
INSTANTIATE_TEST_SUITE_P(
    Host, HostHandOverDecode,
    ::testing::Values(DecodeCase{"complete", kTwoArguments, SingleInstance::DecodeStatus::Complete},
                      DecodeCase{"empty_list", u32(0), SingleInstance::DecodeStatus::Complete},
                      DecodeCase{"nothing_yet", QByteArray(), SingleInstance::DecodeStatus::Incomplete},
                      DecodeCase{"cut_in_a_string", kTwoArguments.left(kTwoArguments.size() - 3),
                                 SingleInstance::DecodeStatus::Incomplete},
                      // A count no 64 KiB message can hold: refused from the header alone.
                      DecodeCase{"huge_count", u32(0xfffffff0u), SingleInstance::DecodeStatus::Bad},
                      DecodeCase{"huge_string", u32(1) + u32(0x7ffffff0u), SingleInstance::DecodeStatus::Bad},
                      DecodeCase{"odd_string_length", u32(1) + u32(3) + QByteArray("abc"),
                                 SingleInstance::DecodeStatus::Bad},
                      DecodeCase{"bytes_after_the_list", kTwoArguments + "x", SingleInstance::DecodeStatus::Bad}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(HostHandOverWire, RoundTripsAndKeepsTheBound) {
    // The empty string must keep its place in the list, and the last one shows that text outside
    // Latin-1 survives the trip.
    const QStringList arguments{"davezuv://session/abc", "", "ünïcødé ✓"};
    const auto block = SingleInstance::encode(arguments);
    ASSERT_TRUE(block);
    QStringList decoded;
    ASSERT_EQ(SingleInstance::decode(*block, decoded), SingleInstance::DecodeStatus::Complete);
    EXPECT_EQ(decoded, arguments);
    // 40 * 1024 characters at two bytes each are 81,920 bytes, above the 65,536 allowed. The
    // result is an empty optional, not a shortened list.
    EXPECT_FALSE(SingleInstance::encode({QString(40 * 1024, QLatin1Char('x'))}));  // 80 KiB encoded
}

// ---- two launches as two processes ----

// One probe process and the lines it printed.
struct Launch {
    // A QProcess cannot be copied, so launches stay in the fixture's array and are handed around
    // by reference.
    QProcess process;
    // Grows for the whole life of the launch. said() therefore answers "has it ever printed this",
    // and "waiting" stays true after "handed-over" has followed it.
    QStringList lines;
    void start(const QString &key, const QString &lockFolder, const QString &argument) {
        process.setProgram(QStringLiteral(ROZI_SINGLE_INSTANCE_PROBE));
        process.setArguments({key, lockFolder, argument});
        // The probe's stderr goes straight to the test's own, so library warnings show up in the
        // test output and never mix with the role lines read from stdout.
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start();
    }
    // Takes whole lines only and never blocks: a half-written line stays in the process buffer
    // until a later poll finds its line end.
    void read() {
        while (process.canReadLine()) lines << QString::fromUtf8(process.readLine()).trimmed();
    }
    bool said(const QString &line) const { return lines.contains(line); }
    // "waiting" counts as decided although claim() has not returned yet. Beside a busy primary it
    // is all the other launch prints, so waiting for its final role here would last until the
    // primary is released.
    bool decided() const { return said("primary") || said("waiting") || said("handed-over") || said("unanswered"); }
};

class HostSingleInstanceProcesses : public ::testing::Test {
protected:
    // Runs before the members are destroyed, so no probe should still be using the runtime folder
    // when that is deleted. A failed assertion can leave a probe blocked on stdin, hence the kill.
    void TearDown() override {
        for (Launch &launch : launches_) {
            if (launch.process.state() != QProcess::NotRunning) launch.process.kill();
            launch.process.waitForFinished(5000);
        }
    }
    // Output is read before each check, so a condition can rely on said() without reading anything
    // itself.
    bool spin(const std::function<bool()> &condition) {
        return rozi::test::spinUntil([&] {
            for (Launch &launch : launches_) launch.read();
            return condition();
        });
    }
    // The final lines are in by the time this returns, since spin reads before it looks at the
    // state. A launch that was never started counts as finished too, because its state is also
    // NotRunning.
    bool finished(Launch &launch) {
        return spin([&] { return launch.process.state() == QProcess::NotRunning; });
    }

    // Declared before the launches and so destroyed after them: the folder outlives the process
    // objects that work in it.
    QTemporaryDir runtime_;
    const QString key_ = uniqueKey();
    std::array<Launch, 2> launches_;
};

TEST_F(HostSingleInstanceProcesses, TwoLaunchesTogetherLeaveOnePrimaryThatTakesTheOthersArguments) {
    launches_[0].start(key_, runtime_.path(), "davezuv://session/first");
    launches_[1].start(key_, runtime_.path(), "davezuv://session/second");
    // The primary stays busy: the other launch must wait for it, however long that takes, and
    // never start a second instance beside it.
    ASSERT_TRUE(spin([&] { return launches_[0].decided() && launches_[1].decided(); }));
    // Either launch may win the lock, so the roles are taken from the output. If neither is
    // primary, the second is picked and the assertion below fails with its lines.
    const bool firstIsPrimary = launches_[0].said("primary");
    Launch &primary = launches_[firstIsPrimary ? 0 : 1];
    Launch &other = launches_[firstIsPrimary ? 1 : 0];
    ASSERT_TRUE(primary.said("primary")) << primary.lines.join('|').toStdString();
    EXPECT_FALSE(other.said("primary")) << other.lines.join('|').toStdString();
    // The primary is still blocked on stdin here, so the other launch must have sat through at
    // least one silent 200 ms slice.
    EXPECT_TRUE(other.said("waiting")) << other.lines.join('|').toStdString();

    // Written to both, though only a primary reads stdin. The line releases it into its event
    // loop, where it can serve the launch that is waiting.
    for (Launch &launch : launches_) launch.process.write("go\n");
    ASSERT_TRUE(finished(other));
    ASSERT_TRUE(finished(primary));
    EXPECT_TRUE(other.said("handed-over")) << other.lines.join('|').toStdString();
    EXPECT_EQ(other.process.exitCode(), 0);
    // Each launch was given a different link, so the expected line proves that the primary
    // received the other's argument and not its own.
    const QString want = firstIsPrimary ? "received davezuv://session/second" : "received davezuv://session/first";
    EXPECT_TRUE(primary.said(want)) << primary.lines.join('|').toStdString();
    // Checked again after the exit: a launch that gave up waiting and took over late would have
    // passed the first check.
    EXPECT_FALSE(other.said("primary"));
}

TEST_F(HostSingleInstanceProcesses, AnInstanceThatDiedIsReplacedWithItsSocket) {
    Launch &dead = launches_[0];
    dead.start(key_, runtime_.path(), "x");
    ASSERT_TRUE(spin([&] { return dead.said("primary"); }));
    dead.process.kill();  // leaves its lock file and its socket behind
    ASSERT_TRUE(finished(dead));
    // A precondition of the test: without a leftover lock file the next launch would start in a
    // clean folder and prove nothing about replacing a dead owner.
    ASSERT_TRUE(QFile::exists(runtime_.filePath(key_ + ".lock")));

    Launch &next = launches_[1];
    next.start(key_, runtime_.path(), "y");
    ASSERT_TRUE(spin([&] { return next.decided(); }));
    EXPECT_TRUE(next.said("primary")) << next.lines.join('|').toStdString();
    // It listens on the name again: a hand-over reaches it.
    next.process.write("go\n");
    bool handedOver = false;
    // handOver blocks its caller for up to 10,000 ms, and this thread must meanwhile keep reading
    // the probe's output, so the hand-over gets a thread of its own. The temporary instance never
    // claims the lock or listens; it is only the sending side.
    std::thread third([&] { handedOver = SingleInstance(key_, runtime_.path()).handOver({"z"}, 10000); });
    const bool done = finished(next);
    // Joined before the assertion, which returns from the test on failure: destroying a thread
    // that is still joinable ends the whole process. The join also makes the plain bool safe to
    // read here.
    third.join();
    ASSERT_TRUE(done);
    EXPECT_TRUE(handedOver);
    EXPECT_TRUE(next.said("received z"));
}

// ---- in one process ----

// The shared temporary folder lets any local user take a socket name first; the socket must live
// beside the lock in this user's runtime folder.
TEST(HostSingleInstance, TheSocketLivesInTheRuntimeFolderBesideTheLock) {
    QTemporaryDir runtime;
    const QString key = uniqueKey();
    SingleInstance first(key, runtime.path());
    ASSERT_TRUE(first.listen());
    EXPECT_TRUE(QFileInfo(QDir(runtime.path()).filePath(key + ".socket")).exists());
    // QLocalServer puts a socket with a bare name into the temporary folder. Finding nothing under
    // the key there shows that a full path was used.
    EXPECT_FALSE(QFileInfo::exists(QDir(QDir::tempPath()).filePath(key)));
}

TEST(HostSingleInstance, ALiveOwnersSocketIsNeverReplaced) {
    QTemporaryDir runtime;
    const QString key = uniqueKey();
    SingleInstance first(key, runtime.path());
    ASSERT_TRUE(first.listen());
    SingleInstance second(key, runtime.path());
    // Both instances share the key and the folder, so the second finds the first's lock held and
    // has to leave its socket alone.
    EXPECT_FALSE(second.listen());
    QStringList received;
    QObject::connect(&first, &SingleInstance::argumentsReceived, [&](const QStringList &a) { received = a; });
    bool handedOver = false;
    // first lives in the test's thread and can accept a connection only while that thread handles
    // events. A handOver called directly here would block the very loop it waits for.
    std::thread third([&] { handedOver = SingleInstance(key, runtime.path()).handOver({"still-first"}, 10000); });
    EXPECT_TRUE(rozi::test::spinUntil([&] { return !received.isEmpty(); }));
    third.join();
    EXPECT_TRUE(handedOver);
    // The sender's success alone does not say who answered; the arguments arriving at first do.
    EXPECT_EQ(received, QStringList{"still-first"});
}

TEST(HostSingleInstance, AnOversizedOrMalformedHandOverIsRefusedAndTheNextOneServed) {
    QTemporaryDir runtime;
    const QString key = uniqueKey();
    SingleInstance first(key, runtime.path());
    ASSERT_TRUE(first.listen());
    QStringList received;
    QObject::connect(&first, &SingleInstance::argumentsReceived, [&](const QStringList &a) { received = a; });

    // Each flag starts at the opposite of what is expected, so a step that never ran cannot pass
    // for a correct result.
    bool oversizedAnswered = true, malformedAnswered = true, goodAnswered = false;
    std::thread peer([&] {
        auto send = [&](const QByteArray &bytes) {
            QLocalSocket socket;
            socket.connectToServer(QDir(runtime.path()).filePath(key + ".socket"));
            // A failed connection reports true, which fails the test: a refusal counts only when
            // the connection was made and then closed unanswered.
            if (!socket.waitForConnected(5000)) return true;
            socket.write(bytes);
            // This thread runs no event loop, so the socket moves its data only inside the waitFor
            // calls.
            socket.waitForBytesWritten(5000);
            // Refused: the connection closes without "ok".
            return socket.waitForReadyRead(5000) && socket.readAll() == "ok";
        };
        // Complete and well formed, with an even string length, so its size is the only ground for
        // refusal: 81,920 bytes of text plus two four-byte headers.
        oversizedAnswered = send(u32(1) + u32(2 * 40 * 1024) + QByteArray(2 * 40 * 1024, 'x'));
        malformedAnswered = send(u32(0xfffffff0u) + QByteArray(16, '\0'));
        // Sent last, on a new connection, to show that neither refusal stopped the listener.
        goodAnswered = SingleInstance(key, runtime.path()).handOver({"after"}, 10000);
    });
    EXPECT_TRUE(rozi::test::spinUntil([&] { return !received.isEmpty(); }));
    // The flags are plain bools written by the peer thread, so they may be read only after this
    // join.
    peer.join();
    EXPECT_FALSE(oversizedAnswered);
    EXPECT_FALSE(malformedAnswered);
    EXPECT_TRUE(goodAnswered);
    EXPECT_EQ(received, QStringList{"after"});
}

// ---- on to the App ----

class HostLaunchArgumentsToApp : public ::testing::Test {
protected:
    // links_ follows the instance from the start while receiver_ is connected but not yet
    // listening, so each test chooses when listen() opens the way to the App.
    void SetUp() override {
        ASSERT_TRUE(instance_.listen());
        links_.registerChannel();
        links_.follow(&instance_);
        QObject::connect(&receiver_, &AppLinkReceiver::argumentsReceived,
                         [this](const QStringList &arguments) { received_.push_back(arguments); });
    }
    // The registry is shared by the whole process. It is emptied before links_, whose handler it
    // holds, is destroyed, and before the next test registers its own.
    void TearDown() override { ChannelRegistry::instance().clear(); }

    // A later launch, from another thread as from another process.
    void laterLaunch(const QStringList &arguments) {
        // Atomic because this thread polls it while the other one sets it.
        std::atomic<bool> handedOver = false;
        std::thread other([&] { handedOver = SingleInstance(key_, runtime_.path()).handOver(arguments, 10000); });
        // The result is ignored so that the thread is joined in either case. The limit of 15 s
        // lies above the hand-over's own 10 s; a failed hand-over uses it up and is reported by
        // the assertion below.
        rozi::test::spinUntil([&] { return handedOver.load(); }, 15s);
        other.join();
        // An assertion in a helper leaves only the helper: the calling test goes on and needs its
        // own checks on what arrived.
        ASSERT_TRUE(handedOver);
        QCoreApplication::processEvents();
    }

    // The order of these members matters: instance_ is built from the folder and the key above it,
    // and is destroyed before the folder is removed.
    QTemporaryDir runtime_;
    const QString key_ = uniqueKey();
    SingleInstance instance_{key_, runtime_.path()};
    LaunchArguments links_{{"davezuv://shared/launch"}};
    AppLinkReceiver receiver_;
    // One entry per delivery, not one flat list, so tests can check both the order of launches and
    // which arguments came together.
    std::vector<QStringList> received_;
};

TEST_F(HostLaunchArgumentsToApp, ReachTheAppInOrderWithThoseFromBeforeItListened) {
    // Installed before the first hand-over, because the count checked at the end is logged by that
    // one.
    rozi::test::ScopedLogCapture logs;
    laterLaunch({"davezuv://session/early?token=secret-early"});
    // The hand-over has succeeded although nobody listens yet: the sender is answered at once and
    // the arguments are held back.
    EXPECT_TRUE(received_.empty());

    // Asks only for what this process was started with; the early hand-over is not mixed in and
    // arrives through listen() instead.
    EXPECT_EQ(rozi::test::runTask(receiver_.launchArguments()), QStringList{"davezuv://shared/launch"});
    rozi::test::runTask(receiver_.listen());
    laterLaunch({"davezuv://session/late?token=secret-late", "/home/ana/notes.m4a"});
    ASSERT_TRUE(rozi::test::spinUntil([&] { return received_.size() == 2; }));
    EXPECT_EQ(received_[0], QStringList{"davezuv://session/early?token=secret-early"});
    EXPECT_EQ(received_[1], (QStringList{"davezuv://session/late?token=secret-late", "/home/ana/notes.m4a"}));

    // Links may carry tokens: the log counts arguments and never shows them.
    EXPECT_TRUE(logs->contains("handed over 1 argument(s)"));
    for (const QString &line : logs->lines) EXPECT_FALSE(line.contains("secret")) << line.toStdString();
}

TEST_F(HostLaunchArgumentsToApp, AreKeptWhileTheAppIsNotListeningAndBoundedInNumber) {
    {
        // Listens and is then destroyed, so the channel goes from served to unserved. What is
        // delivered next must be held as if no one had ever listened.
        AppLinkReceiver gone;
        rozi::test::runTask(gone.listen());
    }  // the App's receiver went away without a replacement
    // Delivers the numbers 0 to kMaxPending + 1, two more than fit, and the oldest two are
    // dropped. With a bound of 3, for example, 0 to 4 are delivered and 2, 3 and 4 remain, which
    // is why the front is "2".
    for (size_t i = 0; i < LaunchArguments::kMaxPending + 2; ++i) links_.deliver({QString::number(i)});
    QCoreApplication::processEvents();
    rozi::test::runTask(receiver_.listen());
    ASSERT_TRUE(rozi::test::spinUntil([&] { return received_.size() == LaunchArguments::kMaxPending; }));
    EXPECT_EQ(received_.front(), QStringList{"2"});
    EXPECT_EQ(received_.back(), QStringList{QString::number(LaunchArguments::kMaxPending + 1)});
}

// A file named by a later launch, relative to the folder that launch started in, opens as a file
// dropped on the window would; what names no file here is refused aloud, links and options are
// left to their own readers.
TEST_F(HostLaunchArgumentsToApp, AFileOfALaterLaunchOpensAsADroppedOneAndTheRestIsRefusedAloud) {
    QTemporaryDir work;
    QFile recording(work.filePath("standup.m4a"));
    ASSERT_TRUE(recording.open(QIODevice::WriteOnly));
    recording.write("m4a");
    recording.close();
    ToastOverlay overlay;
    // Toasts go to the current overlay, so this has to be set before the launch that causes them.
    ToastOverlay::setCurrent(&overlay);
    DesktopDropServicesHost::app().name(
        {.imports = registry().put(std::make_unique<AudioImportService>(AudioImportNeighboursTwin::Script{}, MediaLengthProbe::ffmpeg()))});
    QStringList dialogs;
    {
        AppShell shell(nullptr);
        auto *drop = qobject_cast<DesktopDropController *>(shell.dropObject());
        ASSERT_NE(drop, nullptr);
        QObject::connect(drop, &DesktopDropController::importDialogRequested, [&](const QString &path) { dialogs << path; });
        // Only the launching process knows its folder: it makes the path absolute before handing over.
        const QString folder = QDir::currentPath();
        // The current folder belongs to the whole process, so it is restored directly after the
        // one call that needs it. When the arguments arrive, a relative name could no longer lead
        // to the recording.
        QDir::setCurrent(work.path());
        // standup.m4a opens a dialog, notes.m4a and the mailto address cause one toast each, and
        // the option and the app link cause neither.
        const QStringList handed =
            LaunchArguments::withAbsoluteFilePaths({"standup.m4a", "--minimized", "davezuv://session/s1", "notes.m4a", "mailto:ana@example.com"});
        QDir::setCurrent(folder);
        laterLaunch(handed);
        EXPECT_TRUE(rozi::test::spinUntil([&] { return !dialogs.isEmpty() && overlay.ids().size() == 2; }));
    }
    EXPECT_EQ(dialogs, QStringList{QFileInfo(work.filePath("standup.m4a")).absoluteFilePath()});
    QStringList toasts;
    for (const QString &id : overlay.ids()) toasts << overlay.card(id)->title + ": " + overlay.card(id)->description;
    EXPECT_EQ(toasts, (QStringList{"File not opened: Rozi could not open notes.m4a: it names no file on this computer.",
                                   "File not opened: Rozi could not open mailto:ana@example.com: it names no file on this computer."}));
    // Order matters: the toasts go while the overlay is still current, the overlay is detached
    // before it leaves scope, and the host forgets the import service before the registry that
    // owns it is emptied.
    ToastService::dismissAll();
    ToastOverlay::setCurrent(nullptr);
    DesktopDropServicesHost::app().name({});
    registry().removeAll();
}

TEST(HostLaunchArgumentsWithoutHost, TheReceiverSaysNobodyServesTheChannel) {
    // A handler left in the shared registry would answer the call and hide the exception.
    ChannelRegistry::instance().clear();
    AppLinkReceiver receiver;
    EXPECT_THROW(rozi::test::runTask(receiver.listen()), MissingPluginException);
    // A listen() that failed must not leave the receiver's own handler behind on the channel.
    EXPECT_FALSE(MethodChannel(AppLinkReceiver::kChannel).hasMethodCallHandler());
}

}  // namespace
