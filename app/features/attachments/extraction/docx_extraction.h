#pragma once

#include "features/attachments/extraction/office_session.h"

#include <optional>

// Word documents: text units of up to 60 paragraphs (a heading starts a new one, located by the
// heading's text, otherwise "part N"), table units of up to 200 data rows that repeat the header
// row, and one picture unit per large enough picture right after the unit it occurs in.
class DocxExtractionSession : public OfficeExtractionSession {
public:
    static constexpr int kParagraphsPerUnit = 60;
    static constexpr int kRowsPerUnit = 200;
    static constexpr qint64 kMaxGridValue = 16384;

    DocxExtractionSession(const QString &path, StagedDir dir, const ExtractionLimits &limits = {});
    ~DocxExtractionSession() override;
    void close() override;

protected:
    void prepare(CancelToken &token) override;
    std::unique_ptr<OfficeUnitStream> render(const OfficeJson &description, CancelToken &token) override;
    QString noun() const override { return QStringLiteral("part"); }

private:
    struct Paragraph {
        OfficeCell text;
        bool heading = false;
    };
    class TextStream;
    class TableStream;

    void readHeadingStyles(CancelToken &token);
    Paragraph paragraph(XmlEventReader &events, CancelToken &token);
    bool isHeadingStyle(const QString &styleId, CancelToken &token);
    void picture(const XmlEvent &start, CancelToken &token);
    void flushPictures(const QString &locator, CancelToken &token);
    void skip(XmlEventReader &events, CancelToken &token);
    QString locator() const;
    void table(XmlEventReader &events, CancelToken &token);
    std::pair<OfficeCell, qint64> cell(XmlEventReader &events, CancelToken &token);
    std::unique_ptr<SpilledStringTable> freshPictures();

    std::unique_ptr<SpilledStringTable> pictures_;
    std::optional<QString> heading_;
    qint64 parts_ = 0;
    std::unique_ptr<SpilledStringTable> headingStyles_;
};

// The integer of a grid or outline attribute: decimal, 0 … 16384, else decodeFailed.
qint64 officeGridValue(const std::optional<QString> &value);
