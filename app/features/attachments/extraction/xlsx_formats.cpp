/*
 * Turns the number stored in a cell into the text its number format asks for. read() walks the
 * workbook's style part once, keeping custom codes by id in codes_ and appending one format id per
 * cell style to the caller's spilled table, so it has to run before format() can resolve a style.
 * format() then goes from style index to format id to code, and formatXlsxNumber() takes either a
 * date/time path or a decimal path. Codes and values outside the supported patterns fall back to
 * the raw text, while a malformed numFmt makes read() fail.
 */
#include "features/attachments/extraction/xlsx_formats.h"

#include <QDate>
#include <QRegularExpression>

#include <cmath>
#include <cstdio>
#include <vector>

namespace {

QString two(qint64 v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); }

QString isoDay(const QDate &date) {
    return QStringLiteral("%1-%2-%3")
        .arg(QString::number(date.year()).rightJustified(4, QLatin1Char('0')), two(date.month()), two(date.day()));
}

// `value` in fixed point with `decimals` digits: the exact binary value rounded half away from zero.
QString fixedPoint(double value, int decimals) {
    const bool negative = value < 0;
    // glibc prints the exact decimal expansion of a double when asked for enough digits.
    std::vector<char> buffer(1200);
    // No double needs more than 1,074 fraction digits, so nothing is rounded here and the digit
    // test below sees the true value. The buffer leaves 98 digits for the whole part;
    // formatXlsxNumber() stays far below that by refusing 1e21 and above.
    std::snprintf(buffer.data(), buffer.size(), "%.1100f", std::fabs(value));
    QByteArray digits(buffer.data());
    const qsizetype point = digits.indexOf('.');
    QByteArray whole = digits.left(point);
    QByteArray fraction = digits.mid(point + 1);
    const bool roundUp = fraction.at(decimals) >= '5';
    QByteArray kept = whole + fraction.left(decimals);
    // Carries through the digits with the point left out: 99.5 at 0 decimals keeps "99", turns it
    // into "00", runs off the front and gains a leading 1, giving "100".
    if (roundUp) {
        qsizetype i = kept.size() - 1;
        for (; i >= 0; --i) {
            if (kept[i] == '9') {
                kept[i] = '0';
            } else {
                kept[i] = char(kept[i] + 1);
                break;
            }
        }
        if (i < 0) kept.prepend('1');
    }
    QByteArray out = kept.left(kept.size() - decimals);
    if (decimals > 0) out += '.' + kept.right(decimals);
    return (negative ? QStringLiteral("-") : QString()) + QString::fromLatin1(out);
}

QString groupThousands(const QString &text) {
    const qsizetype point = text.indexOf(QLatin1Char('.'));
    QString whole = point < 0 ? text : text.left(point);
    const QString rest = point < 0 ? QString() : text.mid(point);
    const bool negative = whole.startsWith(QLatin1Char('-'));
    if (negative) whole.remove(0, 1);
    QString grouped;
    for (qsizetype i = 0; i < whole.size(); ++i) {
        grouped += whole.at(i);
        // Counts the digits still to come, so "-1234567.5" becomes "-1,234,567.5"; the sign and
        // fraction were set aside first.
        const qsizetype after = whole.size() - i - 1;
        if (after > 0 && after % 3 == 0) grouped += QLatin1Char(',');
    }
    return (negative ? QStringLiteral("-") : QString()) + grouped + rest;
}

}  // namespace

