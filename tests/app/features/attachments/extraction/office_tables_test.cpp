// What the office readers keep on disk: cells and labels, the spilling string table, the sparse
// index, the text accumulator, JSON-lines row files and the closing of several resources.
#include "extraction_test_support.h"

#include "features/attachments/extraction/office_session.h"
#include "features/attachments/extraction/office_tables.h"

#include <QDirIterator>

using namespace rozi::test;

namespace {

struct StoreFixture : ExtractionFixture {
    std::shared_ptr<NativeScratchStore> store = std::make_shared<NativeScratchStore>(scratch, nullptr);
    OfficeScratch scratch_{*store};
    ScratchNamer namer() {
        return [this](const QString &prefix) { return scratch_.newPath(prefix); };
    }
    QStringList files() const {
        QStringList out;
        QDirIterator it(scratch, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) out << QFileInfo(it.next()).fileName();
        out.sort();
        return out;
    }
    qint64 sizeOf(const QString &name) const { return QFileInfo(scratch + QLatin1Char('/') + name).size(); }
};

QString textOf(const OfficeCell &cell, CancelToken &token) {
    QString out;
    OfficeCellPieces pieces(cell, token);
    while (std::optional<QString> piece = pieces.next()) out += *piece;
    return out;
}

const QString kFace = QString::fromUtf8("\xF0\x9F\x98\x80");  // one character, two code units

}  // namespace

TEST(OfficeCells, EncodeDecodeAndLabels) {
    StoreFixture f;
    CancelToken token;
    f.store->writeBytes(f.scratch + QStringLiteral("/text-9"), "0123456789  spilled words  ");
    const OfficeCell spilled = SpilledText::byKey(f.scratch + QStringLiteral("/text-9"), 10, 17, f.store);

    EXPECT_EQ(encodeOfficeCell(QStringLiteral("plain")), OfficeJson("plain"));
    EXPECT_EQ(encodeOfficeCell(SpilledText::inMemory(QStringLiteral("held"))), OfficeJson("held"))
        << "an in-memory spilled text has no key to refer to";
    const OfficeJson encoded = encodeOfficeCell(spilled);
    EXPECT_EQ(encoded, OfficeJson::array({(f.scratch + QStringLiteral("/text-9")).toStdString(), 10, 17}));
    EXPECT_EQ(textOf(decodeOfficeCell(encoded, f.store), token), QStringLiteral("  spilled words  "));
    EXPECT_EQ(textOf(decodeOfficeCell(OfficeJson("held"), f.store), token), QStringLiteral("held"));
    for (const OfficeJson &bad : {OfficeJson(3), OfficeJson::array({"k", 1}), OfficeJson::array({"k", -1, 2}),
                                  OfficeJson::object()})
        EXPECT_EQ(reasonOf([&] { decodeOfficeCell(bad, f.store); }), "decodeFailed/fatal") << bad.dump();

    struct Case {
        const char *name;
        OfficeCell cell;
        qsizetype limit;
        QString label;
    };
    const QString hundred = QString(100, QLatin1Char('x'));
    const QString splitPair = QString(59, QLatin1Char('y')) + kFace + QStringLiteral("tail");
    const Case cases[] = {
        {"first 60 units", hundred, 60, QString(60, QLatin1Char('x'))},
        {"a pair at unit 60 stops at 59", splitPair, 60, QString(59, QLatin1Char('y'))},
        {"trimmed", QStringLiteral("  word  "), 60, QStringLiteral("word")},
        {"spilled text, trimmed after the cut", spilled, 9, QStringLiteral("spilled")},
        {"spilled text within the limit", spilled, 60, QStringLiteral("spilled words")},
    };
    for (const Case &c : cases) EXPECT_EQ(officeLabel(c.cell, token, c.limit), c.label) << c.name;
}

