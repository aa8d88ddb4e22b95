// Workbook number formats: custom codes and cell formats from the styles part, and the text a
// numeric cell shows (ISO dates in both date systems, times, elapsed times, fractions of seconds,
// percentages, fixed decimals and grouping; anything else as stored).
#include "extraction_test_support.h"
#include "office_test_support.h"

#include "features/attachments/extraction/xlsx_formats.h"

using namespace rozi::test;

TEST(XlsxFormats, NumbersDatesAndTimesPrintAsTheirCodeAsks) {
    const XlsxNumberFormats builtIn;
    struct Case {
        const char *raw;
        QString code;
        const char *text;
        bool date1904 = false;
    };
    const auto b = [&](qint64 id) { return builtIn.code(id); };
    const Case cases[] = {
        {"45292", b(14), "2024-01-01"},
        {"45000", QStringLiteral("d-mmm-yy"), "2023-03-15"},
        {"59", b(14), "1900-02-28"},
        {"60", b(14), "1900-02-28"},
        {"61", b(14), "1900-03-01"},
        {"0", b(14), "1904-01-01", true},
        {"36892", b(14), "2001-01-01"},
        {"35430", b(14), "2001-01-01", true},
        {"45292.75", b(22), "2024-01-01 18:00"},
        {"0.75", b(18), "6:00 PM"},
        {"0", b(18), "12:00 AM"},
        {"0.5", QStringLiteral("hh:mm:ss"), "12:00:00"},
        {"1.5", b(46), "36:00:00"},
        {"-1.5", b(46), "-36:00:00"},
        {"0.0625", QStringLiteral("[mm]:ss"), "90:00"},
        {"0.0625", QStringLiteral("[ss]"), "5400"},
        {"0.000694444", b(45), "01:00"},
        {"0.0007", b(47), "0100.5"},
        {"0.9999999", QStringLiteral("yyyy-mm-dd hh:mm"), "1900-01-01 00:00"},
        {"45000", QStringLiteral("dd/mm/yyyy"), "2023-03-15"},
        {"45000", QStringLiteral("mmm d, yyyy"), "2023-03-15"},
        {"45000", QStringLiteral("mmm"), "45000"},
        {"0.1234", b(10), "12.34%"},
        {"1234567.891", b(4), "1,234,567.89"},
        {"-1234.4", b(3), "-1,234"},
        {"3.7", b(1), "4"},
        {"2.5", QStringLiteral("0.000"), "2.500"},
        {"2.5", b(1), "3"},
        {"-0.001", b(2), "-0.00"},
        {"1234.5", b(4) + QStringLiteral(" \"EUR\""), "1,234.50"},
        {"1234.5", QString(), "1234.5"},
        {"1234.5", QStringLiteral("@"), "1234.5"},
        {"1234.5", QStringLiteral("0.00E+00"), "1234.5"},
        {"1234.5", QStringLiteral("00000"), "1234.5"},
        {"1e21", b(3), "1e21"},
        {"1.5", QStringLiteral("0.") + QString(21, QLatin1Char('0')), "1.5"},
        {"0.5", QStringLiteral("hh:mm:ss.0000000"), "0.5"},
        {"100000001", b(14), "100000001"},
        {"2024-01-01T00:00:00", b(14), "2024-01-01T00:00:00"},
        {" 42 ", b(1), "42"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(formatXlsxNumber(QString::fromLatin1(c.raw), c.code, c.date1904), QString::fromLatin1(c.text))
            << c.raw << " with " << c.code.toStdString();
}

TEST(XlsxFormats, StylesPartGivesCellFormatsAndBoundedCustomCodes) {
    ExtractionFixture f;
    CancelToken token;
    const auto read = [&](const QByteArray &styles, XlsxNumberFormats &formats, SpilledStringTable &table) {
        IoByteSource source(f.write(ZipBuilder().add({QStringLiteral("xl/styles.xml"), styles}).build(),
                                    QStringLiteral("book.xlsx")));
        IoRawInflater inflater;
        auto store = std::make_shared<NativeScratchStore>(f.scratch, nullptr);
        const auto package = OoxmlPackage::openSource(source, *store, inflater);
        return reasonOf([&] { formats.read(*package, table, token); });
    };
    auto store = std::make_shared<NativeScratchStore>(f.scratch, nullptr);
    OfficeScratch scratch(*store);
    const ScratchNamer namer = [&](const QString &p) { return scratch.newPath(p); };
    {
        XlsxNumberFormats formats;
        SpilledStringTable styles(store, namer);
        const qint64 before = formats.bytes();
        EXPECT_EQ(before, 134);
        EXPECT_EQ(read("<styleSheet><numFmts><numFmt numFmtId=\"164\" formatCode=\"0.0\"/>"
                       "<numFmt numFmtId=\"164\" formatCode=\"0.000\"/>"
                       "<numFmt numFmtId=\"14\" formatCode=\"" +
                           QByteArray(16385, 'y') +
                           "\"/><numFmt numFmtId=\"70000\" formatCode=\"0\"/></numFmts>"
                           "<cellStyleXfs><xf numFmtId=\"3\"/></cellStyleXfs>"
                           "<cellXfs><xf numFmtId=\"164\"/><xf/><x:xf numFmtId=\"14\"/><xf numFmtId=\"4\"/></cellXfs></styleSheet>",
                       formats, styles),
                  "ok");
        EXPECT_EQ(formats.code(164), QStringLiteral("0.000")) << "the later code replaces the earlier one";
        EXPECT_EQ(formats.bytes(), before + 5 - 10) << "the replaced code and the dropped built-in are subtracted";
        EXPECT_EQ(formats.code(14), QString()) << "a code over 16,384 units removes even a built-in one";
        EXPECT_EQ(styles.end(), 4) << "only cell formats inside cellXfs count";
        const struct {
            qint64 style;
            const char *text;
        } cells[] = {{0, "2.500"}, {1, "2.5"}, {2, "2.5"}, {3, "2.50"}, {4, "2.5"}, {-1, "2.5"}};
        for (const auto &c : cells)
            EXPECT_EQ(formats.format(QStringLiteral("2.5"), c.style, styles, false, token), QString::fromLatin1(c.text))
                << c.style;
        styles.close();
    }
    for (const QByteArray &bad : {QByteArray("<s><numFmt formatCode=\"0\"/></s>"), QByteArray("<s><numFmt numFmtId=\"x\" formatCode=\"0\"/></s>"),
                                  QByteArray("<s><numFmt numFmtId=\"5\"/></s>")}) {
        XlsxNumberFormats formats;
        SpilledStringTable styles(store, namer);
        EXPECT_EQ(read(bad, formats, styles), "decodeFailed/fatal") << bad.toStdString();
        styles.close();
    }
}
