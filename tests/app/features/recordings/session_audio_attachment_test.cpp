#include "features/recordings/session_audio_attachment.h"

#include "runtime/clock.h"
#include "support/run_task.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using Length = SessionAudioAttachment::Length;

namespace {

struct Script {
    std::vector<std::optional<QString>> picks;
    std::optional<Length> length;
    std::vector<AttachLengthChoice> answers;
    std::optional<QString> stored = QStringLiteral("/store/a.m4a");
    int picked = 0, measured = 0, asked = 0, attached = 0;
    std::optional<Length> askedAbout;

    SessionAudioAttachment::Operations operations() {
        SessionAudioAttachment::Operations ops;
        ops.pick = [this]() -> QCoro::Task<std::optional<QString>> {
            const auto next = picked < int(picks.size()) ? picks[size_t(picked)] : std::nullopt;
            ++picked;
            co_return next;
        };
        ops.measure = [this](QString) -> QCoro::Task<std::optional<Length>> {
            ++measured;
            co_return length;
        };
        ops.ask = [this](Length l) -> QCoro::Task<AttachLengthChoice> {
            askedAbout = l;
            const auto a = asked < int(answers.size()) ? answers[size_t(asked)] : AttachLengthChoice::cancel;
            ++asked;
            co_return a;
        };
        ops.attach = [this](QString) -> QCoro::Task<std::optional<QString>> {
            ++attached;
            co_return stored;
        };
        return ops;
    }
};

TEST(SessionAudioAttachment, TheLengthIsAskedAboutOnlyWhenItDiffersMuch) {
    struct Case {
        const char *name;
        qint64 sessionMinutes;
        Length file;
        bool asks;
    };
    for (const Case &c : {Case{"60 min session, 63 min file", 60, 63min, false}, Case{"60 min session, 68 min file", 60, 68min, true},
                          Case{"10 min, 12 min", 10, 12min, false}, Case{"10 min, 12 min 1 s", 10, 12min + 1s, true},
                          Case{"no session length", 0, 300min, false}, Case{"length unknown in time", 60, 0ms, false}}) {
        SCOPED_TRACE(c.name);
        Script s;
        s.picks = {QStringLiteral("/in/Meeting.MP3")};
        s.length = c.file;
        s.answers = {AttachLengthChoice::attachAnyway};
        const auto result = rozi::test::runTask(SessionAudioAttachment::run(c.sessionMinutes, s.operations()));
        EXPECT_EQ(s.asked, c.asks ? 1 : 0);
        EXPECT_EQ(result.outcome, AttachAudioOutcome::attached);
        EXPECT_EQ(result.path, std::optional<QString>(QStringLiteral("/store/a.m4a")));
    }
}

TEST(SessionAudioAttachment, OutcomesOfTheFlow) {
    struct Case {
        const char *name;
        std::vector<std::optional<QString>> picks;
        std::optional<Length> length;
        std::vector<AttachLengthChoice> answers;
        std::optional<QString> stored;
        AttachAudioOutcome outcome;
        int measured;
        int attached;
    };
    const QString mp3 = QStringLiteral("/in/a.mp3");
    const std::vector<Case> cases{
        {"picker cancelled", {std::nullopt}, 60min, {}, QStringLiteral("/s"), AttachAudioOutcome::cancelled, 0, 0},
        {"text file", {QStringLiteral("/in/notes.txt")}, 60min, {}, QStringLiteral("/s"), AttachAudioOutcome::unsupportedFile, 0, 0},
        {"not playable", {mp3}, std::nullopt, {}, QStringLiteral("/s"), AttachAudioOutcome::unsupportedFile, 1, 0},
        {"store refuses", {mp3}, 60min, {}, std::nullopt, AttachAudioOutcome::failed, 1, 1},
        {"another file, then picker cancelled", {mp3, std::nullopt}, 90min, {AttachLengthChoice::chooseAnother}, QStringLiteral("/s"),
         AttachAudioOutcome::cancelled, 1, 0},
        {"cancel at the question", {mp3}, 90min, {AttachLengthChoice::cancel}, QStringLiteral("/s"), AttachAudioOutcome::cancelled, 1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Script s;
        s.picks = c.picks;
        s.length = c.length;
        s.answers = c.answers;
        s.stored = c.stored;
        const auto result = rozi::test::runTask(SessionAudioAttachment::run(60, s.operations()));
        EXPECT_EQ(result.outcome, c.outcome);
        EXPECT_EQ(s.measured, c.measured);
        EXPECT_EQ(s.attached, c.attached);
        if (c.outcome != AttachAudioOutcome::attached) {
            EXPECT_FALSE(result.path);
        }
    }
}

TEST(SessionAudioAttachment, HelpersRoundMinutesAndCopyUnderTheStoredName) {
    EXPECT_EQ(SessionAudioAttachment::wholeMinutes(29s), 1);
    EXPECT_EQ(SessionAudioAttachment::wholeMinutes(90s), 2);
    EXPECT_EQ(SessionAudioAttachment::wholeMinutes(149s), 2);
    EXPECT_EQ(SessionAudioAttachment::wholeMinutes(0s), 1);

    ScopedVirtualClock clock;
    QTemporaryDir dir;
    const QString source = dir.filePath("Talk.M4A");
    {
        QFile f(source);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("audio");
    }
    const QString stored = SessionAudioAttachment::copyIntoStorage(source, dir.filePath("Documents/Audio"));
    EXPECT_TRUE(QFileInfo(stored).fileName().startsWith(QStringLiteral("rozi_attached_")));
    EXPECT_TRUE(stored.endsWith(QStringLiteral(".m4a")));
    EXPECT_TRUE(SessionAudioAttachment::sessionStillHasAudioFile(stored));
    EXPECT_FALSE(SessionAudioAttachment::sessionStillHasAudioFile(QString()));
    EXPECT_FALSE(SessionAudioAttachment::sessionStillHasAudioFile(std::nullopt));
    EXPECT_FALSE(SessionAudioAttachment::sessionStillHasAudioFile(dir.filePath("gone.wav")));
}

TEST(PlayableAudioLength, AWavHasItsLengthAndTextPosingAsAudioHasNone) {
    QTemporaryDir dir;
    const QString wav = dir.filePath("two-seconds.wav");
    {
        QFile f(wav);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        QByteArray h("RIFF\0\0\0\0WAVEfmt \x10\0\0\0\x01\0\x01\0\x80\x3e\0\0\0\x7d\0\0\x02\0\x10\0data\0\0\0\0", 44);
        const quint32 data = 64'000;
        qToLittleEndian<quint32>(data + 36, h.data() + 4);
        qToLittleEndian<quint32>(data, h.data() + 40);
        f.write(h + QByteArray(int(data), '\x01'));
    }
    const auto length = rozi::test::runTask(playableAudioLength(wav));
    ASSERT_TRUE(length);
    EXPECT_NEAR(double(length->count()), 2000.0, 20.0);
    const QString fake = dir.filePath("notes.mp3");
    {
        QFile f(fake);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("these are meeting notes, not audio\n");
    }
    EXPECT_EQ(rozi::test::runTask(playableAudioLength(fake)), std::nullopt);
}

}  // namespace
