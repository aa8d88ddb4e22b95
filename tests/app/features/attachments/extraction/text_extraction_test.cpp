// Plain text and Markdown: encodings found by byte order mark, tolerant decoding, windows cut at
// line feeds, and the unit walk of the session.
#include "extraction_test_support.h"

#include "features/attachments/extraction/text_extractor_core.h"

using namespace rozi::test;

namespace {

QString u(std::initializer_list<char16_t> units) {
    QString s;
    for (char16_t c : units) s += QChar(c);
    return s;
}

struct DecodeCase {
    const char *name;
    QByteArray bytes;
    QString text;
};

QString decodeAll(const QString &path) {
    IoByteSource source(path);
    CancelToken token;
    DecodedText text(source, token);
    QString out;
    while (auto piece = text.next()) out += *piece;
    return out;
}

}  // namespace

TEST(TextDecoding, DecodesByByteOrderMarkAndReplacesWhatIsMalformed) {
    const DecodeCase cases[] = {
        {"empty", QByteArray(), QString()},
        {"utf16le bom only", QByteArray("\xFF\xFE", 2), QString()},
        {"utf8 bom skipped", QByteArray("\xEF\xBB\xBFhi"), QStringLiteral("hi")},
        {"utf16le odd byte", QByteArray("\xFF\xFE\x41\x00\x42", 5), u({'A', 0xFFFD})},
        {"utf16be lone high", QByteArray("\xFE\xFF\xD8\x3D\x00\x41", 6), u({0xFFFD, 'A'})},
        {"utf16be pair", QByteArray("\xFE\xFF\xD8\x3D\xDE\x00", 6), u({0xD83D, 0xDE00})},
        {"utf16le lone low", QByteArray("\xFF\xFE\x00\xDC\x41\x00", 6), u({0xFFFD, 'A'})},
        {"utf16 pending high at end", QByteArray("\xFF\xFE\x3D\xD8", 4), u({0xFFFD})},
        {"utf8 invalid byte", QByteArray("a\xFF" "b"), u({'a', 0xFFFD, 'b'})},
        {"utf8 truncated at end", QByteArray("ab\xE2\x82"), u({'a', 'b', 0xFFFD})},
        {"utf8 overlong", QByteArray("\xC0\xAFx"), u({0xFFFD, 0xFFFD, 'x'})},
        {"utf8 surrogate encoded", QByteArray("\xED\xA0\x80z"), u({0xFFFD, 0xFFFD, 0xFFFD, 'z'})},
        {"utf8 four bytes", QByteArray("\xF0\x9F\x98\x80"), u({0xD83D, 0xDE00})},
    };
    for (const auto &c : cases) {
        ExtractionFixture f;
        EXPECT_EQ(decodeAll(f.write(c.bytes)), c.text) << c.name;
    }
}

// ASCII runs are read a word at a time: a character or a malformed byte at any place in a run
// still stops it there.
TEST(TextDecoding, WhatEndsAnAsciiRunIsFoundAtAnyPlace) {
    const struct {
        const char *name;
        QByteArray bytes;
        QString text;
    } kinds[] = {
        {"two bytes", "\xC3\xA9", u({0xE9})},
        {"four bytes", "\xF0\x9F\x98\x80", u({0xD83D, 0xDE00})},
        {"malformed", "\xFF", u({0xFFFD})},
    };
    for (const auto &k : kinds) {
        for (int at = 0; at <= 17; ++at) {
            ExtractionFixture f;
            const QByteArray before(at, 'a'), after(17 - at, 'b');
            const QString want = QString::fromLatin1(before) + k.text + QString::fromLatin1(after);
            EXPECT_EQ(decodeAll(f.write(before + k.bytes + after)), want) << k.name << " at " << at;
        }
    }
}

TEST(TextDecoding, CharactersSplitAcrossReadChunksSurvive) {
    ExtractionFixture f;
    // A four-byte character straddles the first chunk boundary, a pair of UTF-16 units the second.
    QByteArray bytes(DecodedText::kChunkBytes - 2, 'a');
    bytes += "\xF0\x9F\x98\x80";
    bytes += QByteArray(100, 'b');
    const QString text = decodeAll(f.write(bytes));
    EXPECT_EQ(text.size(), DecodedText::kChunkBytes - 2 + 2 + 100);
    EXPECT_EQ(text.mid(DecodedText::kChunkBytes - 2, 2), u({0xD83D, 0xDE00}));

    QByteArray wide("\xFF\xFE", 2);
    wide += QByteArray(DecodedText::kChunkBytes - 2, 'x');  // the high surrogate ends the first chunk
    wide += QByteArray("\x3D\xD8\x00\xDE", 4);
    const QString w = decodeAll(f.write(wide, QStringLiteral("wide")));
    EXPECT_FALSE(w.contains(QChar(0xFFFD))) << "no replacement for a pair split across chunks";
}

