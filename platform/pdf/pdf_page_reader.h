#pragma once

#include <QImage>
#include <QString>

#include <memory>
#include <optional>

// The one gateway to the PDF library (MuPDF): opens one document and reads its pages' size,
// text, image coverage and gray renderings. Every call that reads a page loads it afresh and
// reports failure as an empty result. Not thread-safe: one reader belongs to one thread.
class PdfPageReader {
public:
    enum class OpenStatus { ok, passwordProtected, failed };
    struct PageSize {
        double width = 0;
        double height = 0;
    };

    PdfPageReader();
    ~PdfPageReader();
    PdfPageReader(const PdfPageReader &) = delete;
    PdfPageReader &operator=(const PdfPageReader &) = delete;

    OpenStatus open(const QString &path);
    int pageCount() const;
    // The page's bounding box in points.
    std::optional<PageSize> pageSize(int index);
    // The text of the page, visible or not: characters in reading order, "\n" after each line.
    std::optional<QString> pageText(int index);
    // The share of a 64 × 64 grid over the page that images touch, in [0, 1].
    std::optional<double> imageCoverage(int index);
    // The page rendered to exactly width × height 8-bit gray pixels on white.
    std::optional<QImage> renderGray(int index, int width, int height);
    void closeDocument();

    // Work in progress stops soon after *flag becomes non-zero (set from any thread).
    int *abortFlag();

private:
    struct State;
    std::unique_ptr<State> state_;
};