QString formatXlsxNumber(const QString &raw, const QString &code, bool date1904) {
    static const QRegularExpression kMarker(QStringLiteral("\\[([hms]+)\\]"));
    static const QRegularExpression kLiterals(QStringLiteral("\"[^\"]*\"|\\\\.|\\[[^\\]]*\\]"));
    static const QRegularExpression kSecondDigits(QStringLiteral("s+\\.(0+)"));
    static const QRegularExpression kDecimals(QStringLiteral("0\\.(0+)"));
    static const QRegularExpression kPlain(QStringLiteral("^0(?:\\.0+)?$"));

    QString f = code.trimmed().toLower();
    bool ok = false;
    const QString trimmed = raw.trimmed();
    const double value = trimmed.toDouble(&ok);
    if (!ok || std::isinf(value) || std::isnan(value)) return raw;
    const QRegularExpressionMatch markerMatch = kMarker.match(f);
    const QString marker = markerMatch.hasMatch() ? markerMatch.captured(1) : QString();
    // The elapsed-time marker must be captured before this, since bracketed parts go too. Without
    // the removal, the d in [Red] or a letter in quoted text would pass for a date or time field.
    f.remove(kLiterals);
    // An m selects neither path by itself, because after lowercasing it can mean months or
    // minutes.
    const bool isDate = f.contains(QLatin1Char('y')) || f.contains(QLatin1Char('d'));
    const bool isTime = !marker.isEmpty() || f.contains(QLatin1Char('h')) || f.contains(QLatin1Char('s'));

    if (isDate || isTime) {
        const double floored = std::floor(value);
        // Keeps the cast to qint64 defined and, with at most 6 second digits, keeps ticks below
        // about 8.64e18, which still fits in qint64.
        if (floored < -100000000.0 || floored > 100000000.0) return raw;
        const qint64 n = qint64(floored);
        // The 1900 system counts a 29 February 1900 that never existed, so serials from 60 on
        // shift back a day: 59 and 60 both give 1900-02-28, and 61 gives 1900-03-01.
        const QDate day = date1904 ? QDate(1904, 1, 1).addDays(n) : QDate(1899, 12, 31).addDays(n >= 60 ? n - 1 : n);
        if (!isTime) return isoDay(day);

        const QRegularExpressionMatch digits = kSecondDigits.match(f);
        const int p = digits.hasMatch() ? int(digits.captured(1).size()) : 0;
        if (p > 6) return raw;
        qint64 scale = 1;
        for (int i = 0; i < p; ++i) scale *= 10;
        // A marker asks for elapsed time, so whole days count as well: 1.5 under [h]:mm:ss gives
        // 36:00:00. Without one, only the part of the day after the floor matters, which is never
        // negative.
        const double amount = marker.isEmpty() ? value - floored : std::fabs(value);
        // Rounds once, to the smallest unit shown, and derives every field from that integer, so
        // seconds can never print as 60.
        const qint64 ticks = std::llround(amount * 86400.0 * double(scale));
        const qint64 seconds = ticks / scale;
        const qint64 totalMinutes = seconds / 60;
        const qint64 totalHours = seconds / 3600;
        const qint64 hourOfDay = totalHours % 24;
        const qint64 minute = totalMinutes - 60 * totalHours;
        const bool ampm = f.contains(QLatin1String("am/pm"));

        QString text;
        if (marker.startsWith(QLatin1Char('s'))) {
            text = QString::number(seconds);
        } else if (marker.startsWith(QLatin1Char('m'))) {
            text = QString::number(totalMinutes);
        } else if (marker.isEmpty() && !f.contains(QLatin1Char('h'))) {
            text = two(minute);
        } else {
            // On the 12-hour clock, hour 0 becomes 12 and hour 13 becomes 1.
            const qint64 hour = !marker.isEmpty() ? totalHours : ampm ? ((hourOfDay + 11) % 12) + 1 : hourOfDay;
            text = f.contains(QLatin1String("hh")) && !ampm ? two(hour) : QString::number(hour);
            if (marker.isEmpty() || f.contains(QLatin1Char('m'))) text += QLatin1Char(':') + two(minute);
        }
        if (f.contains(QLatin1Char('s'))) {
            if (!marker.startsWith(QLatin1Char('s'))) {
                if (f.contains(QLatin1Char(':'))) text += QLatin1Char(':');
                text += two(seconds % 60);
            }
            if (p > 0) text += QLatin1Char('.') + QString::number(ticks % scale).rightJustified(p, QLatin1Char('0'));
        }
        if (!marker.isEmpty() && value < 0) text.prepend(QLatin1Char('-'));
        if (ampm) text += hourOfDay > 11 ? QStringLiteral(" PM") : QStringLiteral(" AM");
        if (isDate) {
            // Rounding can reach midnight: 1.999999 under yyyy-mm-dd h:mm rounds to 86,400
            // seconds, so the time reads 0:00 and the date must move on to 1900-01-02.
            const qint64 carried = marker.isEmpty() ? ticks / (scale * 86400) : 0;
            text = isoDay(day.addDays(carried)) + QLatin1Char(' ') + text;
        }
        return text;
    }

    const bool percent = f.contains(QLatin1Char('%'));
    const bool grouped = f.contains(QLatin1String("#,##0"));
    const QRegularExpressionMatch decimalsMatch = kDecimals.match(f);
    const qsizetype decimals = decimalsMatch.hasMatch() ? decimalsMatch.captured(1).size() : 0;
    // Scientific, fraction and General codes end here and keep the raw text.
    if (!percent && !grouped && !kPlain.match(f).hasMatch()) return raw;
    if (decimals > 20 || std::fabs(value) >= 1e21) return raw;
    // Scaling comes before rounding, so 0.256 under 0% gives 26%. Grouping has to follow, as it
    // works on the finished digits.
    QString text = fixedPoint(percent ? value * 100 : value, int(decimals));
    if (grouped) text = groupThousands(text);
    if (percent) text += QLatin1Char('%');
    return text;
}

