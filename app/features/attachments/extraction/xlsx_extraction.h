#pragma once

#include "features/attachments/extraction/office_session.h"
#include "features/attachments/extraction/xlsx_formats.h"

#include <functional>
#include <optional>
#include <vector>

struct XlsxCell {
    OfficeCell value = QString();
    bool isText = true;
    bool hasValue = false;
};

struct XlsxRow {
    qint64 number = 0;
    qint64 columns = 0;           // 1 + the column of the last cell with a value
    std::vector<XlsxCell> cells;  // only in rows read with their texts
};

struct XlsxMerge {
    qint64 firstRow = 0, firstColumn = 0, lastRow = 0, lastColumn = 0, id = 0;
    OfficeJson toJson() const { return OfficeJson::array({firstRow, firstColumn, lastRow, lastColumn, id}); }
    static XlsxMerge fromJson(const OfficeJson &value);
};

// An A1 reference as (row number, 0-based column); anything else fails with decodeFailed.
std::pair<qint64, qint64> xlsxAddress(const QString &reference);
// The letters of a 1-based column count: 1 A, 27 AA, 16,384 XFD.
QString xlsxColumnLetters(qint64 count);

// Excel workbooks: each sheet's non-empty rows in units of 200 under its header rows (one to three,
// merged header cells joined with " / "), located "Sheet Name!A2:F201", as table passages with
// merged ranges filled in and numbers shown as their formats ask; then one unit ("Sheet Name chart")
// with the text of every chart the sheet draws.
class XlsxExtractionSession : public OfficeExtractionSession {
public:
    static constexpr qint64 kRowsPerUnit = 200;
    static constexpr qint64 kMaxRow = 1048576;
    static constexpr qint64 kMaxColumn = 16383;
    static constexpr qint64 kRowTextBudget = 262144;

    XlsxExtractionSession(const QString &path, StagedDir dir, const ExtractionLimits &limits = {});
    ~XlsxExtractionSession() override;
    void close() override;

    class RowReader;
    class UnitMerges;

protected:
    void prepare(CancelToken &token) override;
    std::unique_ptr<OfficeUnitStream> render(const OfficeJson &description, CancelToken &token) override;
    QString noun() const override { return QStringLiteral("rows"); }

private:
    class RowUnitStream;
    class ChartUnitStream;
    friend class RowReader;
    friend class RowUnitStream;

    // The chart parts a sheet draws, in relationship and document order, until `visit` says stop.
    void chartParts(const QString &sheetPart, CancelToken &token, const std::function<bool(const QString &)> &visit);

    void readSharedStrings(CancelToken &token);
    void readWorkbook(CancelToken &token);
    void listSheet(const QString &part, const QString &name, CancelToken &token);
    struct Header {
        QString path;
        qint64 length = 0;
        qint64 depth = 1;
    };
    Header writeHeader(std::vector<XlsxRow> &candidates, const QString &mergesPath, qint64 columns, CancelToken &token);
    std::vector<XlsxMerge> readMerges(const QString &path, CancelToken &token);
    XlsxCell readCell(XmlEventReader &events, const XmlEvent &start, bool materialize, CancelToken &token);
    OfficeCell smallCell(const OfficeCell &value, CancelToken &token);
    void activate(const OfficeJson &unit, CancelToken &token);
    void fillMerges(XlsxRow &row, CancelToken &token);
    void closeCursor();

    std::unique_ptr<SpilledStringTable> strings_;
    std::unique_ptr<SpilledStringTable> styles_;
    XlsxNumberFormats formats_;
    bool date1904_ = false;
    bool tablesOpen_ = false;

    // The rendering cursor: one pass over a sheet shared by its units rendered in order.
    std::unique_ptr<RowReader> rowIterator_;
    QString rowPart_;
    qint64 rowPosition_ = 0;
    std::unique_ptr<UnitMerges> unitMerges_;
    std::unique_ptr<OfficeIndex> anchors_;
};