TEST(OfficeCells, TextPiecesNeverSplitAPair) {
    const auto sizes = [](const QString &text) {
        QList<qsizetype> out;
        OfficeTextPieces pieces(text);
        while (std::optional<QString> piece = pieces.next()) out << piece->size();
        return out;
    };
    EXPECT_EQ(sizes(QString(131073, QLatin1Char('a'))), (QList<qsizetype>{65536, 65536, 1}));
    EXPECT_EQ(sizes(QString(65535, QLatin1Char('a')) + kFace), (QList<qsizetype>{65535, 2}));
    EXPECT_TRUE(sizes(QString()).isEmpty());
}

TEST(SpilledStringTable, StaysInMemoryUntilItsLimitsThenHoldsEveryEntryOnDisk) {
    StoreFixture f;
    CancelToken token;
    SpilledStringTable table(f.store, f.namer());
    for (int i = 0; i < 20000; ++i) table.add(QString::number(i));
    EXPECT_FALSE(table.spilled());
    EXPECT_TRUE(f.files().isEmpty());
    EXPECT_EQ(textOf(table.textAt(19999), token), QStringLiteral("19999"));
    table.add(QStringLiteral("last"));
    EXPECT_TRUE(table.spilled()) << "the 20,001st entry spills";
    EXPECT_EQ(f.files(), (QStringList{QStringLiteral("strings-0"), QStringLiteral("strings-0.offsets")}));
    EXPECT_EQ(table.end(), 20001);
    for (qint64 i : {0, 4095, 4096, 12345, 19999}) EXPECT_EQ(textOf(table.textAt(i), token), QString::number(i));
    EXPECT_EQ(textOf(table.textAt(20000), token), QStringLiteral("last")) << "read right after its add";
    // Reads and adds interleave: every append goes back to the end of the data file.
    table.add(QStringLiteral("after a read"));
    EXPECT_EQ(textOf(table.textAt(20001), token), QStringLiteral("after a read"));
    EXPECT_EQ(textOf(table.textAt(7), token), QStringLiteral("7"));
    EXPECT_THROW(table.textAt(20002), std::out_of_range);
    EXPECT_THROW(table.textAt(-1), std::out_of_range);
    table.close();
    EXPECT_EQ(f.sizeOf(QStringLiteral("strings-0.offsets")), 16 * 20002);
    EXPECT_EQ(f.store->openCount(), 0u);
}

TEST(SpilledStringTable, SpillsOnFirstAddSizeOrPieces) {
    StoreFixture f;
    CancelToken token;
    {
        SpilledStringTable table(f.store, f.namer(), 0);
        table.add(QString());
        EXPECT_EQ(f.files(), (QStringList{QStringLiteral("strings-0"), QStringLiteral("strings-0.offsets")}));
        EXPECT_EQ(table.textAt(0).length, 0);
        EXPECT_EQ(textOf(table.textAt(0), token), QString());
        table.close();
    }
    {
        SpilledStringTable table(f.store, f.namer());
        table.add(QStringLiteral("small"));
        table.add(QString((8 << 20) + 1, QLatin1Char('b')));
        EXPECT_TRUE(table.spilled()) << "a string over 8 MiB spills the table before it is stored";
        EXPECT_EQ(table.textAt(1).length, (8 << 20) + 1);
        EXPECT_EQ(textOf(table.textAt(0), token), QStringLiteral("small"));
        table.close();
    }
    {
        SpilledStringTable table(f.store, f.namer());
        const QStringList pieces{QStringLiteral("a") + kFace.left(1), kFace.mid(1) + QStringLiteral("b")};
        qsizetype at = 0;
        table.addPieces([&]() -> std::optional<QString> {
            if (at >= pieces.size()) return std::nullopt;
            return pieces.at(at++);
        });
        EXPECT_TRUE(table.spilled());
        EXPECT_EQ(table.textAt(0).length, 6) << "the split pair is one 4-byte character";
        EXPECT_EQ(textOf(table.textAt(0), token), QStringLiteral("a") + kFace + QStringLiteral("b"));
        table.close();
    }
    EXPECT_EQ(f.store->openCount(), 0u);
}