XlsxNumberFormats::XlsxNumberFormats() {
    const std::pair<qint64, const char *> builtIn[] = {
        {1, "0"},          {2, "0.00"},          {3, "#,##0"},       {4, "#,##0.00"},       {9, "0%"},
        {10, "0.00%"},     {14, "yyyy-mm-dd"},   {15, "yyyy-mm-dd"}, {16, "yyyy-mm-dd"},    {17, "yyyy-mm-dd"},
        {18, "h:mm AM/PM"}, {19, "h:mm:ss AM/PM"}, {20, "h:mm"},     {21, "h:mm:ss"},       {22, "yyyy-mm-dd h:mm"},
        {45, "mm:ss"},     {46, "[h]:mm:ss"},    {47, "mmss.0"}};
    // These go in first so that a workbook's own numFmt with the same id replaces them through
    // put().
    for (const auto &[id, code] : builtIn) {
        codes_[id] = QString::fromLatin1(code);
        bytes_ += qint64(qstrlen(code));
    }
}

QString XlsxNumberFormats::code(qint64 id) const {
    const auto it = codes_.find(id);
    return it == codes_.end() ? QString() : it->second;
}

// Stores a code within the count and size limits. The old entry is removed before they are
// checked, so a replacement isn't charged for what it replaces; if the new code is refused, the id
// is left with no code and its numbers stay raw.
void XlsxNumberFormats::put(qint64 id, const QString &code) {
    if (id < 0 || id > 65535) return;
    if (const auto it = codes_.find(id); it != codes_.end()) {
        bytes_ -= it->second.toUtf8().size();
        codes_.erase(it);
    }
    const qint64 length = code.toUtf8().size();
    if (code.size() > kMaxCodeUnits || codes_.size() >= kMaxCodes || bytes_ + length > kMaxCodeBytes) return;
    codes_[id] = code;
    bytes_ += length;
}

void XlsxNumberFormats::read(OoxmlPackage &package, SpilledStringTable &styles, CancelToken &token) {
    const QString part = QStringLiteral("xl/styles.xml");
    if (!package.hasPart(part)) return;
    const std::unique_ptr<XmlEventReader> events = package.events(part, token);
    bool inCellXfs = false;
    while (std::optional<XmlEvent> e = events->next()) {
        const QString local = xmlLocal(e->name);
        if (e->kind == XmlEvent::Kind::start) {
            if (local == QLatin1String("numFmt")) {
                const std::optional<QString> id = xmlAttribute(*e, QStringLiteral("numFmtId"));
                const std::optional<QString> formatCode = xmlAttribute(*e, QStringLiteral("formatCode"));
                bool ok = false;
                const qint64 number = id ? id->trimmed().toLongLong(&ok, 10) : 0;
                if (!ok || !formatCode) throwDecodeFailed();
                put(number, *formatCode);
            } else if (local == QLatin1String("cellXfs")) {
                inCellXfs = true;
            } else if (local == QLatin1String("xf") && inCellXfs) {
                // A cell's style index is a position in this list, so each xf inside cellXfs must
                // add exactly one entry, even without a numFmtId. The xf elements outside cellXfs
                // would shift the positions and are skipped.
                styles.add(xmlAttribute(*e, QStringLiteral("numFmtId")).value_or(QStringLiteral("0")));
            }
        } else if (e->kind == XmlEvent::Kind::end && local == QLatin1String("cellXfs")) {
            inCellXfs = false;
        }
    }
}

QString XlsxNumberFormats::format(const QString &raw, qint64 styleIndex, SpilledStringTable &styles, bool date1904,
                                  CancelToken &token) const {
    // Also covers a workbook with no style part, where read() adds nothing to the table.
    if (styleIndex < 0 || styleIndex >= styles.end()) return raw;
    bool ok = false;
    qint64 id = officeLabel(styles.textAt(styleIndex), token).toLongLong(&ok, 10);
    // An unreadable id counts as 0, which has no built-in code, so the raw text is returned unless
    // the workbook defines one for it.
    if (!ok) id = 0;
    return formatXlsxNumber(raw, code(id), date1904);
}
