#pragma once

// Workbook number formats: the styles part's cell formats and custom codes, and the text a numeric
// cell shows under its code (ISO dates, times, elapsed times, percentages, fixed decimals and
// thousands grouping; everything else as stored).
#include "features/attachments/extraction/office_tables.h"

#include <QString>

#include <map>

class XlsxNumberFormats {
public:
    static constexpr qsizetype kMaxCodeUnits = 16384;
    static constexpr size_t kMaxCodes = 4096;
    static constexpr qint64 kMaxCodeBytes = 8 << 20;

    XlsxNumberFormats();
    // Reads "xl/styles.xml" when the package has it: every numFmt (a missing or malformed id or
    // code fails with decodeFailed) and the numFmtId of every xf inside cellXfs, into `styles`.
    void read(OoxmlPackage &package, SpilledStringTable &styles, CancelToken &token);
    // The code stored for an id, or the empty text.
    QString code(qint64 id) const;
    qint64 bytes() const { return bytes_; }
    // The text of a numeric cell of style `styleIndex` (an index into `styles`).
    QString format(const QString &raw, qint64 styleIndex, SpilledStringTable &styles, bool date1904,
                   CancelToken &token) const;

private:
    void put(qint64 id, const QString &code);
    std::map<qint64, QString> codes_;
    qint64 bytes_ = 0;
};

// The text of the stored number `raw` under the format code `code`.
QString formatXlsxNumber(const QString &raw, const QString &code, bool date1904);