TEST(OfficeIndex, SparseKeysOnDisk) {
    StoreFixture f;
    CancelToken token;
    OfficeIndex index(f.scratch_, f.store);
    index.put(5, QStringLiteral("x"));
    EXPECT_EQ(index.labelAt(3, token), std::nullopt);
    EXPECT_EQ(index.labelAt(5, token), QStringLiteral("x"));
    EXPECT_EQ(index.labelAt(6, token), std::nullopt);
    EXPECT_EQ(index.labelAt(-1, token), std::nullopt);
    // Consecutive keys fill one run, a jump starts another; a key put again points at its new value.
    for (int key = 100; key < 9000; ++key) index.put(key, QStringLiteral("v%1").arg(key));
    index.put(4294967295ll, QStringLiteral("  last key  "));
    index.put(5, QStringLiteral("y"));
    EXPECT_EQ(index.labelAt(5, token), QStringLiteral("y"));
    EXPECT_EQ(index.labelAt(8999, token), QStringLiteral("v8999"));
    EXPECT_EQ(index.labelAt(100, token), QStringLiteral("v100"));
    EXPECT_EQ(index.labelAt(99, token), std::nullopt);
    EXPECT_EQ(index.labelAt(4294967295ll, token), QStringLiteral("last key"));
    index.put(7, QString(20000, QLatin1Char('z')));
    EXPECT_EQ(index.labelAt(7, token), QString(16384, QLatin1Char('z')));
    EXPECT_EQ(reasonOf([&] { index.put(4294967296ll, QStringLiteral("no")); }), "decodeFailed/fatal");
    EXPECT_EQ(reasonOf([&] { index.put(-1, QStringLiteral("no")); }), "decodeFailed/fatal");
    token.cancel();
    EXPECT_EQ(reasonOf([&] { index.labelAt(5, token); }), "cancelled");
    index.close();
    EXPECT_EQ(f.store->openCount(), 0u);
}

TEST(OfficeText, StaysAStringWhileShortAndSpillsInWholeCharacters) {
    StoreFixture f;
    CancelToken token;
    {
        OfficeText text(f.scratch_, f.store);
        text.append(QString(10000, QLatin1Char('a')));
        EXPECT_EQ(f.files(), QStringList{QStringLiteral("text-0")}) << "written out during append";
        const OfficeCell cell = text.finish();
        ASSERT_TRUE(std::holds_alternative<SpilledText>(cell));
        EXPECT_EQ(std::get<SpilledText>(cell).length, 10000);
        EXPECT_EQ(textOf(cell, token), QString(10000, QLatin1Char('a')));
    }
    {
        OfficeText text(f.scratch_, f.store);
        text.append(QStringLiteral("abc"));
        EXPECT_EQ(std::get<QString>(text.finish()), QStringLiteral("abc"));
        OfficeText spilled(f.scratch_, f.store);
        spilled.append(QStringLiteral("abc"));
        const OfficeCell cell = spilled.finish(true);
        ASSERT_TRUE(std::holds_alternative<SpilledText>(cell));
        EXPECT_EQ(std::get<SpilledText>(cell).length, 3);
        OfficeText empty(f.scratch_, f.store);
        EXPECT_TRUE(empty.isEmpty());
        EXPECT_EQ(std::get<QString>(empty.finish(true)), QString());
    }
    EXPECT_EQ(f.files().size(), 2) << "the forced spill made a file, the empty text none";
    {
        // Pairs straddling every write boundary come back whole.
        OfficeText text(f.scratch_, f.store);
        QString expected;
        for (int i = 0; i < 3000; ++i) {
            const QString piece = QStringLiteral("ab") + kFace;
            text.append(piece);
            expected += piece;
        }
        EXPECT_EQ(textOf(text.finish(), token), expected);
    }
    EXPECT_EQ(f.store->openCount(), 0u);
}

