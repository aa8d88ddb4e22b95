// The embedding role end to end: the embedding service, its runtime, the driver, the shell's
// launcher and the real helper with the tiny 768-wide embedding model (byte vocabulary with a
// start and an end token). Random weights: only sizes, counts and states are asserted.
#include "embedding_device_channel.h"
#include "local_ai_helper_launcher.h"

#include "features/attachments/embedding_service.h"
#include "features/local_ai/ports.h"
#include "features/local_ai/desktop_llama_helper.h"
#include "features/local_ai/llama_engine_native.h"
#include "features/assistant/llm_service.h"
#include "features/local_ai/local_generation_route.h"
#include "runtime/channel_registry.h"
#include "runtime/method_channel.h"
#include "runtime/preferences_store.h"

#include "fake_model_server.h"
#include "support/private_session_bus.h"
#include "support/embedding_environment.h"
#include "support/run_task.h"
#include "tiny_models.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace {

using namespace std::chrono_literals;
using rozi::test::runTask;

// Runs the embedding role against the real helper executable. Each test starts with a new launcher
// and empty channels and has the whole runtime shut down afterwards, so one test's helper process
// or role owner can't reach the next.
class EmbeddingRoleFixture : public ::testing::Test {
protected:
    // The launcher's channels are registered before a test can ask for a helper. The LLM service
    // gets a plain pointer to the fixture's own route, which is why TearDown has to take it back.
    void SetUp() override {
        launcher_ = std::make_unique<LocalAiHelperLauncher>(QStringLiteral(ROZI_HELPER_EXE));
        launcher_->registerChannels();
        LlamaEngine::setRuntimeFactory({});
        LLMService::setLocalRoute(&localRoute_);  // embedding work runs under it, as in the App
        model_ = QString::fromStdString(rozi::test_models::ensure_test_model(rozi::test_models::kTinyEmbedding));
    }
    // The runtime goes down first, while the launcher and its channels are still there to serve
    // the shutdown. The route pointer is cleared before the member it points to is destroyed, and
    // the registry is emptied last because it is shared by the whole process.
    void TearDown() override {
        runTask(LlamaEngine::shutdownWholeRuntime());
        LLMService::setLocalRoute(nullptr);
        launcher_.reset();
        ChannelRegistry::instance().clear();
    }
    LocalDispatchGenerationRoute localRoute_{LocalLlmDispatch::instance()};
    std::unique_ptr<LocalAiHelperLauncher> launcher_;
    // Path of the embedding model file; tests load it directly or copy it, so it must not be
    // changed in place.
    QString model_;
};

