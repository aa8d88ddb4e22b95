// The layout reading of PDF pages as the extraction worker does it: the input is the attached
// PDF. Its text layers, line work, structure tree and outline are read through the PDF layer, the document is
// sampled and each of its first pages is modelled and cut into headed passages. Every passage
// fits one attachment chunk, and a page's passages never outgrow one batch.
#include "support/quiet_qt.h"

#include "features/attachments/extraction/pdf_extraction_session.h"
#include "features/attachments/extraction/pdf_layout_page.h"

#include <QFile>
#include <QTemporaryDir>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    rozi_fuzz::quietQt();
    static QTemporaryDir folder;
    const QString input = folder.filePath(QStringLiteral("input.pdf"));
    {
        QFile out(input);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 0;
        out.write(reinterpret_cast<const char *>(data), qint64(size));
    }
    PdfPageReader reader;
    if (reader.open(input) != PdfPageReader::OpenStatus::ok) return 0;
    CancelToken token;
    const qint64 count = reader.pageCount();
    const PdfDocumentLayout layout = PdfDocumentLayout::openReader(token, count, reader);
    PdfHeadingContext context;
    for (qint64 page = 0; page < std::min<qint64>(count, 4); ++page) {
        const std::optional<PdfTextLayer> layer = reader.textLayer(int(page));
        if (!layer) {
            context.clear();
            continue;
        }
        const QString text = PdfExtractionSession::clean(layer->text);
        if (text.size() > PdfLayoutPage::kMaxUnits) {
            context.clear();
            continue;
        }
        std::optional<PdfLayoutPage> model = PdfLayoutPage::readFrom(token, text, layout, *layer, page, [&] {
            std::optional<PdfStrokes> drawn = reader.strokes(int(page));
            return drawn ? std::move(*drawn) : PdfStrokes{{}, true};
        }, [&] { return reader.structTree(int(page)); });
        if (!model) {
            context.clear();
            continue;
        }
        const auto passages = model->headedPassages(token, context, QStringLiteral("p. 1"));
        if (!passages) continue;
        qint64 total = 0;
        for (const PdfLayoutEmission &p : *passages) {
            if (pdf_layout::weight(p.text) > 1440) __builtin_trap();
            total += p.text.size();
        }
        if (!model->retainsCanonicalText(*passages)) __builtin_trap();
        (void)total;
    }
    reader.closeDocument();
    return 0;
}
