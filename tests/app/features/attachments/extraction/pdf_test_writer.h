#pragma once

// Small PDF documents made by the tests: pages with text in the standard fonts (F1 Helvetica,
// F2 Helvetica-Bold), stroked lines, a page rotation and an outline.

#include <QByteArray>
#include <QString>

#include <utility>
#include <vector>

namespace rozi::test {

struct TestPdfPage {
    QByteArray content;
    int rotate = 0;
    double width = 612;
    double height = 792;
};

// Content stream pieces.
inline QByteArray pdfNumber(double v) { return QByteArray::number(v, 'f', 2); }

inline QByteArray pdfText(double x, double y, double size, const QByteArray &text, bool bold = false) {
    QByteArray escaped = text;
    escaped.replace("\\", "\\\\").replace("(", "\\(").replace(")", "\\)");
    return "BT /" + QByteArray(bold ? "F2" : "F1") + " " + pdfNumber(size) + " Tf " + pdfNumber(x) + " " + pdfNumber(y) +
           " Td (" + escaped + ") Tj ET\n";
}

inline QByteArray pdfLine(double x1, double y1, double x2, double y2) {
    return pdfNumber(x1) + " " + pdfNumber(y1) + " m " + pdfNumber(x2) + " " + pdfNumber(y2) + " l S\n";
}

// A grid of stroked rules: horizontal rules at ys, vertical rules at xs, spanning each other.
inline QByteArray pdfGrid(const std::vector<double> &xs, const std::vector<double> &ys) {
    QByteArray out = "0.5 w\n";
    for (double y : ys) out += pdfLine(xs.front(), y, xs.back(), y);
    for (double x : xs) out += pdfLine(x, ys.back(), x, ys.front());
    return out;
}

// Marked content with an id, around content stream pieces.
inline QByteArray pdfMarked(const QByteArray &tag, int mcid, const QByteArray &content) {
    return "/" + tag + " <</MCID " + QByteArray::number(mcid) + ">> BDC\n" + content + "EMC\n";
}

// outline: (title, zero-based page) in order, all at the top level. structure: the kids of the
// structure tree root, where "PAGE0" stands for a reference to the first page.
inline QByteArray makeTestPdf(const std::vector<TestPdfPage> &pages,
                              const std::vector<std::pair<QByteArray, int>> &outline = {},
                              const QByteArray &structure = {}) {
    std::vector<QByteArray> objects;  // object i + 1
    auto add = [&](QByteArray body) {
        objects.push_back(std::move(body));
        return int(objects.size());
    };
    const int catalog = add({});
    const int pagesObj = add({});
    const int f1 = add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    const int f2 = add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold /Encoding /WinAnsiEncoding >>");
    std::vector<int> pageIds;
    for (const TestPdfPage &p : pages) {
        const int stream = add("<< /Length " + QByteArray::number(p.content.size()) + " >>\nstream\n" + p.content +
                               "\nendstream");
        QByteArray page = "<< /Type /Page /Parent " + QByteArray::number(pagesObj) + " 0 R /MediaBox [0 0 " +
                          pdfNumber(p.width) + " " + pdfNumber(p.height) + "] /Resources << /Font << /F1 " +
                          QByteArray::number(f1) + " 0 R /F2 " + QByteArray::number(f2) + " 0 R >> >> /Contents " +
                          QByteArray::number(stream) + " 0 R";
        if (p.rotate) page += " /Rotate " + QByteArray::number(p.rotate);
        pageIds.push_back(add(page + " >>"));
    }
    QByteArray kids;
    for (int id : pageIds) kids += QByteArray::number(id) + " 0 R ";
    objects[size_t(pagesObj - 1)] =
        "<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(qsizetype(pageIds.size())) + " >>";
    QByteArray catalogBody = "<< /Type /Catalog /Pages " + QByteArray::number(pagesObj) + " 0 R";
    if (!outline.empty()) {
        const int root = add({});
        std::vector<int> items;
        for (size_t i = 0; i < outline.size(); ++i) items.push_back(add({}));
        for (size_t i = 0; i < outline.size(); ++i) {
            QByteArray item = "<< /Title (" + outline[i].first + ") /Parent " + QByteArray::number(root) + " 0 R /Dest [" +
                              QByteArray::number(pageIds[size_t(outline[i].second)]) + " 0 R /XYZ null null null]";
            if (i > 0) item += " /Prev " + QByteArray::number(items[i - 1]) + " 0 R";
            if (i + 1 < outline.size()) item += " /Next " + QByteArray::number(items[i + 1]) + " 0 R";
            objects[size_t(items[i] - 1)] = item + " >>";
        }
        objects[size_t(root - 1)] = "<< /Type /Outlines /First " + QByteArray::number(items.front()) + " 0 R /Last " +
                                    QByteArray::number(items.back()) + " 0 R /Count " +
                                    QByteArray::number(qsizetype(items.size())) + " >>";
        catalogBody += " /Outlines " + QByteArray::number(root) + " 0 R";
    }
    if (!structure.isEmpty()) {
        QByteArray kids = structure;
        kids.replace("PAGE0", QByteArray::number(pageIds.front()) + " 0 R");
        catalogBody += " /MarkInfo << /Marked true >> /StructTreeRoot << /Type /StructTreeRoot /K [" + kids + "] >>";
    }
    objects[size_t(catalog - 1)] = catalogBody + " >>";

    QByteArray out = "%PDF-1.7\n";
    std::vector<qsizetype> offsets;
    for (size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(out.size());
        out += QByteArray::number(qsizetype(i + 1)) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const qsizetype xref = out.size();
    out += "xref\n0 " + QByteArray::number(qsizetype(objects.size() + 1)) + "\n0000000000 65535 f \n";
    for (qsizetype o : offsets) out += QByteArray::number(o).rightJustified(10, '0') + " 00000 n \n";
    out += "trailer\n<< /Size " + QByteArray::number(qsizetype(objects.size() + 1)) + " /Root " +
           QByteArray::number(catalog) + " 0 R >>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
    return out;
}

}  // namespace rozi::test