TEST(OfficeRows, WriterCountsBytesAndTheReaderRebuildsRows) {
    StoreFixture f;
    CancelToken token;
    IoRawInflater inflater;
    f.store->writeBytes(f.scratch + QStringLiteral("/text-99"), "twelve bytes and more");
    const QString key = f.scratch + QStringLiteral("/text-99");
    {
        OfficeRowsWriter writer(f.scratch_);
        writer.record(OfficeJson::array({"row", 1}));
        EXPECT_EQ(writer.end(), 10);
        EXPECT_EQ(f.sizeOf(QFileInfo(writer.path()).fileName()), 0) << "nothing written before a flush";
        writer.close();
        EXPECT_EQ(f.sizeOf(QFileInfo(writer.path()).fileName()), 10);
    }

    // A package only names the per-row scopes here; the ZIP is never read.
    IoByteSource zipSource(f.write(QByteArray(22, '\0').replace(0, 4, "PK\x05\x06"), QStringLiteral("empty.zip")));
    std::unique_ptr<OoxmlPackage> package = OoxmlPackage::openSource(zipSource, *f.store, inflater);

    const auto rowsOf = [&](const QByteArray &content) {
        const QString file = package->newPath(QStringLiteral("rows"));
        f.store->writeBytes(file, content);
        QStringList out;
        const std::string outcome = reasonOf([&] {
            OfficeRowReader reader(file, 0, content.size(), *package, f.store, token);
            while (std::optional<TableRow> row = reader.next()) {
                QStringList cells;
                auto it = row->cells(token);
                while (std::optional<TableCell> cell = it.next()) cells << textOf(*cell, token);
                out << QStringLiteral("%1:%2").arg(row->index()).arg(cells.join(QLatin1Char('|')));
                row->release();
            }
        });
        out << QString::fromStdString(outcome);
        return out;
    };
    const QByteArray keyed = "[\"" + key.toUtf8() + "\",0,12]";
    EXPECT_EQ(rowsOf("[\"row\",3]\n[\"cell\",\"a\"]\n[\"cell\"," + keyed + "]\n[\"end\"]\n"),
              (QStringList{QStringLiteral("3:a|twelve bytes"), QStringLiteral("ok")}));
    EXPECT_EQ(rowsOf("[\"row\",1]\r\n[\"cell\",\"x\"]\r[\"note\",9]\n[\"end\"]\r\n[\"row\",2]\n[\"end\"]"),
              (QStringList{QStringLiteral("1:x"), QStringLiteral("2:"), QStringLiteral("ok")}))
        << "CR, LF and CR LF end lines; other tags are ignored";
    EXPECT_EQ(rowsOf("[\"row\",1]\n[\"cell\",\"x\"]\n"), QStringList{QStringLiteral("decodeFailed/fatal")})
        << "the file ends inside a row";
    EXPECT_EQ(rowsOf("[\"cell\",\"x\"]\n"), QStringList{QStringLiteral("decodeFailed/fatal")}) << "a cell outside a row";
    EXPECT_EQ(rowsOf("[\"row\",1]\n[\"cell\",\"\xff\"]\n[\"end\"]\n"), QStringList{QStringLiteral("decodeFailed/fatal")})
        << "strict UTF-8";
    // A byte range reads only its slice.
    const QByteArray two = "[\"row\",1]\n[\"cell\",\"h\"]\n[\"end\"]\n[\"row\",2]\n[\"cell\",\"d\"]\n[\"end\"]\n";
    const QString file = package->newPath(QStringLiteral("rows"));
    f.store->writeBytes(file, two);
    OfficeRowReader second(file, two.indexOf("[\"row\",2]"), two.size(), *package, f.store, token);
    std::optional<TableRow> row = second.next();
    ASSERT_TRUE(row);
    EXPECT_EQ(row->index(), 2);
    EXPECT_FALSE(second.next());
    token.cancel();
    OfficeRowReader cancelled(file, 0, two.size(), *package, f.store, token);
    EXPECT_EQ(reasonOf([&] { cancelled.next(); }), "cancelled");
}

TEST(OfficeResources, EveryCloseRunsAndTheFirstFailureIsRethrown) {
    QStringList ran;
    try {
        closeOfficeResources({[&] {
                                  ran << QStringLiteral("one");
                                  throw std::runtime_error("first");
                              },
                              [&] { ran << QStringLiteral("two"); },
                              [&] {
                                  ran << QStringLiteral("three");
                                  throw std::runtime_error("third");
                              }});
        FAIL() << "no failure";
    } catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(), "first");
    }
    EXPECT_EQ(ran, (QStringList{QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three")}));
}
