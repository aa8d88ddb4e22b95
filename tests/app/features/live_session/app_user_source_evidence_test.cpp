// The app user's evidence from the source activity log: arming and taking the plug-in's log under
// tokens that interleaved starts and stops may overtake, and one attempt that scores a token merge
// against a real aligned recording and hands out evidence only for the accepted transcript.
#include "features/live_session/app_user_source_evidence.h"

#include "features/history/session_speaker_map_store.h"
#include "runtime/async_event.h"
#include "support/log_capture.h"
#include "support/run_task.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <cstring>
#include <random>

namespace {

using Json = nlohmann::ordered_json;

// The recorder's log, scripted with the old member names; an unset call answers as a plug-in that
// does not log (no reset, nothing taken).
struct SourceLogTwin final : AppUserSourceEvidenceRecorder::Log {
    struct Script {
        std::function<QCoro::Task<QVariant>(QString token)> reset;
        std::function<QCoro::Task<QVariant>(QString token)> take;
        operator std::shared_ptr<AppUserSourceEvidenceRecorder::Log>() const { return std::make_shared<SourceLogTwin>(*this); }
    };
    explicit SourceLogTwin(Script script) : s(std::move(script)) {}
    QCoro::Task<QVariant> reset(QString token) override {
        if (!s.reset) co_return QVariant(false);
        QCoro::Task<QVariant> resetting = s.reset(std::move(token));
        co_return co_await std::move(resetting);
    }
    QCoro::Task<QVariant> take(QString token) override {
        if (!s.take) co_return QVariant();
        QCoro::Task<QVariant> taking = s.take(std::move(token));
        co_return co_await std::move(taking);
    }
    Script s;
};

// The plug-in's reset and take, answered when the test says so.
struct ScriptedPlugin {
    QStringList calls;
    std::map<QString, std::shared_ptr<AsyncEvent>> resetGates;  // a reset for this token waits
    bool resetAnswer = true;
    bool resetThrows = false;
    QVariant takeAnswer = QByteArray("KSAL-bytes");

