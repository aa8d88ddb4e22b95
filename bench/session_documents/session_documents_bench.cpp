// The all-data document of a 3-hour session (6 KB recap, 30 KB notes with lists and tables, 40
// to-dos, 20 highlights, 100 chat exchanges) rendered to PDF (paragraph model, glyph check, own page
// flow in Inter) and to Word (paragraph model, XML parts, in-memory ZIP). Anchors in the same run:
// QTextDocument::setMarkdown of the document's Markdown printed to an A4 QPdfWriter, and an md4c
// parse of the same Markdown plus libzip writing six buffers of the Word parts' total size (their
// own bytes).
// Ten repetitions each; compare the medians. Targets: PDF <= 1.5x its anchor, Word <= 2x its anchor.
#include "features/session_details/session_artifact_binary_renderer.h"
#include "features/session_details/session_artifact_document.h"

#include <QBuffer>
#include <QFile>
#include <QGuiApplication>
#include <QPageLayout>
#include <QPageSize>
#include <QPdfWriter>
#include <QTextDocument>

#include <benchmark/benchmark.h>

#include "support/bench_pairs.h"
#include <md4c.h>
#include <zip.h>

namespace {

// Uses no random numbers, so each call returns the same content and the renderers and their
// anchors work on equal documents.
SessionArtifactDocument threeHourSession() {
    SessionArtifactInput input;
    input.title = QStringLiteral("Quarterly planning");
    input.dateText = QStringLiteral("Thursday, March 5, 2026");
    // A bare number; the unit is among the labels below, as "minutes".
    input.duration = QStringLiteral("180");
    QString recap;
    // Adds whole topics until the text reaches 6,000 characters. A topic takes about 140, so the
    // loop stops after 43 of them, slightly over the mark. One arg(i) fills all the %1 places of a
    // topic.
    for (int i = 0; recap.size() < 6'000; ++i)
        recap += QStringLiteral("## Topic %1\nThe team reviewed **item %1** and agreed on *next steps* for the quarter.\n"
                                "- Owner named for item %1\n- Date set for the follow-up\n\n")
                     .arg(i);
    input.recap = recap;
    QString notes;
    for (int i = 0; notes.size() < 30'000; ++i) {
        notes += QStringLiteral("### Section %1\nDiscussion of the budget line %1 with the figures of last quarter.\n\n").arg(i);
        // The three spaces before the nested item match the width of "2. ", which is what makes
        // Markdown nest it under the second point.
        notes += QStringLiteral("1. First point of %1\n2. Second point, longer, so that it wraps across the line width of a page\n"
                                "   - nested detail\n3. Third point\n\n")
                     .arg(i);
        // Every section ends in a table, so table handling is exercised throughout the notes and
        // not just once.
        notes += QStringLiteral("| Item | Owner | Due |\n|---|---|---|\n| Line %1 | Anna | Friday |\n| Line %1b | Ben | Monday |\n\n").arg(i);
    }
    input.meetingMinutes = notes;
    input.notes = QStringLiteral("Bring the printed budget.\nCall the vendor.");
    for (int i = 0; i < 20; ++i)
        input.highlights.push_back({QStringLiteral("Highlight %1").arg(i), QStringLiteral("The main idea of highlight %1.").arg(i),
                                    QStringLiteral("What was said at moment %1,\nover two lines.").arg(i),
                                    QStringLiteral("Why moment %1 matters for the plan.").arg(i)});
    // The last value is true for every tenth exchange, 10 of the 100.
    for (int i = 0; i < 100; ++i)
        input.messages.push_back({QStringLiteral("Question %1 about the meeting?").arg(i),
                                  QStringLiteral("An answer of a few sentences to question %1. It names the owner and the date, "
                                                 "and says what is still open.")
                                      .arg(i),
                                  i % 10 == 0});
    // The first flag is set on 10 to-dos and the second on 8. Both are set on numbers 0 and 20 and
    // neither on 24, so all four combinations occur.
    for (int i = 0; i < 40; ++i) input.todos.push_back({QStringLiteral("To-do %1 from the meeting").arg(i), i % 4 == 0, i % 5 == 0});
    // The labels are matched by position, so an entry out of order would still compile and put the
    // wrong caption on a section.
    SessionArtifactLabels labels{"Date",       "Duration",  "minutes",   "Summary", "Detailed Notes", "Notes",
                                 "Highlights", "Main Idea", "Quote",     "Insight", "Chat History",   "Your To-Dos",
                                 "Exported",   "Completed", "Pending",   "Suggestion", "Q",           "A"};
    return SessionArtifactComposer::allData(input, labels);
}

// Reads from the resources built into the executable. A path that is not among them yields an
// empty array, not an error, so the names must match the resource entries.
QByteArray asset(const char *path) {
    QFile file(QStringLiteral(":/") + QLatin1String(path));
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

// The document and both fonts are loaded before the loop. An iteration covers everything from the
// paragraph model to the finished PDF bytes.
void BM_Pdf(benchmark::State &state) {
    const SessionArtifactDocument document = threeHourSession();
    const QByteArray regular = asset("assets/fonts/Inter/Inter-Regular.ttf");
    const QByteArray semiBold = asset("assets/fonts/Inter/Inter-SemiBold.ttf");
    for (auto _ : state) {
        const std::vector<ArtifactParagraph> paragraphs = artifactParagraphs(document);
        // Checks the same paragraphs and fonts that layoutPages then receives, and its cost is
        // part of the measured time.
        SessionArtifactPdfRenderer::ensureGlyphCoverage(paragraphs, regular, semiBold);
        const QByteArray pdf = SessionArtifactPdfRenderer::layoutPages(paragraphs, regular, semiBold);
        benchmark::DoNotOptimize(pdf.size());
    }
}

// The Markdown is rendered once, outside the loop, so the anchor pays only for parsing it, laying
// it out and printing it.
void BM_AnchorQTextDocumentPdf(benchmark::State &state) {
    const QString markdown = SessionArtifactMarkdownRenderer::render(threeHourSession());
    for (auto _ : state) {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QPdfWriter writer(&buffer);
        // At 72 dots per inch a device unit equals one point, the unit in which the 48-point
        // margins are given.
        writer.setResolution(72);
        writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(48, 48, 48, 48),
                                         QPageLayout::Point));
        QTextDocument doc;
        doc.setMarkdown(markdown);
        doc.print(&writer);
        benchmark::DoNotOptimize(bytes.size());
    }
}

// Only the build of the document is left out; the paragraph model, the XML and the ZIP are all
// made anew in each iteration.
void BM_Docx(benchmark::State &state) {
    const SessionArtifactDocument document = threeHourSession();
    for (auto _ : state) {
        const QByteArray docx = SessionArtifactDocxRenderer::render(document);
        benchmark::DoNotOptimize(docx.size());
    }
}

// md4c stops parsing when a callback returns anything but 0, so these let it run through the whole
// text while adding almost no work of their own.
int noBlock(MD_BLOCKTYPE, void *, void *) { return 0; }
int noSpan(MD_SPANTYPE, void *, void *) { return 0; }
int noText(MD_TEXTTYPE, const MD_CHAR *, MD_SIZE, void *) { return 0; }

void BM_AnchorMd4cAndZip(benchmark::State &state) {
    const SessionArtifactDocument document = threeHourSession();
    const QByteArray markdown = SessionArtifactMarkdownRenderer::render(document).toUtf8();
    // Six buffers of the Word parts' total size: the parts' own bytes, so that deflate meets the
    // same data (filler bytes would compress several times faster than any document).
    std::vector<QByteArray> buffers;
    // The buffers are made once and must outlive the loop, because the ZIP sources below refer to
    // their bytes without copying them.
    for (const auto &part : SessionArtifactDocxRenderer::docxParts(document)) buffers.push_back(part.xml.toUtf8());
    // Zeroing the struct also sets abi_version to 0, the value md4c requires. The five callbacks
    // must all be set, as md4c calls them without a null check.
    MD_PARSER parser{};
    // The GitHub dialect turns on tables, which the notes contain; without it those lines would be
    // parsed as ordinary text.
    parser.flags = MD_DIALECT_GITHUB | MD_FLAG_NOHTML;
    parser.enter_block = noBlock;
    parser.leave_block = noBlock;
    parser.enter_span = noSpan;
    parser.leave_span = noSpan;
    parser.text = noText;
    for (auto _ : state) {
        md_parse(markdown.constData(), MD_SIZE(markdown.size()), &parser, nullptr);
        zip_error_t error;
        // Starts as an empty memory buffer that grows as the archive is written, so no disk access
        // enters the timing.
        zip_source_t *target = zip_source_buffer_create(nullptr, 0, 0, &error);
        zip_t *archive = zip_open_from_source(target, ZIP_TRUNCATE, &error);
        // zip_close gives up the archive's reference to the target. This extra one, taken
        // beforehand, keeps the finished bytes alive for the stat call.
        zip_source_keep(target);
        for (std::size_t i = 0; i < buffers.size(); ++i)
            zip_file_add(archive, ("part" + std::to_string(i)).c_str(),
                         zip_source_buffer(archive, buffers[i].constData(), zip_uint64_t(buffers[i].size()), 0), 0);
        // The parts were only registered until now; libzip reads, compresses and writes them here,
        // so the buffers have to be valid up to this call.
        zip_close(archive);
        zip_stat_t stat;
        zip_source_stat(target, &stat);
        benchmark::DoNotOptimize(stat.size);
        // Drops the last reference and with it the archive's memory, so nothing piles up from one
        // iteration to the next.
        zip_source_free(target);
    }
}

}  // namespace