TEST(TextSession, CutsWindowsAtLineFeedsAndNeverSplitsAPair) {
    struct Case {
        const char *name;
        QString text;
        QList<qsizetype> windows;
    };
    QString withBreak(25000, QLatin1Char('x'));
    withBreak[14999] = QLatin1Char('\n');
    QString pairAtCut(30000, QLatin1Char('y'));
    pairAtCut[19999] = QChar(0xD83D);
    pairAtCut[20000] = QChar(0xDE00);
    const Case cases[] = {
        {"no line feed", QString(45000, QLatin1Char('a')), {20000, 20000, 5000}},
        {"line feed inside", withBreak, {15000, 10000}},
        {"pair at the cut", pairAtCut, {19999, 10001}},
        {"short", QStringLiteral("hello\nworld"), {11}},
    };
    for (const auto &c : cases) {
        ExtractionFixture f;
        TextExtractionSession session(f.write(c.text.toUtf8()), f.dir());
        CancelToken token;
        const ExtractionOpenResult opened = session.open(token);
        EXPECT_EQ(opened.noun, QStringLiteral("part")) << c.name;
        ASSERT_EQ(opened.count, c.windows.size()) << c.name;
        const QList<ExtractedPassage> passages = drain(session, token, opened.count);
        ASSERT_EQ(passages.size(), c.windows.size()) << c.name;
        QString joined;
        for (qsizetype i = 0; i < passages.size(); ++i) {
            EXPECT_EQ(passages[i].text.size(), c.windows[i]) << c.name << " window " << i;
            EXPECT_EQ(passages[i].locator, QStringLiteral("part %1").arg(i + 1)) << c.name;
            joined += passages[i].text;
        }
        EXPECT_EQ(joined, c.text) << c.name << ": windows lose nothing";
        session.close();
        EXPECT_FALSE(f.scratchExists()) << c.name;
    }
}

TEST(TextSession, BlankFilesHaveNoUnitsAndUnitsCanBeAskedAgain) {
    ExtractionFixture f;
    CancelToken token;
    for (const QByteArray &blank : {QByteArray(), QByteArray(" \n\n  \r\n")}) {
        TextExtractionSession session(f.write(blank), f.dir());
        EXPECT_EQ(session.open(token).count, 0);
        EXPECT_EQ(reasonOf([&] { session.next(0, token); }), "range");
    }

    QString text = QString(20000, QLatin1Char('a')) + QStringLiteral("second");
    TextExtractionSession session(f.write(text.toUtf8()), f.dir());
    ASSERT_EQ(session.open(token).count, 2);
    auto first = session.next(0, token);
    ASSERT_TRUE(std::holds_alternative<PassageBatch>(first));
    EXPECT_TRUE(std::holds_alternative<UnitEnd>(session.next(0, token)));
    auto second = session.next(1, token);
    ASSERT_TRUE(std::holds_alternative<PassageBatch>(second));
    EXPECT_EQ(std::get<PassageBatch>(second).passages().at(0).text, QStringLiteral("second"));
    // A lower index restarts the decode from the beginning.
    auto again = session.next(0, token);
    ASSERT_TRUE(std::holds_alternative<PassageBatch>(again));
    EXPECT_EQ(std::get<PassageBatch>(again).passages().at(0).text.size(), 20000);
    EXPECT_EQ(reasonOf([&] { session.next(2, token); }), "range");
    EXPECT_EQ(reasonOf([&] { session.next(-1, token); }), "range");
    token.cancel();
    EXPECT_EQ(reasonOf([&] { session.next(1, token); }), "cancelled");
    session.close();
}

TEST(ExtractionDispatch, PicksSessionsByExactMimeType) {
    ExtractionFixture f;
    const QString path = f.write("a,b\n1,2\n");
    struct Case {
        const char *mime;
        const char *result;
    };
    const Case cases[] = {
        {"text/plain", "ok"},
        {"text/markdown", "ok"},
        {"text/csv", "ok"},
        {"text/plain; charset=utf-8", "unsupportedFormat/fatal"},
        {"TEXT/PLAIN", "unsupportedFormat/fatal"},
        {"text/rtf", "unsupportedFormat/fatal"},
        {"text/html", "unsupportedFormat/fatal"},
        {"", "unsupportedFormat/fatal"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(reasonOf([&] { documentSessionFactory(path, QString::fromLatin1(c.mime), f.dir()); }), c.result)
            << c.mime;
    }
}

TEST(ExtractionTypes, BatchLimitCountsPassageTextOnly) {
    EXPECT_NO_THROW(PassageBatch({{QString(65536, QLatin1Char('a')), QString(100, QLatin1Char('l'))}}));
    EXPECT_NO_THROW(PassageBatch({}));
    EXPECT_EQ(reasonOf([] { PassageBatch({{QString(65000, 'a'), {}}, {QString(537, 'b'), {}}}); }),
              "invalid: Extraction batch exceeds 64 K code units");
    CancelToken token;
    EXPECT_NO_THROW(token.check());
    token.cancel();
    token.cancel();
    EXPECT_THROW(token.check(), ExtractionCancelled);
    EXPECT_THROW(token.check(), ExtractionCancelled);
}