    SourceLogTwin::Script calls_() {
        SourceLogTwin::Script c;
        c.reset = [this](QString token) -> QCoro::Task<QVariant> {
            calls << QStringLiteral("reset ") + token;
            if (auto gate = resetGates[token]) co_await *gate;
            if (resetThrows) throw std::runtime_error("plug-in gone");
            co_return QVariant(resetAnswer);
        };
        c.take = [this](QString token) -> QCoro::Task<QVariant> {
            calls << QStringLiteral("take ") + token;
            co_return takeAnswer;
        };
        return c;
    }
};

TEST(AppUserSourceEvidenceRecorder, ArmsAndTakesOnlyUnderTheArmedToken) {
    ScriptedPlugin plugin;
    AppUserSourceEvidenceRecorder recorder(true, plugin.calls_());
    EXPECT_TRUE(rozi::test::runTask(recorder.arm(QStringLiteral("t1"))));
    EXPECT_EQ(recorder.armedToken(), QStringLiteral("t1"));
    EXPECT_FALSE(rozi::test::runTask(recorder.take(QStringLiteral("other"))));
    EXPECT_FALSE(rozi::test::runTask(recorder.take(std::nullopt)));
    EXPECT_EQ(rozi::test::runTask(recorder.take(QStringLiteral("t1"))), QByteArray("KSAL-bytes"));
    EXPECT_FALSE(recorder.armedToken());
    EXPECT_FALSE(rozi::test::runTask(recorder.take(QStringLiteral("t1"))));  // taken once
    EXPECT_EQ(plugin.calls, (QStringList{"reset t1", "take t1"}));

    // A disabled recorder asks nothing.
    ScriptedPlugin idle;
    AppUserSourceEvidenceRecorder off(false, idle.calls_());
    EXPECT_FALSE(rozi::test::runTask(off.arm(QStringLiteral("t"))));
    EXPECT_FALSE(rozi::test::runTask(off.take(QStringLiteral("t"))));
    EXPECT_TRUE(idle.calls.isEmpty());
}

TEST(AppUserSourceEvidenceRecorder, IsRefusedWithoutItsLog) {
    EXPECT_THROW(AppUserSourceEvidenceRecorder(true, nullptr), std::invalid_argument);
}

TEST(AppUserSourceEvidenceRecorder, ASecondArmWhileTheFirstResetIsInFlightLeavesOnlyTheNewerTokenArmed) {
    ScriptedPlugin plugin;
    auto gate = std::make_shared<AsyncEvent>();
    plugin.resetGates[QStringLiteral("old")] = gate;
    AppUserSourceEvidenceRecorder recorder(true, plugin.calls_());
    auto first = rozi::test::startTask(recorder.arm(QStringLiteral("old")));
    EXPECT_TRUE(rozi::test::runTask(recorder.arm(QStringLiteral("new"))));
    gate->set();
    ASSERT_TRUE(rozi::test::spinUntil([&] { return first->done(); }));
    EXPECT_FALSE(first->result());
    EXPECT_EQ(recorder.armedToken(), QStringLiteral("new"));
    // The older arm dropped what the plug-in logged under its token.
    EXPECT_TRUE(plugin.calls.contains(QStringLiteral("take old")));
}

TEST(AppUserSourceEvidenceRecorder, PlugInFailuresLeaveNoLogAndAreOnlyWarned) {
    ScriptedPlugin plugin;
    plugin.resetThrows = true;
    AppUserSourceEvidenceRecorder recorder(true, plugin.calls_());
    rozi::test::ScopedLogCapture logs;
    EXPECT_FALSE(rozi::test::runTask(recorder.arm(QStringLiteral("t"))));
    EXPECT_FALSE(recorder.armedToken());
    EXPECT_TRUE(logs->contains(QStringLiteral("[SourceEvidence] arm unavailable (std::runtime_error)")));
    EXPECT_EQ(plugin.calls, (QStringList{"reset t", "take t"}));
    // A reset the plug-in refuses arms nothing either.
    plugin.resetThrows = false;
    plugin.resetAnswer = false;
    EXPECT_FALSE(rozi::test::runTask(recorder.arm(QStringLiteral("u"))));
    EXPECT_FALSE(recorder.armedToken());
}

// ---- the attempt over a real recording

QByteArray header() {
    QByteArray h(32, '\0');
    std::memcpy(h.data(), "KSAL", 4);
    qToLittleEndian<quint16>(1, h.data() + 4);
    qToLittleEndian<quint16>(11, h.data() + 6);
    qToLittleEndian<quint32>(16000, h.data() + 8);
    qToLittleEndian<quint16>(160, h.data() + 12);
    qToLittleEndian<quint16>(32, h.data() + 14);
    const double reference = 0.0025;
    std::memcpy(h.data() + 16, &reference, 8);
    qToLittleEndian<quint16>(8, h.data() + 24);
    qToLittleEndian<quint16>(128, h.data() + 26);
    return h;
}

// 5 s of noise: the microphone alone over 0–2 s, system audio over 2–5 s; the WAV and its log.
std::pair<QString, QByteArray> recording(const QString &dir) {
    std::mt19937 rng(11);
    QByteArray pcm(500 * 320, '\0');
    for (char &c : pcm) c = char(rng());
    QByteArray log = header();
    for (int b = 0; b < 500; ++b) {
        char rec[11];
        rec[0] = char(b < 200 ? 200 : 0);
        rec[1] = char(b < 200 ? 0 : 200);
        rec[2] = 0x0F;
        qToLittleEndian<quint64>(sourceActivityFingerprint(pcm.constData() + b * 320, 320), rec + 3);
        log.append(rec, 11);
    }
    QByteArray h(44, '\0');
    std::memcpy(h.data(), "RIFF", 4);
    qToLittleEndian<quint32>(quint32(36 + pcm.size()), h.data() + 4);
    std::memcpy(h.data() + 8, "WAVEfmt ", 8);
    qToLittleEndian<quint32>(16, h.data() + 16);
    qToLittleEndian<quint16>(1, h.data() + 20);
    qToLittleEndian<quint16>(1, h.data() + 22);
    qToLittleEndian<quint32>(16000, h.data() + 24);
    qToLittleEndian<quint32>(32000, h.data() + 28);
    qToLittleEndian<quint16>(2, h.data() + 32);
    qToLittleEndian<quint16>(16, h.data() + 34);
    std::memcpy(h.data() + 36, "data", 4);
    qToLittleEndian<quint32>(quint32(pcm.size()), h.data() + 40);
    const QString path = dir + QStringLiteral("/session.wav");
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(h + pcm);
    return {path, log};
}

TEST(AppUserSourceEvidenceAttempt, NamesTheMicrophoneSpeakerForTheAcceptedTranscriptOnly) {
    QTemporaryDir dir;
    const auto [wav, log] = recording(dir.path());
    EXPECT_FALSE(rozi::test::runTask(AppUserSourceEvidenceAttempt::fromLog(std::nullopt, log, QStringLiteral("7"), wav)));
    EXPECT_FALSE(rozi::test::runTask(AppUserSourceEvidenceAttempt::fromLog(QStringLiteral("a1"), std::nullopt, QStringLiteral("7"), wav)));
    const auto attempt = rozi::test::runTask(AppUserSourceEvidenceAttempt::fromLog(QStringLiteral("a1"), log, QStringLiteral("7"), wav));
    ASSERT_TRUE(attempt);

    const TranscriptTurnList turns{{0, QStringLiteral("Speaker 1"), QStringLiteral("one two"), 0.0, 2.0, false},
                                   {1, QStringLiteral("Speaker 2"), QStringLiteral("three four five"), 2.0, 5.0, false}};
    const QString transcript = QStringLiteral("Speaker 1:\none two\n\nSpeaker 2:\nthree four five");
    const QString json = QString::fromStdString(transcriptTurnsToJson(turns).dump());
    const QList<speech::RawSpeakerSegment> raw{{0.0, 2.0, 4}, {2.0, 5.0, 9}};
    const QHash<qint64, qint64> remap{{4, 0}, {9, 1}};

    attempt->onTokenMergeDiarization(raw, remap, transcript, turns);
    const auto evidence = attempt->forAcceptedCandidate(true, transcript, json);
    ASSERT_TRUE(evidence);
    EXPECT_EQ(evidence->speakerIds, (std::set<qint64>{0}));
    EXPECT_EQ(evidence->sessionId, QStringLiteral("7"));
    EXPECT_EQ(evidence->attemptId, QStringLiteral("a1"));
    EXPECT_TRUE(AppUserSourceEvidenceAttempt::matches(*evidence, QStringLiteral("a1"), QStringLiteral("7"), transcript, json));
    // Any later change of the transcript or its turns, another attempt or session voids it.
    EXPECT_FALSE(AppUserSourceEvidenceAttempt::matches(*evidence, QStringLiteral("a1"), QStringLiteral("7"), transcript + QStringLiteral("!"), json));
    EXPECT_FALSE(AppUserSourceEvidenceAttempt::matches(*evidence, QStringLiteral("a2"), QStringLiteral("7"), transcript, json));
    EXPECT_FALSE(AppUserSourceEvidenceAttempt::matches(*evidence, QStringLiteral("a1"), QStringLiteral("8"), transcript, json));
    // Taken once; a refused candidate or a different one gets nothing.
    EXPECT_FALSE(attempt->forAcceptedCandidate(true, transcript, json));
    attempt->onTokenMergeDiarization(raw, remap, transcript, turns);
    EXPECT_FALSE(attempt->forAcceptedCandidate(false, transcript, json));
    attempt->onTokenMergeDiarization(raw, remap, transcript, turns);
    EXPECT_FALSE(attempt->forAcceptedCandidate(true, QStringLiteral("other text"), json));
    // A bad separation segment leaves no evidence.
    attempt->onTokenMergeDiarization({{-1.0, 2.0, 4}, {2.0, 5.0, 9}}, remap, transcript, turns);
    EXPECT_FALSE(attempt->forAcceptedCandidate(true, transcript, json));
}

TEST(AppUserSourceEvidenceAttempt, ALogThatDoesNotFitTheRecordingGivesNoAttempt) {
    QTemporaryDir dir;
    const auto [wav, log] = recording(dir.path());
    rozi::test::ScopedLogCapture logs;
    EXPECT_FALSE(rozi::test::runTask(AppUserSourceEvidenceAttempt::fromLog(QStringLiteral("a1"), log.left(100), QStringLiteral("7"), wav)));
    // A log of another recording aligns nothing: unavailable.
    QByteArray other = log;
    for (int i = 32 + 3; i < other.size(); i += 11) other[i] = char(other[i] ^ 0x5A);
    EXPECT_FALSE(rozi::test::runTask(AppUserSourceEvidenceAttempt::fromLog(QStringLiteral("a1"), other, QStringLiteral("7"), wav)));
    EXPECT_TRUE(logs->contains(QStringLiteral("[SourceEvidence] anchors=0 matched=0 unknown=500 available=false")));
}

}  // namespace
