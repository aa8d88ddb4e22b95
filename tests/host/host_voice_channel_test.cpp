// The host's read-aloud voice on espeak-ng in its WAV mode: one file per request in each of the
// four languages, "playbackStarted" for the request, "stop" ending a pending "speak", and the
// refusals of bad requests. Skips where espeak-ng has no voice data.
#include "host_voice_channel.h"

#include "runtime/channel_registry.h"
#include "runtime/method_channel.h"
#include "support/run_task.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

namespace {

const QString kChannel = QString::fromLatin1(HostVoiceChannel::kChannel);

class HostVoice : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(directory.isValid());
        // Set before the channel is created, so the WAV directory is in place whenever the channel
        // reads the variable.
        qputenv("ROZI_VOICE_WAV_DIR", directory.path().toUtf8());
        voice = std::make_unique<HostVoiceChannel>();
        voice->registerHandler();
        // Stands in the App's place and collects the request ids from "playbackStarted". The
        // answer comes from an inner lambda without captures, so the returned task holds no
        // reference to a closure.
        MethodChannel(kChannel).setMethodCallHandler([this](QString method, QVariant argument) -> QCoro::Task<QVariant> {
            if (method == QLatin1String("playbackStarted")) started.push_back(argument.toMap().value("requestId").toInt());
            return [](QVariant v) -> QCoro::Task<QVariant> { co_return v; }(QVariant());
        });
        const QVariant available = rozi::test::runTask(MethodChannel(kChannel).invokeMethod(QStringLiteral("isAvailable")));
        // Skipping in SetUp leaves out the test body, but TearDown still runs and removes the
        // handlers and the variable.
        if (!available.toBool()) GTEST_SKIP() << "espeak-ng has no voice data here";
    }
    void TearDown() override {
        // Handlers go first and the voice after them, so no call can be routed to a destroyed
        // object. One test has already reset the voice by then; resetting an empty pointer does
        // nothing.
        MethodChannel(kChannel).setMethodCallHandler({});
        ChannelRegistry::instance().clear();
        voice.reset();
        qunsetenv("ROZI_VOICE_WAV_DIR");
    }
    static QVariantMap request(const QString &text, int id, const QString &language) {
        return {{"text", text}, {"requestId", id}, {"language", language}, {"voice", "any"}};
    }

    QTemporaryDir directory;
    std::unique_ptr<HostVoiceChannel> voice;
    std::vector<int> started;
};

TEST_F(HostVoice, WritesOneNonEmptyWavPerRequestInEachLanguage) {
    struct Case {
        const char *language;
        const char *text;
    } cases[] = {
        {"en", "Here is your summary."},
        {"hi", "यह आपका सारांश है।"},
        {"fr", "Voici votre résumé."},
        {"es", "Aquí está su resumen."},
    };
    int id = 40;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.language);
        // The id is raised before use, so the four files are 41.wav to 44.wav.
        ++id;
        rozi::test::runTask(MethodChannel(kChannel).invokeMethod(
            QStringLiteral("speak"), request(QString::fromUtf8(c.text), id, QString::fromLatin1(c.language))));
        QFile file(directory.filePath(QString::number(id) + QStringLiteral(".wav")));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        // 44 bytes of header plus 22050 / 5 = 4410 samples of 2 bytes, so more than 8864 bytes. A
        // file with just a header fails here.
        ASSERT_GT(bytes.size(), 44 + 22050 / 5 * 2);  // more than 0.2 s of 16-bit samples
        EXPECT_EQ(bytes.left(4), QByteArray("RIFF"));
        EXPECT_EQ(qFromLittleEndian<quint16>(bytes.constData() + 22), 1);      // mono
        EXPECT_EQ(qFromLittleEndian<quint32>(bytes.constData() + 24), 22050u);  // Hz
        // The header fields are little-endian: channel count at byte 22, sample rate at 24, data
        // length at 40. The length must match what follows the header, which shows that it was
        // filled in after the samples were known.
        EXPECT_EQ(qFromLittleEndian<quint32>(bytes.constData() + 40), quint32(bytes.size() - 44));
        // The notice travels separately from the answer to "speak", so it may arrive later and is
        // waited for.
        ASSERT_TRUE(rozi::test::spinUntil([&] { return !started.empty() && started.back() == id; }));
    }
}

