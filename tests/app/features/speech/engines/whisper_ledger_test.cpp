// Sample provenance, the timing ledger and its freeze: WAV bookkeeping, committing timed decodes,
// timing gaps, normalisation and the alignment of reformatted text.
#include "core/transcript/transcript_normalizer.h"
#include "core/whisper_timing/whisper_timing_ledger.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using Spans = WhisperSampleSpans;

// A ledger that has received `frames` frames, all appended to the summary buffer.
std::unique_ptr<WhisperTimingLedger> ledgerWith(qint64 frames) {
    // `receive` counts bytes, two to a frame, and returns the new span, which `append` then puts
    // in the buffer. The frames are ready for `take` at once. `true` switches the ledger on.
    auto l = std::make_unique<WhisperTimingLedger>(true);
    l->provenance().append(l->provenance().receive(frames * 2));
    return l;
}

// The text is kept as bytes because a token may end in the middle of a UTF-8 character.
WhisperTimedToken tok(const char *utf8, double start, double end) { return {QByteArray(utf8), start, end}; }

// Builds the result text by joining the segment texts, since `commit` takes the timings only if
// the two agree.
WhisperTimedResult result(std::initializer_list<WhisperTimedSegment> segments) {
    WhisperTimedResult r;
    for (const auto &s : segments) {
        r.text += s.text;
        r.segments.append(s);
    }
    return r;
}

TEST(AppWhisperProvenance, ReceiveAppendTakeAndRequeue) {
    WhisperSampleProvenance p;
    // Three bytes hold one whole frame, 3 / 2 = 1, so the span is one frame long.
    EXPECT_EQ(p.receive(3), (WhisperSampleSpan{0, 1}));  // an odd byte is not counted
    EXPECT_THROW(p.receive(-1), std::invalid_argument);

    WhisperSampleProvenance q;
    q.receive(2 * 300);
    q.append({0, 100});
    q.append({100, 50});
    // The second span starts at 100, exactly where the first ends, so the two merge into one of
    // 150 frames.
    EXPECT_EQ(q.buffered(), (Spans{{0, 150}}));
    q.append({150, 0});  // accounted, nothing buffered
    EXPECT_EQ(q.accountedFrames(), 150);
    EXPECT_FALSE(q.invalidReason());

    // take(120) over {0,100},{200,50}: two spans out, the rest stays at the front.
    WhisperSampleProvenance r;
    r.receive(2 * 250);
    r.append({0, 100});
    // Marks frames 100 to 200 as dealt with but not buffered, such as skipped audio. Without this
    // the append at 200 would leave a gap and invalidate the object.
    r._account({100, 100});
    r.append({200, 50});
    const auto taken = r.take(120);
    ASSERT_TRUE(taken);
    // 120 frames are the whole first span and 20 frames of the second. The remaining 30 start at
    // 220.
    EXPECT_EQ(*taken, (Spans{{0, 100}, {200, 20}}));
    EXPECT_EQ(r.buffered(), (Spans{{220, 30}}));
    // Asking for nothing gives no spans and opens no receipt, so the one issued above is still the
    // only one.
    EXPECT_FALSE(r.take(0));
    EXPECT_EQ(r.issued().size(), 1);

    // A requeue goes back in front unmerged and closes its receipt.
    r.prepend(*taken);
    // {200, 20} and {220, 30} touch but stay apart, unlike spans that are appended.
    EXPECT_EQ(r.buffered(), (Spans{{0, 100}, {200, 20}, {220, 30}}));
    EXPECT_TRUE(r.issued().isEmpty());
    EXPECT_FALSE(r.invalidReason());
}

// One misuse of the bookkeeping. `act` starts with 1000 received frames of which none is accounted
// for yet, and `reason` is the code it must leave behind.
struct ProvenanceFault {
    const char *name;
    std::function<void(WhisperSampleProvenance &)> act;
    const char *reason;
};

class AppWhisperProvenanceFaults : public ::testing::TestWithParam<ProvenanceFault> {};

