// The host bridge: the App's MethodChannel "zuveziroz" reaches libzuveziroz and its answers come
// back as results, PlatformException or MissingPluginException.
#include "zuveziroz_bridge.h"

#include "support/run_task.h"
#include "runtime/method_channel.h"

#include <gtest/gtest.h>

#include <QVariantMap>

namespace {

using rozi::test::runTask;

class ZuvezirozBridgeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        qputenv("ROZI_ZUVEZIROZ_BACKEND", "synthetic");
        ZuvezirozBridge::install(QStringLiteral(ZUVEZIROZ_LIBRARY));
    }
    static void TearDownTestSuite() { ZuvezirozBridge::instance().unload(); }
    MethodChannel channel{QStringLiteral("zuveziroz")};
};

TEST_F(ZuvezirozBridgeTest, TypedResultsCrossTheBridge) {
    const QVariant format = runTask(channel.invokeMethod(QStringLiteral("getMixedAudioFormat")));
    const QVariantMap m = format.toMap();
    EXPECT_EQ(m.value("sampleRate").typeId(), QMetaType::Double);
    EXPECT_EQ(m.value("sampleRate").toDouble(), 16000.0);
    EXPECT_EQ(m.value("channels").typeId(), QMetaType::Int);
    EXPECT_EQ(m.value("channels").toInt(), 1);
    EXPECT_EQ(m.value("bitsPerSample").toInt(), 16);
    EXPECT_EQ(runTask(channel.invokeMethod(QStringLiteral("initialize"))), QVariant(true));
    const QVariant tail = runTask(channel.invokeMethod(QStringLiteral("stopCapture")));
    EXPECT_EQ(tail.typeId(), QMetaType::QByteArray);
}

TEST_F(ZuvezirozBridgeTest, ErrorsAndUnknownMethods) {
    try {
        runTask(channel.invokeMethod(QStringLiteral("setInputDevice"), QStringLiteral("5")));
        ADD_FAILURE() << "no exception";
    } catch (const PlatformException &e) {
        EXPECT_EQ(e.code(), QStringLiteral("INVALID_ARGUMENTS"));
        EXPECT_EQ(e.message(), QStringLiteral("Missing deviceId"));
        EXPECT_FALSE(e.details().isValid());
    }
    EXPECT_THROW(runTask(channel.invokeMethod(QStringLiteral("noSuchMethod"))), MissingPluginException);
}

TEST_F(ZuvezirozBridgeTest, PluginEventsReachTheAppsHandlerOnTheChannel) {
    QStringList methods;
    qsizetype audioBytes = 0;
    channel.setMethodCallHandler([&](QString method, QVariant argument) -> QCoro::Task<QVariant> {
        methods << method;
        if (method == QLatin1String("onMixedAudioData")) audioBytes += argument.toByteArray().size();
        co_return QVariant();
    });
    for (const char *line : {"device 100 0 2 bltn Built-in Output", "device 5 1 0 bltn Built-in Microphone",
                             "sine 100 440 48000 2 0.3", "sine 5 1000 48000 1 0.2", "default-output 100",
                             "default-input 5"}) {
        ASSERT_TRUE(ZuvezirozBridge::instance().scriptSynthetic(QString::fromUtf8(line))) << line;
    }
    const QVariantMap start{{"requireSystemAudio", true}, {"newSession", true}};
    runTask(channel.invokeMethod(QStringLiteral("startCapture"), start));
    rozi::test::spinUntil([&] { return audioBytes >= 3200; });
    runTask(channel.invokeMethod(QStringLiteral("stopCapture")));
    channel.setMethodCallHandler(nullptr);
    EXPECT_TRUE(methods.contains(QStringLiteral("onMixedAudioData")));
    EXPECT_EQ(audioBytes % 2, 0) << "16-bit samples arrive whole";
}

TEST_F(ZuvezirozBridgeTest, TokenlessLogTakeIsNull) {
    const QVariant r = runTask(channel.invokeMethod(QStringLiteral("takeSourceActivityLog"), QVariantMap{{"token", 3}}));
    EXPECT_TRUE(r.isNull());
}

TEST(ZuvezirozBridgeCodec, RoundTripsChannelValues) {
    const QVariantMap in{{"a", 1}, {"b", 2.5}, {"c", QVariantList{QVariant(), true, QStringLiteral("x")}},
                         {"d", QByteArray("\x01\x02", 2)}, {"e", qlonglong(1) << 40}};
    bool ok = false;
    const QVariant out = ZuvezirozBridge::decode(ZuvezirozBridge::encode(in), &ok);
    ASSERT_TRUE(ok);
    const QVariantMap m = out.toMap();
    EXPECT_EQ(m.value("a").toInt(), 1);
    EXPECT_EQ(m.value("b").toDouble(), 2.5);
    EXPECT_EQ(m.value("c").toList().size(), 3);
    EXPECT_EQ(m.value("d").toByteArray(), QByteArray("\x01\x02", 2));
    EXPECT_EQ(m.value("e").toLongLong(), qlonglong(1) << 40);
    ZuvezirozBridge::decode(QByteArray("\x07\x05", 2), &ok);
    EXPECT_FALSE(ok);
}

}  // namespace