TEST_F(HostVoice, StopEndsThePendingSpeakWithoutAFile) {
    QString text;
    // Long enough that the speak is still pending when "stop" arrives.
    for (int i = 0; i < 200; ++i) text += QStringLiteral("This sentence keeps the voice busy for a while. ");
    auto speaking = rozi::test::startTask(MethodChannel(kChannel).invokeMethod(QStringLiteral("speak"), request(text, 7, "en")));
    rozi::test::runTask(MethodChannel(kChannel).invokeMethod(QStringLiteral("stop"), QVariantMap{{"sessionActive", false}}));
    ASSERT_TRUE(rozi::test::spinUntil([&] { return speaking->done(); }));
    // A stopped speak ends like a normal one, without an error, so the caller need not treat an
    // interruption as a failure.
    EXPECT_NO_THROW(speaking->result());
    // Leaves time for a late write, which would otherwise go unnoticed by the check below.
    rozi::test::processEventsFor(std::chrono::milliseconds(50));
    EXPECT_FALSE(QFile::exists(directory.filePath(QStringLiteral("7.wav"))));

    // A newer speak also ends an older one; only the newer is written.
    auto older = rozi::test::startTask(MethodChannel(kChannel).invokeMethod(QStringLiteral("speak"), request(text, 8, "en")));
    // No "stop" is sent here; the arrival of request 9 alone must end request 8.
    rozi::test::runTask(MethodChannel(kChannel).invokeMethod(QStringLiteral("speak"), request(QStringLiteral("Short."), 9, "en")));
    ASSERT_TRUE(rozi::test::spinUntil([&] { return older->done(); }));
    EXPECT_NO_THROW(older->result());
    EXPECT_FALSE(QFile::exists(directory.filePath(QStringLiteral("8.wav"))));
    EXPECT_TRUE(QFile::exists(directory.filePath(QStringLiteral("9.wav"))));
}

// Closing the voice while it synthesises a long text ends the pending speak; nothing is written.
TEST_F(HostVoice, ClosingWhileSynthesisingEndsThePendingSpeak) {
    QString text;
    for (int i = 0; i < 4000; ++i) text += QStringLiteral("This sentence keeps the voice busy for a long while. ");
    auto speaking = rozi::test::startTask(MethodChannel(kChannel).invokeMethod(QStringLiteral("speak"), request(text, 11, "en")));
    // Closing before this point would test a speak that had not begun. The text is twenty times as
    // many sentences as in the stop test, so the work is still going on when the voice is
    // destroyed.
    ASSERT_TRUE(rozi::test::spinUntil([&] { return !started.empty(); }));  // the synthesis is under way
    voice.reset();
    ASSERT_TRUE(rozi::test::spinUntil([&] { return speaking->done(); }));
    // The pending caller gets an ordinary end even though the object that took its request is
    // gone.
    EXPECT_NO_THROW(speaking->result());
    EXPECT_FALSE(QFile::exists(directory.filePath(QStringLiteral("11.wav"))));
}

// Each refusal must come as a PlatformException with a code, and none may leave a file behind. A
// requestId given as the string "1" is refused too, although it could be converted: the type
// itself has to be a number.
TEST_F(HostVoice, BadRequestsAreRefusedWithACode) {
    struct Case {
        const char *name;
        QVariantMap argument;
        const char *code;
    } cases[] = {
        {"unknown_language", request(QStringLiteral("Olá."), 1, "pt"), "unsupported_language"},
        {"no_text", QVariantMap{{"requestId", 1}, {"language", "en"}}, "bad_arguments"},
        {"id_not_a_number", QVariantMap{{"text", "Hi."}, {"requestId", "1"}, {"language", "en"}}, "bad_arguments"},
        // The id names the WAV file: one that is a path never reaches the file system.
        {"id_a_path", QVariantMap{{"text", "Hi."}, {"requestId", "../escaped"}, {"language", "en"}}, "bad_arguments"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        try {
            rozi::test::runTask(MethodChannel(kChannel).invokeMethod(QStringLiteral("speak"), c.argument));
            // Not fatal, so the remaining cases still run.
            ADD_FAILURE() << "accepted";
        } catch (const PlatformException &error) {
            EXPECT_EQ(error.code(), QString::fromLatin1(c.code));
        }
    }
    rozi::test::processEventsFor(std::chrono::milliseconds(50));
    // Looks one level above the directory, where a path used as a file name would have ended up;
    // the next check covers the directory itself.
    EXPECT_FALSE(QFile::exists(directory.filePath(QStringLiteral("../escaped.wav"))));
    EXPECT_TRUE(QDir(directory.path()).isEmpty());
}

}  // namespace