TEST_P(AppWhisperProvenanceFaults, FirstReasonWinsAndStays) {
    WhisperSampleProvenance p;
    p.receive(2 * 1000);
    GetParam().act(p);
    ASSERT_TRUE(p.invalidReason());
    EXPECT_EQ(*p.invalidReason(), QString::fromLatin1(GetParam().reason));
    // The first reason is the one that explains the fault, so a later call may not replace it.
    p.invalidate(QStringLiteral("later"));
    EXPECT_EQ(*p.invalidReason(), QString::fromLatin1(GetParam().reason));
    // Even the exact received length does not bring an invalid object back into use.
    EXPECT_FALSE(p.resumeAt(p.receivedFrames()));
}

// Appends must start where the accounted audio ends, here 0, and stay within the received frames:
// {10, 5} leaves a gap, and {0, 1001} runs one frame past 1000.
const ProvenanceFault kProvenanceFaults[] = {
    {"append_skips_ahead", [](auto &p) { p.append({10, 5}); }, "unordered_or_unmapped_audio_append"},
    {"append_beyond_received", [](auto &p) { p.append({0, 1001}); }, "unordered_or_unmapped_audio_append"},
    {"double_acknowledge",
     [](auto &p) {
         p.append({0, 100});
         // `take` opens a receipt for these spans. The first acknowledgement closes it, so the
         // second finds none that matches.
         const auto s = *p.take(100);
         EXPECT_TRUE(p.acknowledge(s));
         EXPECT_FALSE(p.acknowledge(s));
     },
     "unknown_summary_receipt"},
    {"requeue_empty", [](auto &p) { p.prepend({}); }, "invalid_request_requeue"},
    {"requeue_overlapping",
     [](auto &p) {
         p.append({0, 100});
         const auto s = *p.take(60);
         // Only 60 frames were issued. Handing back 70 would put frames 60 to 70 in the buffer
         // twice, since they are still waiting there.
         p.prepend({{0, 70}});
         (void)s;
     },
     "invalid_request_requeue"},
    {"clear_drops_buffered",
     [](auto &p) {
         // Ten frames are buffered and not yet issued, so clearing would lose audio that was due
         // to be transcribed. Clearing an empty buffer is allowed.
         p.append({0, 10});
         p.clear();
     },
     "committed_buffer_discarded"},
    {"resume_at_other_length", [](auto &p) { EXPECT_FALSE(p.resumeAt(999)); }, "wav_append_coordinate_changed"},
};
INSTANTIATE_TEST_SUITE_P(App, AppWhisperProvenanceFaults, ::testing::ValuesIn(kProvenanceFaults),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(AppWhisperProvenance, ClearOfEmptyBufferKeepsItValid) {
    WhisperSampleProvenance p;
    p.clear();
    EXPECT_FALSE(p.invalidReason());
    // Resuming needs a length equal to the received frames, which is 0 for a fresh object.
    EXPECT_TRUE(p.resumeAt(0));
}

TEST(AppWhisperRequest, KeepsItsOwnCopyOfTheSpans) {
    Spans spans{{0, 10}};
    int completed = 0;
    WhisperRequest request({1, 2}, true, [&] { ++completed; }, 7, spans);
    // Changes the caller's list after the request was built, both by growing it and by editing an
    // element; neither may show in the request.
    spans.append({10, 5});
    spans[0].frameCount = 99;
    EXPECT_EQ(*request.sampleSpans(), (Spans{{0, 10}}));
    // Without the last argument the request has no spans at all, which is not the same as an empty
    // list.
    EXPECT_FALSE(WhisperRequest({}, false, {}, 0).sampleSpans());
}

TEST(AppWhisperLedger, CommitMapsTokensToWavFramesAndOffsets) {
    // Two requests: the first covers WAV frames 0..16000, the second skips silence and maps onto
    // 20000..28000 and 30000..38000.
    auto l = std::make_unique<WhisperTimingLedger>(true);
    // Received audio runs on without gaps: 16000 frames, 4000 skipped, 8000 kept, 2000 skipped,
    // 8000 kept. The kept parts therefore start at 0, 20000 and 30000, and the last one ends at
    // 38000.
    auto &p = l->provenance();
    p.append(p.receive(2 * 16000));
    const auto first = *p.take(16000);
    p._account(p.receive(2 * 4000));
    p.append(p.receive(2 * 8000));
    p._account(p.receive(2 * 2000));
    p.append(p.receive(2 * 8000));
    const auto second = *p.take(16000);
    EXPECT_EQ(second, (Spans{{20000, 8000}, {30000, 8000}}));

    // This request starts at WAV frame 0, so decode times and WAV times are the same. The tokens
    // come in pieces to show the joining into words.
    EXPECT_TRUE(l->commit(result({{" Hello world.", 0.0, 1.0, {tok(" Hel", 0.1, 0.3), tok("lo", 0.3, 0.5), tok(" world.", 0.5, 1.0)}}}),
                          first, 16000));
    ASSERT_EQ(l->segments().size(), 1);
    const auto &seg = l->segments()[0];
    EXPECT_EQ(seg.text, QStringLiteral("Hello world."));
    ASSERT_EQ(seg.tokens.size(), 2);  // " Hel" + "lo" join into one word
    EXPECT_EQ(seg.tokens[0].text, QStringLiteral(" Hello"));
    EXPECT_DOUBLE_EQ(seg.tokens[0].start, 0.1);
    EXPECT_DOUBLE_EQ(seg.tokens[0].end, 0.5);
    EXPECT_EQ(l->selectedText(), TranscriptFormatter::format(QStringLiteral(" Hello world.")));
    // Token offsets refer to the formatted text, not to the raw decode, so they must not run past
    // its end.
    for (const auto &o : l->tokenOffsets()) EXPECT_LE(o.end, l->selectedText().size());

    // A token ending exactly at the end of the audio maps to the end of the last span; one on the
    // boundary of two spans ends the earlier span and starts the later one.
    EXPECT_TRUE(l->commit(result({{" a b", 0.0, 1.0, {tok(" a", 0.2, 0.5), tok(" b", 0.5, 1.0)}}}), second, 16000));
    const auto &s2 = l->segments()[1];
    // 0.2 seconds is frame 3200 of the request, which lies in the first span: 20000 + 3200 =
    // 23200, or 1.45 seconds in the WAV.
    EXPECT_DOUBLE_EQ(s2.tokens[0].start, (20000 + 3200) / 16000.0);
    // 0.5 seconds is frame 8000, the border of the two spans. As an end it maps to 28000, as a
    // start to 30000, so neither word stretches over the skipped 2000 frames.
    EXPECT_DOUBLE_EQ(s2.tokens[0].end, 28000 / 16000.0);
    EXPECT_DOUBLE_EQ(s2.tokens[1].start, 30000 / 16000.0);
    EXPECT_DOUBLE_EQ(s2.tokens[1].end, 38000 / 16000.0);
    // The spans of both requests are kept in order; the skipped audio between them stays visible
    // as gaps.
    EXPECT_EQ(l->spans(), (Spans{{0, 16000}, {20000, 8000}, {30000, 8000}}));
    EXPECT_EQ(l->previousRequestEnd(), 38000);
    EXPECT_TRUE(l->acceptsTimedEvidence());
}

TEST(AppWhisperLedger, SplitCharacterJoinsTheNextTokenAndCjkStaysApart) {
    auto l = ledgerWith(32000);
    // The request has 32000 frames, or two seconds, which matches the segment's end at 2.0.
    const auto spans = *l->provenance().take(32000);
    // "日本" as two CJK tokens, the first split over two byte runs.
    const QByteArray ni = QByteArray("\xe6\x97\xa5");
    WhisperTimedSegment seg{QString::fromUtf8("日本"), 0.0, 2.0,
                            {{ni.left(1), 0.2, 0.4}, {ni.mid(1), 0.3, 0.6}, {QByteArray("\xe6\x9c\xac"), 0.6, 0.9}}};
    ASSERT_TRUE(l->commit(result({seg}), spans, 32000));
    const auto &tokens = l->segments()[0].tokens;
    // Three tokens become two. The byte pieces join because neither is a whole character, but the
    // second character starts a token of its own although it has no leading space, unlike "lo"
    // after " Hel" in Latin text.
    ASSERT_EQ(tokens.size(), 2);
    EXPECT_EQ(tokens[0].text, QString::fromUtf8("日"));
    EXPECT_DOUBLE_EQ(tokens[0].start, 0.2);
    // The joined token runs from the first piece's start to the last piece's end. The pieces
    // overlap, 0.2 to 0.4 and 0.3 to 0.6, and are still accepted.
    EXPECT_DOUBLE_EQ(tokens[0].end, 0.6);
    EXPECT_EQ(tokens[1].text, QString::fromUtf8("本"));
}

// A decode whose timings cannot be used. The audio is one second long in each case, so times
// beyond 1.0 lie outside it.
struct RejectCase {
    const char *name;
    WhisperTimedResult result;
};

class AppWhisperLedgerRejects : public ::testing::TestWithParam<RejectCase> {};

TEST_P(AppWhisperLedgerRejects, BecomeATimingGapWithTheResultText) {
    auto l = ledgerWith(16000);
    const auto spans = *l->provenance().take(16000);
    // True although the timings are refused: the request is settled as a gap, so its audio is
    // accounted for and its text is kept.
    EXPECT_TRUE(l->commit(GetParam().result, spans, 16000));
    EXPECT_TRUE(l->segments().isEmpty());
    ASSERT_EQ(l->gaps().size(), 1);
    // One gap covers the whole request; no part of the rejected timings is kept.
    EXPECT_EQ(l->gaps()[0].spans, spans);
    EXPECT_EQ(l->selectedText(), TranscriptFormatter::format(GetParam().result.text));
    // Bad timings in one request do not invalidate the ledger, so later requests can still be
    // committed.
    EXPECT_TRUE(l->acceptsTimedEvidence());
}

// `result` derives the text from the segments, so a disagreement has to be written in afterwards.
WhisperTimedResult mismatched() {
    auto r = result({{" one", 0, 1, {tok(" one", 0, 1)}}});
    r.text = QStringLiteral(" other");
    return r;
}

// Each row breaks one rule: the texts must agree, tokens must spell their segment, times must be
// finite, in order and within the audio, and characters must be complete. In the last row two
// bytes of a three-byte character are left without the third.
const RejectCase kRejects[] = {
    {"chunk_reconstruction", mismatched()},
    {"token_reconstruction", result({{" one two", 0, 1, {tok(" one", 0, 0.5)}}})},
    {"token_past_audio", result({{" one", 0, 1, {tok(" one", 0.5, 1.5)}}})},
    {"token_before_previous", result({{" a b", 0, 1, {tok(" a", 0.5, 0.6), tok(" b", 0.4, 0.7)}}})},
    {"token_nan", result({{" a", 0, 1, {tok(" a", std::nan(""), 0.7)}}})},
    {"reversed_segment", result({{" a", 0.8, 0.2, {tok(" a", 0.2, 0.3)}}})},
    {"incomplete_utf8", result({{QString(), 0, 1, {{QByteArray("\xe6\x97"), 0.1, 0.2}}}})},
};
INSTANTIATE_TEST_SUITE_P(App, AppWhisperLedgerRejects, ::testing::ValuesIn(kRejects),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(AppWhisperLedger, InconsistentRequestsInvalidateAndRecordNothing) {
    auto l = ledgerWith(32000);
    const auto a = *l->provenance().take(16000);
    const auto b = *l->provenance().take(16000);
    EXPECT_FALSE(l->settleTimingGap(a, 15999, QString()));  // counts do not add up
    EXPECT_EQ(*l->invalidReason(), QStringLiteral("invalid_native_timing_or_reconstruction"));
    // The second request is well formed but comes too late: once a reason is set, nothing more is
    // recorded, neither gap nor text.
    EXPECT_FALSE(l->commit(result({}), b, 16000));  // no longer accepting
    EXPECT_TRUE(l->gaps().isEmpty());
    EXPECT_TRUE(l->selectedText().isEmpty());

    // A request that starts before the previous one ended.
    auto m = ledgerWith(32000);
    const auto c = *m->provenance().take(16000);
    const auto d = *m->provenance().take(16000);
    // Settling frames 16000 to 32000 first moves the position to 32000, so the request starting at
    // 0 then lies behind it.
    EXPECT_TRUE(m->settleTimingGap(d, 16000, QStringLiteral("later")));
    EXPECT_FALSE(m->settleTimingGap(c, 16000, QStringLiteral("earlier")));
    EXPECT_EQ(*m->invalidReason(), QStringLiteral("invalid_native_timing_or_reconstruction"));
}

TEST(AppWhisperLedger, EmptyGapStillMovesThePosition) {
    auto l = ledgerWith(16000);
    l->settleTimingGap(l->provenance().take(16000), 16000, QString());
    ASSERT_EQ(l->gaps().size(), 1);
    // No text gives an empty offset range, but the gap is still recorded, so the audio does not
    // look unaccounted for.
    EXPECT_EQ(l->gaps()[0].start, l->gaps()[0].end);
    EXPECT_EQ(l->previousRequestEnd(), 16000);
}

TEST(AppWhisperLedger, JoiningCjkTextDropsTheSpaceAndClampsOffsets) {
    // The trailing space goes because no space belongs between two CJK texts; the second text is
    // formatted before it is joined.
    EXPECT_EQ(WhisperTimingLedger::appendSelectedText(QString::fromUtf8("東京 "), QString::fromUtf8("です")),
              QString::fromUtf8("東京") + TranscriptFormatter::format(QString::fromUtf8("です")));
    auto l = ledgerWith(32000);
    l->settleTimingGap(l->provenance().take(16000), 16000, QString::fromUtf8("東京"));
    // Joining may shorten the text already selected, so the end of the first gap is noted now and
    // may only shrink, never reach into the second gap.
    const qint64 endBefore = l->gaps()[0].end;
    l->settleTimingGap(l->provenance().take(16000), 16000, QString::fromUtf8("です"));
    EXPECT_LE(l->gaps()[0].end, endBefore);
    EXPECT_LE(l->gaps()[0].end, l->gaps()[1].start);
}

TEST(AppWhisperLedger, ResumeSeedMustMatchTheLedgerText) {
    auto l = ledgerWith(16000);
    l->settleTimingGap(l->provenance().take(16000), 16000, QStringLiteral("Hello there."));
    // Seeds are compared without regard to the amount of whitespace. On a match the ledger's own
    // text is returned, so its offsets remain valid.
    EXPECT_EQ(l->resumeWith(QStringLiteral("Hello   there.")), l->selectedText());
    EXPECT_TRUE(l->acceptsTimedEvidence());
    // A foreign seed is returned unchanged, so the user's text survives, but the ledger gives up
    // its timings.
    EXPECT_EQ(l->resumeWith(QStringLiteral("Something else")), QStringLiteral("Something else"));
    EXPECT_EQ(*l->invalidReason(), QStringLiteral("untimed_or_promoted_resume_seed"));
}

// A ledger with one committed request of `frames` frames and the given text.
std::unique_ptr<WhisperTimingLedger> committed(qint64 frames, const QString &text) {
    // One token spans the whole segment and carries the same text, so the commit is accepted for
    // any non-empty complete text. With 16000 frames `d` is 1.0 second.
    auto l = ledgerWith(frames);
    const double d = frames / 16000.0;
    const auto spans = *l->provenance().take(frames);
    WhisperTimedSegment seg{text, 0, d, {{text.toUtf8(), 0, d}}};
    EXPECT_TRUE(l->commit(result({seg}), spans, frames));
    return l;
}

// `prepare` changes the ledger after its one commit and before the freeze; `wavSeconds` is the
// length claimed for the recorded file.
struct FreezeCase {
    const char *name;
    std::function<void(WhisperTimingLedger &)> prepare;
    double wavSeconds;
    const char *reason;  // nullptr: a request results
};

class AppWhisperLedgerFreeze : public ::testing::TestWithParam<FreezeCase> {};

TEST_P(AppWhisperLedgerFreeze, ChecksTheWavAndTheTranscript) {
    auto l = committed(16000, QStringLiteral(" Hello world."));
    GetParam().prepare(*l);
    const auto request = l->freeze(l->selectedText(), GetParam().wavSeconds);
    if (!GetParam().reason) {
        ASSERT_TRUE(request);
        EXPECT_EQ(request->wavFrames(), 16000);
        // The snapshot holds the single committed segment, and 16000 frames at 16000 Hz give 1.0
        // second of fed audio.
        EXPECT_EQ(request->finalizeSnapshot().committedSegments().size(), 1);
        EXPECT_EQ(request->finalizeSnapshot().liveFedAudioSeconds(), 1.0);
        EXPECT_TRUE(request->finalizeSnapshot().coverageTrusted());
    } else {
        EXPECT_FALSE(request);
        EXPECT_EQ(l->invalidReason(), QString::fromLatin1(GetParam().reason));
    }
    // Holds after a success as well as after a failure, so a ledger yields at most one request.
    EXPECT_FALSE(l->freeze(l->selectedText(), GetParam().wavSeconds));  // a second freeze never yields
    // The outcome is fixed by the freeze: a later invalidation changes neither a recorded reason
    // nor the absence of one.
    l->invalidate(QStringLiteral("after_freeze"));
    EXPECT_NE(l->invalidReason(), QStringLiteral("after_freeze"));
}

// A WAV of 44 + 2n bytes holds n frames; data bytes / 32000 is its duration.
const FreezeCase kFreeze[] = {
    {"exact_wav", [](auto &) {}, (2.0 * 16000) / 32000, nullptr},
    {"one_byte_more", [](auto &) {}, (2.0 * 16000 + 1) / 32000, "wav_frame_mismatch"},
    {"zero_length_wav", [](auto &) {}, 0.0, "invalid_wav_duration"},
    {"nan_wav", [](auto &) {}, std::nan(""), "invalid_wav_duration"},
    {"unaccounted_audio", [](auto &l) { l.provenance().receive(2); }, 1.0, "unaccounted_received_audio"},
    {"pending_buffer",
     [](auto &l) { l.provenance().append(l.provenance().receive(2 * 10)); },
     1.0 + 10 / 16000.0, "pending_summary_buffer"},
    {"pending_receipt",
     [](auto &l) {
         // Ten more frames are received, and the WAV length of this row grows by 10 / 16000 to
         // match, so the length check passes and the open receipt is what fails.
         l.provenance().append(l.provenance().receive(2 * 10));
         // Moves the ten frames from the buffer to an issued receipt that nobody acknowledges;
         // without this line the row would report a pending buffer.
         l.provenance().take(10);
     },
     1.0 + 10 / 16000.0, "pending_summary_receipt"},
    {"reason_before_freeze_stays", [](auto &l) { l.invalidate(QStringLiteral("audio_capture_recovery")); }, 1.0,
     "audio_capture_recovery"},
};
INSTANTIATE_TEST_SUITE_P(App, AppWhisperLedgerFreeze, ::testing::ValuesIn(kFreeze),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(AppWhisperLedgerFreeze, DisabledWinsAndTextMustMatch) {
    WhisperTimingLedger disabled(false);
    // Adds a frame that is not accounted for, and the freeze below gets a NaN length. Either would
    // have its own reason, so "disabled" shows that this check comes first.
    disabled.provenance().receive(2);
    EXPECT_FALSE(disabled.freeze(QString(), std::nan("")));
    EXPECT_EQ(disabled.invalidReason(), QStringLiteral("disabled"));

    auto l = committed(16000, QStringLiteral(" Hello world."));
    // The comparison forgives whitespace, not words: one different word ends the freeze.
    EXPECT_FALSE(l->freeze(QStringLiteral("Hello moon."), 1.0));
    EXPECT_EQ(l->invalidReason(), QStringLiteral("selected_text_mismatch"));

    WhisperTimingLedger empty(true);
    // The length is valid and the text is empty like the ledger's own, yet without a committed
    // segment there is nothing to label.
    EXPECT_FALSE(empty.freeze(QString(), 1.0));
    EXPECT_EQ(empty.invalidReason(), QStringLiteral("no_committed_segments"));
}

TEST(AppWhisperLedgerFreeze, OffsetsMoveToTheFinalTranscript) {
    auto l = committed(16000, QStringLiteral(" One. Two."));
    // The formatter puts a blank line between the sentences, which the next step relies on to make
    // the two layouts differ.
    ASSERT_TRUE(l->selectedText().contains(QStringLiteral("\n\n")));
    // The final transcript has one space where the ledger has a blank line.
    const QString final = QStringLiteral("One. Two.");
    const auto request = l->freeze(final, 1.0);
    ASSERT_TRUE(request);
    ASSERT_EQ(request->tokenOffsets().size(), 1);
    EXPECT_EQ(request->tokenOffsets()[0].start, 0);
    // The ledger text is 10 characters long and the final one 9, so the end of the only token
    // moves from 10 to 9.
    EXPECT_EQ(request->tokenOffsets()[0].end, final.size());
    EXPECT_EQ(request->selectedTranscript(), final);
}

// Two texts and whether their positions can be mapped onto each other; `formatter` selects the
// looser whitespace rule.
struct LayoutCase {
    const char *name;
    const char *source;
    const char *target;
    bool formatter;
    bool aligns;
};

class AppWhisperLayout : public ::testing::TestWithParam<LayoutCase> {};

// A mapping exists only if the visible characters are the same and in the same order; otherwise
// there is no value at all, not a partial mapping.
TEST_P(AppWhisperLayout, AlignsOnlyWhereWhitespaceMayDiffer) {
    const auto a = WhisperTimingLedger::_layoutOffsets(QString::fromUtf8(GetParam().source),
                                                       QString::fromUtf8(GetParam().target), GetParam().formatter);
    EXPECT_EQ(a.has_value(), GetParam().aligns);
}

// A blank line may stand for a space under either rule, but one space against two aligns only with
// `formatter` set. Whitespace at either end is ignored, while a changed or added word fails.
const LayoutCase kLayouts[] = {
    {"blank_line_vs_space", "One.\n\nTwo.", "One. Two.", false, true},
    {"one_vs_two_spaces", "one two", "one  two", false, false},
    {"one_vs_two_spaces_formatter", "one two", "one  two", true, true},
    {"leading_trailing_differ", " one ", "one", false, true},
    {"character_differs", "one", "onf", false, false},
    {"target_longer", "one", "one two", false, false},
};
INSTANTIATE_TEST_SUITE_P(App, AppWhisperLayout, ::testing::ValuesIn(kLayouts),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(AppWhisperLayout, SecondSentenceMovesBackByOne) {
    const auto a = WhisperTimingLedger::_layoutOffsets(QStringLiteral("One.\n\nTwo."), QStringLiteral("One. Two."));
    ASSERT_TRUE(a);
    // In the source "One." takes 0 to 3 and the line breaks 4 and 5, so "T" is at 6; in the target
    // a single space puts it at 5.
    EXPECT_EQ((*a)[6], 5);   // "T"
    // The table also has an entry for the position after the last character, because token ends
    // are exclusive.
    EXPECT_EQ((*a)[10], 9);  // the end
}

TEST(AppWhisperLedgerText, NormaliseAndPreserve) {
    // A line break between CJK characters disappears, while between Latin words a line break, CRLF
    // or run of blanks becomes one space.
    EXPECT_EQ(WhisperTimingLedger::_normalize(QString::fromUtf8("東京\n\nです")), QString::fromUtf8("東京です"));
    EXPECT_EQ(WhisperTimingLedger::_normalize(QStringLiteral("one\r\ntwo")), QStringLiteral("one two"));
    EXPECT_EQ(WhisperTimingLedger::_normalize(QStringLiteral("  a \t b  ")), QStringLiteral("a b"));

    // Each turn holds one sentence, and the turns joined in order must give the transcript back.
    const TranscriptTurnList turns{{0, {}, QStringLiteral("Hello there."), 0, 1, false},
                                   {1, {}, QStringLiteral("Yes."), 1, 2, false}};
    // The blank line and the trailing space are layout only; an extra word or a changed
    // punctuation mark, as below, is a loss of text.
    EXPECT_TRUE(WhisperTimingLedger::preservesText(turns, QStringLiteral("Hello there.\n\nYes. ")));
    EXPECT_FALSE(WhisperTimingLedger::preservesText(turns, QStringLiteral("Hello there. Yes. Extra")));
    EXPECT_FALSE(WhisperTimingLedger::preservesText(turns, QStringLiteral("Hello there! Yes.")));
    const TranscriptTurnList padded{{0, {}, QStringLiteral(" Hello"), 0, 1, false}};
    // Refused although both strings are identical: a turn's own text may not begin with a space.
    EXPECT_FALSE(WhisperTimingLedger::preservesText(padded, QStringLiteral(" Hello")));
    // No turns match a transcript of blanks, since there is no text to lose.
    EXPECT_TRUE(WhisperTimingLedger::preservesText({}, QStringLiteral("  ")));
}

}  // namespace
