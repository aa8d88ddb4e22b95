// The native side of "com.rozi.ocr": an image recognised by Tesseract in a child process, the
// error codes of unreadable and unsupported files, and the time limit on the App's clock.
#include "ocr_channel.h"

#include "support/run_task.h"

#include "runtime/clock.h"
#include "runtime/method_channel.h"
#include "features/attachments/extraction/pdf_extraction_session.h"

#include <QDir>
#include <QFile>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

using namespace rozi::test;

namespace {

// The build passes in the path of the worker program, which the channel starts as a child process.
const QString kWorker = QStringLiteral(ROZI_EXTRACTION_WORKER);

// Runs the task to its end and turns a PlatformException into its code. An exception of another
// type is not caught and fails the test, and "none" says that the task answered normally.
QString errorCode(QCoro::Task<QVariant> task) {
    try {
        runTask(std::move(task));
    } catch (const PlatformException &e) {
        return e.code();
    }
    return QStringLiteral("none");
}

// A reply that is not a map, or has no "lines", gives an empty list, so callers see a failed text
// match instead of a crash.
QStringList linesOf(const QVariant &reply) { return reply.toMap().value(QStringLiteral("lines")).toStringList(); }

}  // namespace

TEST(OcrChannel, RecognisesTheTextOfAnImageThroughTheChannel) {
    QTemporaryDir dir;
    QImage image(1200, 300, QImage::Format_Grayscale8);
    // A new QImage holds uninitialised pixels, so the background has to be painted before the
    // text.
    image.fill(Qt::white);
    {
        // The inner block ends the painter before the image is saved, so all drawing is finished
        // and the image is no longer in use.
        QPainter painter(&image);
        QFont font;
        // The size is set in pixels rather than points, so the text's height does not depend on
        // the resolution of the screen.
        font.setPixelSize(90);
        painter.setFont(font);
        painter.setPen(Qt::black);
        painter.drawText(QRect(40, 40, 1140, 220), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Quarterly Report"));
    }
    const QString path = dir.filePath(QStringLiteral("page.png"));
    ASSERT_TRUE(image.save(path));

    OcrChannel channel(kWorker);
    // Needed here because the call goes through MethodChannel by name. The tests that call
    // recognizeText directly do without it.
    channel.registerHandler();
    QVariantMap argument;
    argument.insert(QStringLiteral("path"), path);
    const QVariant reply = runTask(MethodChannel(QStringLiteral("com.rozi.ocr")).invokeMethod(QStringLiteral("recognizeText"), argument));
    const QVariantMap map = reply.toMap();
    EXPECT_EQ(map.value(QStringLiteral("engine")).toString(), QStringLiteral("tesseract"));
    EXPECT_TRUE(map.contains(QStringLiteral("elapsedMs")));
    // The lines are joined with spaces, so the match also holds when the engine splits the two
    // words over two lines.
    EXPECT_TRUE(linesOf(reply).join(QLatin1Char(' ')).contains(QStringLiteral("Quarterly Report")))
        << linesOf(reply).join(QLatin1Char('|')).toStdString();
}

// Takes the path a scanned page takes in the App: the extraction session hands out a raster for
// recognition, and the channel reads its text.
TEST(OcrChannel, ClassifiedBannerPageReadsClassified) {
    const QString pdf = QStringLiteral(ROZI_EXTRACTION_CORPUS "/usr/share/cups/data/classified.pdf");
    if (!QFile::exists(pdf)) GTEST_SKIP() << "no extraction corpus";
    QTemporaryDir dir;
    const QString scratch = dir.filePath(QStringLiteral("extract-1"));
    QDir().mkpath(scratch);
    PdfExtractionSession session(pdf, StagedDir(scratch, [](const QString &p) { removeDirectoryTree(p); }));
    CancelToken token;
    // Exactly one unit is expected, since the loop below reads unit 0 and no other.
    ASSERT_EQ(session.open(token).count, 1);
    QString raster;
    // Batches are drawn until the unit reports its end. Other kinds of batch are passed over, and
    // if several rasters were requested the last path is kept.
    for (;;) {
        const UnitBatch batch = session.next(0, token);
        if (std::holds_alternative<UnitEnd>(batch)) break;
        if (const auto *ocr = std::get_if<OcrRequest>(&batch)) raster = ocr->path;
    }
    ASSERT_FALSE(raster.isEmpty());
    OcrChannel channel(kWorker);
    QVariantMap argument;
    argument.insert(QStringLiteral("path"), raster);
    const QStringList lines = linesOf(runTask(channel.recognizeText(argument)));
    EXPECT_TRUE(lines.join(QLatin1Char(' ')).contains(QStringLiteral("Classified"), Qt::CaseInsensitive))
        << lines.join(QLatin1Char('|')).toStdString();
    // The session is closed only after recognition, because the raster's path came from it and the
    // worker has to be able to read that file until then.
    session.close();
}

TEST(OcrChannel, UnreadableFilesGiveTheirErrorCodes) {
    QTemporaryDir dir;
    // Returns the path of the written file. The QFile is closed when the lambda returns, so the
    // bytes are on disk before a worker opens it.
    auto write = [&](const char *name, const QByteArray &bytes) {
        QFile file(dir.filePath(QString::fromLatin1(name)));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return file.fileName();
    };
    struct Case {
        QString path;
        const char *code;
    };
    // The lengths 24 and 16 are given because the data holds zero bytes, at which a plain C string
    // would end. The first literal is split before "ftypheic" because "f" is a hex digit and would
    // otherwise join the escape in front of it. A missing file is reported like a damaged one,
    // while an empty path has a code of its own.
    const Case cases[] = {
        {write("photo.heic", QByteArray("\0\0\0\x18" "ftypheic\0\0\0\0mif1heic", 24)), "unsupported_format"},
        {write("notes.txt", "plain words"), "unsupported_format"},
        {write("cut.png", QByteArray("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16)), "decode_failed"},
        {dir.filePath(QStringLiteral("missing.png")), "decode_failed"},
        {QString(), "ocr_failed"},
    };
    // One channel serves all the cases, so a failed recognition must leave it usable for the next.
    OcrChannel channel(kWorker);
    for (const auto &c : cases) {
        QVariantMap argument;
        argument.insert(QStringLiteral("path"), c.path);
        EXPECT_EQ(errorCode(channel.recognizeText(argument)), QString::fromLatin1(c.code)) << c.path.toStdString();
    }
    OcrChannel missing(QStringLiteral("/nonexistent/RoziExtractionWorker"));
    QVariantMap argument;
    // This file exists and gives "unsupported_format" with a working worker, so the different code
    // below can only come from the worker that cannot be started.
    argument.insert(QStringLiteral("path"), cases[1].path);
    EXPECT_EQ(errorCode(missing.recognizeText(argument)), QStringLiteral("ocr_unavailable"));
}

TEST(OcrChannel, ARecognitionThatNeverEndsIsKilledAtTheLimit) {
    // Declared before the channel, so the virtual clock is in place when the time limit is set and
    // is destroyed after the channel.
    ScopedVirtualClock clock;
    // A child that never answers: the path argument lands in the shell's $1 and is ignored.
    OcrChannel channel(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("sleep 1000"), QStringLiteral("sh")});
    QVariantMap argument;
    argument.insert(QStringLiteral("path"), QStringLiteral("/tmp/any.png"));
    auto first = channel.recognizeText(argument);
    auto second = channel.recognizeText(argument);  // waits for the first
    // The two steps add up to exactly kLimit, with no real waiting.
    clock->advance(OcrChannel::kLimit - std::chrono::milliseconds(1));
    clock->advance(std::chrono::milliseconds(1));
    EXPECT_EQ(errorCode(std::move(first)), QStringLiteral("ocr_failed"));
    // The second recognition begins only when the first is over, so it is given a full limit of
    // its own: two limits pass in all.
    clock->advance(OcrChannel::kLimit);
    EXPECT_EQ(errorCode(std::move(second)), QStringLiteral("ocr_failed"));
}

// Checks the parsing alone; no worker is started.
TEST(OcrChannel, TheWorkersReplyGivesItsLinesOrItsError) {
    struct Case {
        const char *reply;
        const char *code;  // nullptr: the reply gives `lines`
        const char *message;
        QStringList lines;
    };
    // Entries of "lines" that are not strings are dropped, so ["a",3,null,["b"],"c"] gives "a" and
    // "c". An "error" that is not a string is ignored and the lines are used. The last row holds a
    // byte that is not valid UTF-8, so the whole reply fails to parse and counts as no result.
    const Case cases[] = {
        {R"({"lines":["Quarterly Report","Page 2"]})", nullptr, nullptr, {QStringLiteral("Quarterly Report"), QStringLiteral("Page 2")}},
        {R"({"lines":["a",3,null,["b"],"c"]})", nullptr, nullptr, {QStringLiteral("a"), QStringLiteral("c")}},
        {R"({"error":"decode_failed","message":"The image cannot be read"})", "decode_failed", "The image cannot be read", {}},
        // A message of another kind leaves the worker's code intact.
        {R"({"error":"unsupported_format","message":7})", "unsupported_format", "", {}},
        {R"({"error":"unsupported_format","message":{"text":"x"}})", "unsupported_format", "", {}},
        {R"({"error":"decode_failed"})", "decode_failed", "", {}},
        {R"({"error":5,"lines":["kept"]})", nullptr, nullptr, {QStringLiteral("kept")}},
        {R"({"lines":"one"})", "ocr_failed", "Text recognition gave no lines", {}},
        {R"(["lines"])", "ocr_failed", "Text recognition gave no result", {}},
        {"", "ocr_failed", "Text recognition gave no result", {}},
        {"{\"lines\":[\"\xff\"]}", "ocr_failed", "Text recognition gave no result", {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.reply);
        try {
            const QVariantList lines = OcrChannel::linesOfReply(QByteArray(c.reply));
            // Reached only when nothing was thrown, so a row that expects an error code fails
            // here.
            EXPECT_EQ(c.code, nullptr);
            QStringList texts;
            for (const QVariant &line : lines) texts.append(line.toString());
            EXPECT_EQ(texts, c.lines);
        } catch (const PlatformException &e) {
            // A fatal check: a row without an expected code has no code or message to compare
            // with, and what() tells what was thrown instead.
            ASSERT_NE(c.code, nullptr) << e.what();
            EXPECT_EQ(e.code(), QString::fromLatin1(c.code));
            EXPECT_EQ(e.message(), QString::fromLatin1(c.message));
        }
    }
}