// Pins the limits on the 10-second averages: a "some" share of 12.50 is pressure but not yet
// critical, while a "full" share of exactly 10.00 is critical. Text without such lines must add no
// keys, because false would claim that memory is fine.
TEST(EmbeddingDeviceChannel, MemoryPressureComesFromTheKernelsStallShares) {
    struct Case {
        const char *name;
        QByteArray text;
        // An empty optional means that the key must be missing from the map, which is a different
        // result from false.
        std::optional<bool> pressure, critical;
    };
    const Case cases[] = {
        {"calm", "some avg10=0.00 avg60=0.00 avg300=0.00 total=1\nfull avg10=0.00 avg60=0.00 avg300=0.00 total=0\n", false, false},
        {"some stalls", "some avg10=12.50 avg60=3.00 avg300=1.00 total=9\nfull avg10=2.00 avg60=0.00 avg300=0.00 total=1\n", true, false},
        {"everything stalls", "some avg10=40.00 avg60=3.00 avg300=1.00 total=9\nfull avg10=10.00 avg60=0.00 avg300=0.00 total=1\n", true, true},
        {"not a pressure file", "hello", std::nullopt, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QVariantMap map = embedding_device::memoryFromPressure(c.text);
        // The key is looked up first because a missing entry also converts to false, which would
        // make "unknown" pass for "no pressure".
        EXPECT_EQ(map.contains("memoryPressure") ? std::optional<bool>(map.value("memoryPressure").toBool()) : std::nullopt, c.pressure);
        EXPECT_EQ(map.contains("memoryCritical") ? std::optional<bool>(map.value("memoryCritical").toBool()) : std::nullopt, c.critical);
    }
}

// Each input that is missing or unknown must leave its key out. The battery answer is inverted
// into "externalPower", warning levels 3 and 4 set "lowBattery", levels 1 and 2 clear it, and
// level 0 gives no key.
TEST(EmbeddingPowerChannel, ThePowerMapSaysOnlyWhatTheSystemReported) {
    struct Case {
        const char *name;
        std::optional<bool> onBattery;
        std::optional<uint> warning;
        std::optional<QString> profile;
        QVariantMap want;
    };
    // The calls in this test pass no thermal state, so this entry is expected in each result, even
    // when nothing else answered.
    const QVariantMap noThermal{{"thermalAvailable", false}};
    const auto with = [&noThermal](QVariantMap m) {
        m.insert(noThermal);
        return m;
    };
    // A missing profile and an empty one are both covered: neither may produce "lowPower", while
    // "balanced" gives false and "power-saver" gives true.
    const Case cases[] = {
        {"nothing answers", std::nullopt, std::nullopt, std::nullopt, noThermal},
        {"on mains, balanced", false, 1u, QString("balanced"), with({{"externalPower", true}, {"lowBattery", false}, {"lowPower", false}})},
        {"on battery, low", true, 3u, QString("balanced"), with({{"externalPower", false}, {"lowBattery", true}, {"lowPower", false}})},
        {"critical battery in power saving", true, 4u, QString("power-saver"),
         with({{"externalPower", false}, {"lowBattery", true}, {"lowPower", true}})},
        {"a discharging UPS is not a low battery", true, 2u, std::nullopt, with({{"externalPower", false}, {"lowBattery", false}})},
        {"an unknown warning level says nothing", false, 0u, QString(), with({{"externalPower", true}})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(embedding_device::powerFromSystem(c.onBattery, c.warning, c.profile), c.want);
    }
}

// A fake /sys/class/thermal: each zone is its temperature file and its trip points (type, temp),
// in millidegrees; an empty temperature leaves the file out. Cooling devices sit beside the zones.
TEST(EmbeddingPowerChannel, TheThermalStateIsTheHottestZoneJudgedByItsOwnTripPoints) {
    struct Zone {
        QByteArray temp;
        std::vector<std::pair<QByteArray, QByteArray>> trips;
    };
    struct Case {
        const char *name;
        std::vector<Zone> zones;
        std::optional<QString> want;
    };
    // With these trip points 61000 is above the active point yet nominal, since only the passive
    // point and those above it count. Fair begins at 95000 - 10000 = 85000, serious at 95000 and
    // critical at 105000.
    const std::vector<std::pair<QByteArray, QByteArray>> laptop{{"active", "60000"}, {"passive", "95000"}, {"critical", "105000"}};
    // In the unreadable case the first zone has no temperature file and the second holds the word
    // "warm", so neither gives a number and the result is empty. Passive 0 and critical -273000
    // count as disabled; taken literally, they would make any normal temperature critical, whereas
    // 91000 must come out as serious.
    const Case cases[] = {
        {"no thermal zones", {}, std::nullopt},
        {"a zone without a readable temperature", {{"", laptop}, {"warm", laptop}}, std::nullopt},
        {"cool, fans below the passive point do not count", {{"61000\n", laptop}}, QString("nominal")},
        {"within 10 degrees of throttling", {{"85000\n", laptop}}, QString("fair")},
        {"throttling", {{"95000\n", laptop}}, QString("serious")},
        {"at the critical point", {{"105000\n", laptop}}, QString("critical")},
        {"the hottest zone decides", {{"40000", laptop}, {"96000", laptop}, {"50000", laptop}}, QString("serious")},
        {"a hot trip point is critical", {{"88000", {{"hot", "88000"}, {"critical", "99000"}}}}, QString("critical")},
        {"disabled trip points fall back to fixed limits", {{"91000", {{"passive", "0"}, {"critical", "-273000"}}}}, QString("serious")},
        {"no trip points: 80 degrees is fair", {{"80000", {}}}, QString("fair")},
        {"no trip points: 100 degrees is critical", {{"100000", {}}}, QString("critical")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new directory for each case keeps zones of an earlier case from being read again,
        // since the numbering restarts at zero.
        QTemporaryDir root;
        // A neighbour that is not a zone must be passed over, even in the case with no zones at
        // all.
        ASSERT_TRUE(QDir(root.path()).mkdir("cooling_device0"));
        int index = 0;
        for (const Zone &zone : c.zones) {
            const QString name = QStringLiteral("thermal_zone%1").arg(index++);
            ASSERT_TRUE(QDir(root.path()).mkdir(name));
            const QDir dir(root.filePath(name));
            // ASSERT_TRUE needs a function returning void, which this lambda is. The file closes
            // when the lambda returns, so its bytes are on disk before the sysfs reader opens it.
            const auto write = [&dir](const QString &file, const QByteArray &bytes) {
                QFile f(dir.filePath(file));
                ASSERT_TRUE(f.open(QIODevice::WriteOnly));
                f.write(bytes);
            };
            if (!zone.temp.isEmpty()) write("temp", zone.temp);
            // Trip files end in a newline, while the cases give temperatures both with and without
            // one, so the reader has to accept both forms.
            for (size_t i = 0; i < zone.trips.size(); ++i) {
                write(QStringLiteral("trip_point_%1_type").arg(i), zone.trips[i].first + "\n");
                write(QStringLiteral("trip_point_%1_temp").arg(i), zone.trips[i].second + "\n");
            }
        }
        EXPECT_EQ(embedding_device::thermalFromSysfs(root.path()), c.want);
        // The other three inputs stay empty, so this shows how the thermal state alone travels
        // into the power map.
        const QVariantMap power = embedding_device::powerFromSystem(std::nullopt, std::nullopt, std::nullopt, c.want);
        EXPECT_EQ(power.value("thermalAvailable"), QVariant(c.want.has_value()));
        // A missing key reads as an invalid QVariant, so a case without a state also proves that
        // no "thermal" entry was written.
        EXPECT_EQ(power.value("thermal"), c.want ? QVariant(*c.want) : QVariant());
    }
}

// A system-bus object answering property reads by property name: a value (sent in a variant), an
// error for "error", and nothing at all (a hung daemon) for a name it does not know.
class FakePowerObject : public QDBusVirtualObject {
public:
    // Keyed by property name and replaced between cases while the object stays registered, so one
    // registration serves a whole table.
    QVariantMap answers;
    QString introspect(const QString &) const override { return {}; }
    // Returning true claims the message even when nothing was sent. With false, Qt would answer
    // with an error of its own, and the hung daemon would turn into one that fails quickly.
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override {
        // A standard property read carries the interface first and the property second. A call
        // with fewer arguments gives an empty name, which is not in the map and so goes
        // unanswered.
        const QString name = message.arguments().value(1).toString();
        if (!answers.contains(name)) return true;
        const QVariant answer = answers.value(name);
        if (answer == QVariant(QStringLiteral("error")))
            connection.send(message.createErrorReply(QDBusError::Failed, QStringLiteral("no such device")));
        else
            connection.send(message.createReply(QVariant::fromValue(QDBusVariant(answer))));
        return true;
    }
};

// The device snapshot's "unmetered": the machine's own answer (absent when it cannot tell), or,
// in a development run beside the loopback cloud, the scripted one; a script without that cloud
// changes nothing.
TEST(EmbeddingDeviceChannel, AScriptedNetworkAnswersOnlyBesideTheLoopbackCloud) {
    embedding_device::registerHandlers();
    // Takes a new snapshot on each call and keeps "absent" apart from false, as the expected
    // values need all three outcomes.
    const auto unmetered = [] {
        QCoro::Task<QVariant> asking = MethodChannel(QStringLiteral("com.rozi.embedding_device")).invokeMethod(QStringLiteral("snapshot"));
        const QVariantMap device = runTask(std::move(asking)).toMap();
        return device.contains("unmetered") ? std::optional<bool>(device.value("unmetered").toBool()) : std::nullopt;
    };
    qunsetenv("ROZI_DEV_NETWORK");
    qunsetenv("ROZI_CLOUD_DEV_ORIGIN");
    // The machine running the test decides this value, so it is measured instead of assumed. It
    // has to be read while both variables are unset, because it is the expected result wherever
    // the script must be ignored.
    const std::optional<bool> machine = unmetered();
    struct Case {
        const char *network, *origin;
        std::optional<bool> want;
    };
    // The last two cases fall back for different reasons: one has a known script beside an origin
    // that is not loopback, the other a loopback origin beside an unknown script name. The
    // scripted unknown is different again, as it must remove the key whatever the machine says.
    const Case cases[] = {
        {"wired-unmetered", "http://127.0.0.1:4000", true},
        {"wifi-metered", "http://127.0.0.1:4000", false},
        {"wired-unknown", "http://127.0.0.1:4000", std::nullopt},
        {"wired-unmetered", "https://cloud.example.com", machine},
        {"wired-anything", "http://127.0.0.1:4000", machine},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.network) + " beside " + c.origin);
        // The handlers were registered once, before the loop, so the variables have to be read at
        // each snapshot and not at registration.
        qputenv("ROZI_DEV_NETWORK", c.network);
        qputenv("ROZI_CLOUD_DEV_ORIGIN", c.origin);
        EXPECT_EQ(unmetered(), c.want);
    }
    // The environment belongs to the process; a script left behind would answer for later tests
    // too.
    qunsetenv("ROZI_DEV_NETWORK");
    qunsetenv("ROZI_CLOUD_DEV_ORIGIN");
    ChannelRegistry::instance().clear();
}

// The Settings download over the host's own device channel on a network scripted wired and
// unmetered: the device event stream stays open, so the snapshot's "unmetered" is kept and the
// model comes down with its receipt (a stream that failed at once counted as unknown and kept the
// download waiting).
TEST(EmbeddingDeviceChannel, TheHostsChannelLetsTheSettingsDownloadRunOnAnUnmeteredNetwork) {
    embedding_device::registerHandlers();
    qputenv("ROZI_DEV_NETWORK", "wired-unmetered");
    qputenv("ROZI_CLOUD_DEV_ORIGIN", "http://127.0.0.1:4000");
    // The four letters are the magic that opens a GGUF file, and the filler brings the body to
    // 4100 bytes. Digest and size in the entry are computed from this same body, so the finished
    // download can be verified.
    const QByteArray body = QByteArray("GGUF") + QByteArray(4096, 'm');
    FakeModelServer server;
    FakeModelServer::File file;
    file.body = body;
    // The inner quotes are part of an HTTP entity tag's value.
    file.etag = "\"e1\"";
    server.setFile("/models/tiny.gguf", file);
    QTemporaryDir dir;
    PreferencesStore prefs(dir.filePath("prefs.json"));
    EmbeddingCatalogEntry entry;
    entry.url = server.url("/models/tiny.gguf");
    entry.sha256 = QString::fromLatin1(QCryptographicHash::hash(body, QCryptographicHash::Sha256).toHex());
    entry.sizeBytes = body.size();
    EmbeddingNeighboursTwin::Script env = rozi::test::embeddingEnvironment(entry);
    // The platform side also has to report a wired connection; the rest of the environment stays
    // as the helper function built it.
    env.connectionKinds = [] { return QStringList{"ethernet"}; };
    {
        // The inner block ends the service's life while the preferences, the server and the
        // scripted variables still exist.
        EmbeddingService service(std::move(env), rozi::test::embeddingPlatform(&prefs, dir.filePath("models")));
        EXPECT_TRUE(runTask(service.downloadModelForDevice("u1")));
        EXPECT_EQ(service.downloadState(), EmbeddingDownloadState::downloaded);
        // The receipt is stored under the model's digest, so a receipt for other content would not
        // be found here.
        EXPECT_TRUE(prefs.getString("embedding_model_verified_" + entry.sha256).has_value()) << "no receipt";
        runTask(service.shutdown());
    }
    qunsetenv("ROZI_DEV_NETWORK");
    qunsetenv("ROZI_CLOUD_DEV_ORIGIN");
    ChannelRegistry::instance().clear();
}

// The device snapshot's "unmetered" from NetworkManager's "Metered" of the primary connection: only
// a yes or a no (guessed or not) answers; its unknown, a value of the wrong type or an error leave
// it absent, so the Settings download keeps waiting. (The network backend reads unknown as not
// metered, which let the model download on a network nobody could tell.)
TEST(EmbeddingDeviceChannel, OnlyNetworkManagersYesOrNoTellsWhetherTheNetworkIsUnmetered) {
    rozi::test::PrivateSessionBus bus;
    ASSERT_TRUE(bus.start()) << "dbus-daemon did not start";
    // Has to be set before the first use of the system bus, because Qt reads the address when it
    // opens that connection and then keeps the connection.
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", bus.address.toUtf8());
    qunsetenv("ROZI_DEV_NETWORK");
    qunsetenv("ROZI_CLOUD_DEV_ORIGIN");
    // The process keeps the first system bus it opened (CTest runs each case on its own).
    if (!QDBusConnection::systemBus().isConnected()) GTEST_SKIP() << "another system bus was opened earlier in this process";
    // The fake service gets a connection of its own, so the handler's calls cross the bus between
    // two peers as they would with the real daemon.
    QDBusConnection services = QDBusConnection::connectToBus(bus.address, QStringLiteral("fake-network-manager"));
    ASSERT_TRUE(services.isConnected());
    FakePowerObject manager;
    ASSERT_TRUE(services.registerService(QStringLiteral("org.freedesktop.NetworkManager")));
    ASSERT_TRUE(services.registerVirtualObject(QStringLiteral("/org/freedesktop/NetworkManager"), &manager));
    embedding_device::registerHandlers();
    struct Case {
        const char *name;
        QVariant metered;  // invalid: NetworkManager does not answer
        std::optional<bool> want;
    };
    // Values 1 and 3 mean metered and give false, 2 and 4 give true. The signed 2 carries the same
    // number as "no" but the wrong D-Bus type, so it must not be read as an answer.
    const Case cases[] = {
        {"unknown", QVariant(0u), std::nullopt},
        {"yes", QVariant(1u), false},
        {"no", QVariant(2u), true},
        {"guessed yes", QVariant(3u), false},
        {"guessed no", QVariant(4u), true},
        {"a later value", QVariant(9u), std::nullopt},
        {"a signed number", QVariant(qint32(2)), std::nullopt},
        {"an error", QVariant(QStringLiteral("error")), std::nullopt},
        {"no answer", QVariant(), std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        manager.answers.clear();
        // An invalid value is left out of the map, which makes the fake stay silent instead of
        // replying.
        if (c.metered.isValid()) manager.answers.insert(QStringLiteral("Metered"), c.metered);
        QElapsedTimer clock;
        clock.start();
        QCoro::Task<QVariant> asking = MethodChannel(QStringLiteral("com.rozi.embedding_device")).invokeMethod(QStringLiteral("snapshot"));
        const QVariantMap device = runTask(std::move(asking)).toMap();
        // For the silent case this proves that the handler has a time limit of its own, far below
        // the usual D-Bus reply timeout of about 25 seconds.
        EXPECT_LT(clock.elapsed(), 2000);
        EXPECT_EQ(device.contains("unmetered") ? std::optional<bool>(device.value("unmetered").toBool()) : std::nullopt, c.want);
    }
    // The fake object lives on this function's stack, so the bus must let go of it before the
    // function returns.
    services.unregisterObject(QStringLiteral("/org/freedesktop/NetworkManager"));
    QDBusConnection::disconnectFromBus(QStringLiteral("fake-network-manager"));
    ChannelRegistry::instance().clear();
}

// Power daemons that hang, answer errors or answer with the wrong types: the App's event loop goes
// on meanwhile, and only what was read as the right type reaches the power map.
TEST(EmbeddingPowerChannel, AMisbehavingPowerServiceNeitherBlocksTheAppNorHidesWhatTheOthersReported) {
    rozi::test::PrivateSessionBus bus;
    ASSERT_TRUE(bus.start()) << "dbus-daemon did not start";
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", bus.address.toUtf8());
    // The process keeps the first system bus it opened (CTest runs each case on its own).
    if (!QDBusConnection::systemBus().isConnected()) GTEST_SKIP() << "another system bus was opened earlier in this process";
    QDBusConnection services = QDBusConnection::connectToBus(bus.address, QStringLiteral("fake-power-services"));
    ASSERT_TRUE(services.isConnected());
    FakePowerObject upower, profiles;
    ASSERT_TRUE(services.registerService(QStringLiteral("org.freedesktop.UPower")));
    ASSERT_TRUE(services.registerService(QStringLiteral("net.hadess.PowerProfiles")));
    // SubPath lets one object also answer for the paths below this one, so properties read from a
    // UPower device object reach the same answers.
    ASSERT_TRUE(services.registerVirtualObject(QStringLiteral("/org/freedesktop/UPower"), &upower, QDBusConnection::SubPath));
    ASSERT_TRUE(services.registerVirtualObject(QStringLiteral("/net/hadess/PowerProfiles"), &profiles));
    embedding_device::registerHandlers();

    struct Case {
        const char *name;
        QVariantMap upower, profiles;
        QVariantMap want;
    };
    // An empty answer map is a daemon that hangs. In the second case a signed 3 would mean a low
    // battery if it were accepted, so the absence of "lowBattery" shows that the type is checked
    // as well as the number.
    const Case cases[] = {
        {"UPower hangs", {}, {{"ActiveProfile", "power-saver"}}, {{"lowPower", true}, {"thermalAvailable", false}}},
        {"wrong types and errors",
         {{"OnBattery", "yes"}, {"WarningLevel", qint32(3)}},
         {{"ActiveProfile", "error"}},
         {{"thermalAvailable", false}}},
        {"everything answers",
         {{"OnBattery", true}, {"WarningLevel", 4u}},
         {{"ActiveProfile", "balanced"}},
         {{"externalPower", false}, {"lowBattery", true}, {"lowPower", false}, {"thermalAvailable", false}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        upower.answers = c.upower;
        profiles.answers = c.profiles;
        // The longest stretch the event loop went without running a 10 ms timer.
        QElapsedTimer clock, sinceTick;
        clock.start();
        sinceTick.start();
        qint64 longestGap = 0;
        QTimer ticks;
        // restart() returns the time since the previous tick and begins the next stretch in one
        // step, so no time is lost between measurements.
        QObject::connect(&ticks, &QTimer::timeout, [&] { longestGap = std::max(longestGap, sinceTick.restart()); });
        ticks.start(10);
        QCoro::Task<QVariant> asking = MethodChannel(QStringLiteral("com.rozi.embedding_power")).invokeMethod(QStringLiteral("snapshot"));
        const QVariantMap power = runTask(std::move(asking)).toMap();
        ticks.stop();
        // A stall that lasted until the snapshot finished has no tick after it, so the last
        // stretch is added by hand.
        longestGap = std::max(longestGap, sinceTick.elapsed());
        EXPECT_LT(longestGap, 200) << "the snapshot held the event loop while the bus did not answer";
        EXPECT_LT(clock.elapsed(), 2000);
        EXPECT_EQ(power, c.want);
    }
    services.unregisterObject(QStringLiteral("/org/freedesktop/UPower"));
    services.unregisterObject(QStringLiteral("/net/hadess/PowerProfiles"));
    QDBusConnection::disconnectFromBus(QStringLiteral("fake-power-services"));
    ChannelRegistry::instance().clear();
}

// Follows one owner through the whole life of the role: attach, load, embed, count, unload, load
// again and detach. A second owner is refused until the first has detached.
TEST_F(EmbeddingRoleFixture, TheDriverLoadsEmbedsCountsAndUnloadsOneOwnersModel) {
    // Only the addresses matter: they are the tokens by which the role knows its owner, so
    // detaching has to use the same one as attaching.
    int owner = 0, other = 0;
    auto helper = LlamaEngine::attachEmbeddingRole(&owner, {});
    EXPECT_THROW(LlamaEngine::attachEmbeddingRole(&other, {}), LocalAiStateError);
    // The string has the length of a SHA-256 in hex but is not the digest of the model file; the
    // load below receives only the tag made from it.
    const EmbeddingProfile profile(QString(64, 'a'));
    runTask(helper->loadEmbeddingModel(model_, [] { return true; }, 768, profile.tag()));
    ASSERT_TRUE(helper->isEmbeddingModelLoaded());
    EXPECT_FALSE(helper->isModelLoaded()) << "the generation role is untouched";

    const std::vector<float> vector = runTask(helper->embed("task: search result | query: budget", {}));
    ASSERT_EQ(vector.size(), 768u);
    for (float v : vector) ASSERT_TRUE(std::isfinite(v));
    // The accented letter takes two bytes in UTF-8, so the five characters are six byte tokens,
    // and the start and end tokens make eight.
    EXPECT_EQ(runTask(helper->countEmbeddingTokens(QString::fromUtf8("h\xc3\xa9llo"), {})), 6 + 2);
    // A try block is used because the error code matters as well as the type. FAIL() returns from
    // the test and throws nothing, so the handler can't swallow it.
    try {
        runTask(helper->embed("x", [] { return false; }));
        FAIL() << "an input no longer wanted was embedded";
    } catch (const LLMException &e) {
        EXPECT_EQ(e.code(), QStringLiteral("local_generation_cancelled"));
    }

    // Unloading drops the model but not the role: the same owner can load again below without
    // attaching a second time.
    runTask(helper->unloadEmbedding());
    EXPECT_FALSE(helper->isEmbeddingModelLoaded());
    try {
        runTask(helper->embed("x", {}));
        FAIL() << "embedded without a model";
    } catch (const LLMException &e) {
        EXPECT_EQ(e.code(), QStringLiteral("local_helper_recovering"));
    }
    runTask(helper->loadEmbeddingModel(model_, {}, 768, profile.tag()));  // a second load after an unload
    EXPECT_TRUE(helper->isEmbeddingModelLoaded());
    // The local pointer keeps the helper object alive after the role has let it go, so its state
    // can still be asked.
    runTask(LlamaEngine::detachEmbeddingRole(&owner));
    EXPECT_TRUE(helper->isDisposed()) << "no generation engine needed the helper";
    LlamaEngine::attachEmbeddingRole(&other, {});  // the role is free again
    runTask(LlamaEngine::detachEmbeddingRole(&other));
}

// Both roles share one helper. Disposing the engine must free the chat model's memory but leave
// the process running for the embeddings, and the helper ends only when the embedding role
// detaches as well.
TEST_F(EmbeddingRoleFixture, AGenerationEngineDisposedBesideTheEmbeddingRoleKeepsOneHelperWithoutItsModel) {
    const QString chat = QString::fromStdString(rozi::test_models::ensure_test_model(rozi::test_models::kTinyChat));
    auto engine = LlamaEngine::create();
    runTask(engine->loadModel(chat, int64_t(1) << 40, QFileInfo(chat).size(), "tiny-chat", 0));
    int owner = 0;
    // The role joins the helper the engine already started: the chat model, loaded through the
    // engine, shows as loaded on this object too.
    auto helper = LlamaEngine::attachEmbeddingRole(&owner, {});
    const EmbeddingProfile profile(QString(64, 'a'));
    runTask(helper->loadEmbeddingModel(model_, {}, 768, profile.tag()));
    ASSERT_TRUE(helper->isModelLoaded());

    runTask(engine->dispose());
    EXPECT_FALSE(helper->isDisposed()) << "the embedding role still needs the helper";
    EXPECT_FALSE(helper->isModelLoaded()) << "a disposed engine's model stays loaded beside the embedding model";
    EXPECT_TRUE(helper->isEmbeddingModelLoaded());
    EXPECT_EQ(LlamaEngine::desktopRuntime(), helper) << "the next engine would start a second helper process";
    // An actual embedding proves that the process still works, which the state flags alone would
    // not.
    EXPECT_EQ(runTask(helper->embed("budget", {})).size(), 768u);

    runTask(LlamaEngine::detachEmbeddingRole(&owner));
    EXPECT_TRUE(helper->isDisposed()) << "no owner is left";
}

TEST_F(EmbeddingRoleFixture, TheServiceFitsAndEmbedsChunksThroughTheHelper) {
    QTemporaryDir dir;
    QDir().mkpath(dir.filePath("models"));
    const QString copy = dir.filePath("models/tiny-embed.gguf");
    // The copy has the file name at the end of the entry's URL, and the digest and size below are
    // taken from it, so the file already in the models directory meets the entry.
    ASSERT_TRUE(QFile::copy(model_, copy));
    QFile file(copy);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EmbeddingCatalogEntry entry;
    entry.url = "https://models.example/pinned/tiny-embed.gguf";
    entry.sha256 = QString::fromLatin1(QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex());
    entry.sizeBytes = file.size();
    PreferencesStore prefs(dir.filePath("prefs.json"));
    EmbeddingService service(rozi::test::embeddingEnvironment(entry), rozi::test::embeddingPlatform(&prefs, dir.filePath("models")));
    ASSERT_TRUE(runTask(service.downloadModelForDevice("u1")));
    // The lease is what the service's query and fitting calls run under. It has to be released
    // before the shutdown at the end.
    auto lease = runTask(service.acquire({}));
    ASSERT_TRUE(lease);
    ASSERT_TRUE(service.isPrepared());

    const auto query = runTask(service.embed(entry.profile().queryInput("budget"), 10s, true, {}, lease, {}));
    ASSERT_TRUE(query);
    EXPECT_EQ(query->size(), 768u);

    AttachmentVectorCandidate candidate{AttachmentChunk{}, AttachmentParentKind::session, "s1", "T", 0, entry.profile(), 0, {}};
    struct Case {
        int bytes;
        qsizetype pieces;
    };
    // One more letter makes 17 + 494 + 2 = 513 tokens, one over the limit, so the passage is split
    // in two. The letter is ASCII, so characters and byte tokens agree.
    for (const Case c : {Case{493, 1}, Case{494, 2}}) {  // "title: T | text: " (17) + text + start and end = 512 at 493
        SCOPED_TRACE(c.bytes);
        candidate.chunk.text = QString(c.bytes, 'a');
        const auto fit = runTask(service.fitDocument(candidate, lease));
        ASSERT_TRUE(fit.passages) << "failure " << int(fit.failure.value_or(DocumentEmbeddingFailure(-1)));
        EXPECT_EQ(fit.passages->size(), c.pieces);
    }
    candidate.chunk.text = "The budget for the next quarter.";
    const auto embedded = runTask(service.embedDocument(candidate));
    ASSERT_TRUE(embedded.vector);
    EXPECT_EQ(embedded.vector->modelTag(), entry.profile().tag());
    // A vector compared with itself gives 1 only if it is finite and not all zeros, so this checks
    // the content without knowing the random weights.
    EXPECT_NEAR(embedded.vector->cosine(*embedded.vector), 1.0, 1e-9);
    // 17 + 600 + 2 = 619 tokens is over the limit of 512. Embedding a document does not split it
    // as fitting does; it reports the failure instead of cutting the text silently.
    candidate.chunk.text = QString(600, 'a');
    EXPECT_EQ(runTask(service.embedDocument(candidate)).failure, DocumentEmbeddingFailure::inputTooLong);
    lease->release();
    runTask(service.shutdown());
    EXPECT_FALSE(LlamaEngine::desktopProbeIdentity()) << "the helper stopped with its last owner";
}

// The role has a single owner at a time, so a runtime destroyed while holding it would block its
// successor. The second prepare succeeds only if the destructor detached.
TEST_F(EmbeddingRoleFixture, ARuntimeDroppedWithoutItsShutdownGivesTheRoleBack) {
    const EmbeddingProfile profile(QString(64, 'a'));
    {
        std::shared_ptr<EmbeddingRuntime> runtime = createEmbeddingRuntime();
        runTask(runtime->prepare({}, model_, profile));
        EXPECT_TRUE(runtime->isPrepared());
    }  // the service that owned it was removed, as a restart of the start-up does
    std::shared_ptr<EmbeddingRuntime> next = createEmbeddingRuntime();
    runTask(next->prepare({}, model_, profile));
    EXPECT_TRUE(next->isPrepared());
    runTask(next->shutdown());
    // An explicit shutdown is final: the same runtime object refuses to prepare again, and a new
    // one has to be created.
    EXPECT_THROW(runTask(next->prepare({}, model_, profile)), LocalAiStateError);
}

}  // namespace