// Repetitions(10) appends "/repeats:10" to the name, and main() looks the benchmarks up under that
// full name.
BENCHMARK(BM_Pdf)->Unit(benchmark::kMillisecond)->Repetitions(10)->ReportAggregatesOnly(true);
BENCHMARK(BM_AnchorQTextDocumentPdf)->Unit(benchmark::kMillisecond)->Repetitions(10)->ReportAggregatesOnly(true);
BENCHMARK(BM_Docx)->Unit(benchmark::kMillisecond)->Repetitions(10)->ReportAggregatesOnly(true);
BENCHMARK(BM_AnchorMd4cAndZip)->Unit(benchmark::kMillisecond)->Repetitions(10)->ReportAggregatesOnly(true);

int main(int argc, char **argv) {
    // Fonts and text layout in Qt need a QGuiApplication, so it is created before any benchmark
    // runs.
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    // Each entry pairs a benchmark with its anchor and ends with the highest accepted ratio, 1.5
    // for PDF and 2.0 for Word. A change to a function's name or its repetition count has to be
    // repeated here.
    bench::runPaired({
        {"session_documents_pdf", {"BM_Pdf/repeats:10"}, {"BM_AnchorQTextDocumentPdf/repeats:10"}, 1.5},
        {"session_documents_docx", {"BM_Docx/repeats:10"}, {"BM_AnchorMd4cAndZip/repeats:10"}, 2.0},
    });
    return 0;
}
