/*
 * Rewrites a line of English in four passes, each reading the string the pass before it built:
 * years after a year word, then numbers, then symbols and AM/PM, then white space. The order
 * matters: a year must become words before the number pass can read it as a plain cardinal, and a
 * `$` or `%` that belongs to a number must be taken with it before the symbol pass spells it
 * alone. In the number pass candidateEnd finds how far a number reaches and expand picks the
 * reading from its shape. Every number reading but a year's goes through cardinal, whose exception
 * ends the whole line.
 */
#include "features/read_aloud/orvane_number_normalizer.h"

#include "features/read_aloud/orvane_errors.h"

#include <QStringList>

namespace orvane {

namespace {

// Indexed by value, 0 to 19. The digit-by-digit readings (fractions, numbers with a leading zero)
// use its first ten entries.
const char *const kOnes[] = {"zero",    "one",     "two",       "three",    "four",     "five",    "six",
                             "seven",   "eight",   "nine",      "ten",      "eleven",   "twelve",  "thirteen",
                             "fourteen", "fifteen", "sixteen",  "seventeen", "eighteen", "nineteen"};
// Indexed by the tens digit. The first two stay blank because under1000 takes everything below 20
// from kOnes.
const char *const kTens[] = {"", "", "twenty", "thirty", "forty", "fifty", "sixty", "seventy", "eighty", "ninety"};
// Indexed by the group of three digits, counted from the right. Nineteen digits make six full
// groups and one digit more, so index 6 is the highest that cardinal reaches.
const char *const kScales[] = {"", "thousand", "million", "billion", "trillion", "quadrillion", "quintillion"};

// ASCII digits only, unlike QChar::isDigit: callers subtract u'0' to index kOnes, so a digit of
// another script must not pass.
bool isDigit(QChar c) { return c >= u'0' && c <= u'9'; }
bool isAlnum(QChar c) { return isDigit(c) || (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }

const char *symbolWord(QChar c) {
    switch (c.unicode()) {
    case u'+': return "plus";
    case u'=': return "equals";
    case u'&': return "and";
    case u'@': return "at";
    case u'#': return "hash";
    case u'*': return "times";
    case u'<': return "less than";
    case u'>': return "greater than";
    case u'%': return "percent";
    case u'$': return "dollar";
    case u'/': return "slash";
    case u'\\': return "backslash";
    case u'_': return "underscore";
    case u'|': return "bar";
    case u'^': return "caret";
    case u'~': return "tilde";
    default: return nullptr;
    }
}

// What may stand beside AM or PM. Symbols count because the same pass puts spaces around their
// words; a hyphen or an apostrophe does not count.
bool isBoundary(QChar c) {
    static const QString marks = QStringLiteral(" \t\r\n.,!?;:()[]{}\"");
    return marks.contains(c) || symbolWord(c);
}

// The singular unit; expand adds the plural "s". Pound and euro have no entry in symbolWord, so
// without an amount they stay in the text as they are.
const char *currencyWord(QChar c) {
    if (c == u'$') return "dollar";
    if (c == u'\u00a3') return "pound";
    if (c == u'\u20ac') return "euro";
    return nullptr;
}

// Takes 0 to 999. The recursion goes one level deep, for the part after the hundreds: 342 gives
// "three hundred" + " and " + "forty two".
QString under1000(int n) {
    if (n < 20) return QString::fromLatin1(kOnes[n]);
    if (n < 100) return QString::fromLatin1(kTens[n / 10]) + (n % 10 ? QStringLiteral(" ") + QString::fromLatin1(kOnes[n % 10]) : QString());
    QString out = QString::fromLatin1(kOnes[n / 100]) + QStringLiteral(" hundred");
    if (n % 100) out += QStringLiteral(" and ") + under1000(n % 100);
    return out;
}

// Reads a four-digit year as two pairs: 1984 is "nineteen eighty four", 1905 "nineteen o five",
// 1900 "nineteen hundred".
QString yearReading(int y) {
    // The pairs would turn 2005 into "twenty o five", so these ten years have their own reading,
    // "two thousand five".
    if (y >= 2000 && y <= 2009) return y == 2000 ? QStringLiteral("two thousand") : QStringLiteral("two thousand ") + under1000(y % 100);
    const int rest = y % 100;
    QString out = under1000(y / 100);
    if (rest == 0) out += QStringLiteral(" hundred");
    else if (rest < 10) out += QStringLiteral(" o ") + QString::fromLatin1(kOnes[rest]);
    else out += u' ' + under1000(rest);
    return out;
}

QString decimalReading(QString text) {
    QString out;
    if (text.startsWith(u'-')) {
        text.remove(0, 1);
        out = QStringLiteral("minus ");
    }
    const qsizetype dot = text.indexOf(u'.');
    // Only the whole part is bound by cardinal's 19 digits. The fraction is spelled digit by digit
    // at any length and keeps its zeros: "-3.05" is "minus three point zero five".
    out += EnglishNumberNormalizer::cardinal(dot < 0 ? text : text.left(dot));
    if (dot >= 0) {
        QStringList digits;
        for (QChar c : text.mid(dot + 1)) digits << QString::fromLatin1(kOnes[c.unicode() - u'0']);
        out += QStringLiteral(" point ") + digits.join(u' ');
    }
    return out;
}

QString ordinalReading(const QString &digits) {
    QStringList words = EnglishNumberNormalizer::cardinal(digits).split(u' ');
    // A reference into the list, so changing it changes the joined result. Only the last word
    // turns ordinal: "21" is "twenty one", then "twenty first".
    QString &last = words.last();
    static const std::pair<const char *, const char *> irregular[] = {{"one", "first"},  {"two", "second"}, {"three", "third"}, {"five", "fifth"},
                                                                       {"eight", "eighth"}, {"nine", "ninth"}, {"twelve", "twelfth"}};
    bool done = false;
    for (const auto &[cardinalWord, ordinalWord] : irregular)
        if (last == QLatin1String(cardinalWord)) {
            last = QString::fromLatin1(ordinalWord);
            done = true;
            break;
        }
    // "twenty" becomes "twentieth"; "four" and "hundred" just take "th".
    if (!done) last = last.endsWith(u'y') ? last.chopped(1) + QStringLiteral("ieth") : last + QStringLiteral("th");
    return words.join(u' ');
}

// Digits with optional thousands groups (",ddd") and an optional fraction (".d+"), from `i`.
qsizetype numberBody(const QString &s, qsizetype i) {
    const qsizetype start = i;
    while (i < s.size() && isDigit(s[i])) ++i;
    // A number needs a digit in front, so ".5" is not one; -1 tells the caller that nothing
    // matched.
    if (i == start) return -1;
    while (i + 3 < s.size() + 0 && s[i] == u',' && isDigit(s[i + 1]) && isDigit(s[i + 2]) && isDigit(s[i + 3])) i += 4;
    if (i + 1 < s.size() && s[i] == u'.' && isDigit(s[i + 1])) {
        i += 2;
        while (i < s.size() && isDigit(s[i])) ++i;
    }
    return i;
}

bool amPmAt(const QString &s, qsizetype i) {
    if (i + 1 >= s.size()) return false;
    const QChar a = s[i].toLower(), m = s[i + 1].toLower();
    return (a == u'a' || a == u'p') && m == u'm' && s[i].unicode() < 128 && s[i + 1].unicode() < 128;
}

// The end of the candidate number at `i` (the first alternative that matches), or -1.
qsizetype candidateEnd(const QString &s, qsizetype i) {
    // The plain number comes last because it would also match the front of the longer forms: it
    // would stop after "50" in "50%" and leave the sign behind.
    const qsizetype n = s.size();
    if (i >= n) return -1;
    // Money.
    if (currencyWord(s[i])) {
        // The minus may follow the currency sign, as in "$-5". With no digits after it the result
        // is -1 and no other form is tried, so a lone "$" is left to the symbol pass.
        qsizetype j = i + 1;
        if (j < n && s[j] == u'-') ++j;
        return numberBody(s, j);
    }
    // Clock time.
    {
        qsizetype j = i;
        while (j < n && j - i < 2 && isDigit(s[j])) ++j;
        // One or two hour digits, the colon and exactly two minute digits. Ranges are not looked
        // at here: "25:00" matches and expand throws for it.
        if (j > i && j < n && s[j] == u':' && j + 2 < n + 0 && isDigit(s[j + 1]) && isDigit(s[j + 2])) {
            qsizetype end = j + 3;
            qsizetype k = end;
            while (k < n && (s[k] == u' ' || s[k] == u'\t')) ++k;
            // The blanks before AM or PM are taken only together with it; otherwise the number
            // ends after the minutes and they stay in the text.
            if (amPmAt(s, k)) end = k + 2;
            return end;
        }
        // One digit then a second before the colon is covered above; a single digit followed by
        // another digit and no colon falls through.
    }
    // Percentage.
    {
        qsizetype j = i;
        if (j < n && s[j] == u'-') ++j;
        const qsizetype body = numberBody(s, j);
        if (body > 0 && body < n && s[body] == u'%') return body + 1;
    }
    // Ordinal.
    {
        qsizetype j = i;
        while (j < n && isDigit(s[j])) ++j;
        if (j > i && j + 1 < n) {
            // Lower case only, and without sign or commas. "21ST" is no ordinal, and normalize
            // then leaves it alone because a letter follows the digits.
            const QString suffix = s.mid(j, 2);
            if (suffix == u"st" || suffix == u"nd" || suffix == u"rd" || suffix == u"th") return j + 2;
        }
    }
    // Plain number.
    qsizetype j = i;
    if (j < n && s[j] == u'-') ++j;
    return numberBody(s, j);
}

QString expand(const QString &text) {
    // The tests follow candidateEnd's forms, so the text is read as what it matched. "$1,250.50"
    // becomes "one thousand two hundred and fifty dollars fifty cents".
    if (const char *unit = currencyWord(text[0])) {
        QString rest = text.mid(1);
        QString out;
        if (rest.startsWith(u'-')) {
            rest.remove(0, 1);
            out = QStringLiteral("minus ");
        }
        const qsizetype dot = rest.indexOf(u'.');
        const QString whole = dot < 0 ? rest : rest.left(dot);
        int cents = 0;
        if (dot >= 0) {
            const QString fraction = rest.mid(dot + 1);
            if (fraction.size() > 2) throw OrvaneFormatError("Currency has more than two decimal places", text);
            // A single decimal means tenths: "$2.5" has 50 cents, "$2.05" has 5.
            cents = fraction.size() == 1 ? fraction.toInt() * 10 : fraction.toInt();
        }
        QString bare = whole;
        bare.remove(u',');
        out += EnglishNumberNormalizer::cardinal(whole) + u' ' + QString::fromLatin1(unit);
        // The unit is singular when the whole part is worth exactly one, whatever the cents:
        // "$1.50" is "one dollar fifty cents".
        bool one = false;
        if (bare.size() <= 19) {
            bool ok = false;
            one = bare.toULongLong(&ok) == 1 && ok;
        }
        if (!one) out += u's';
        if (cents != 0) {
            out += u' ' + EnglishNumberNormalizer::cardinal(QString::number(cents)) + QStringLiteral(" cent");
            if (cents != 1) out += u's';
        }
        return out;
    }
    if (text.contains(u':')) {
        const qsizetype colon = text.indexOf(u':');
        const int hours = text.left(colon).toInt();
        const int minutes = text.mid(colon + 1, 2).toInt();
        // The minutes have exactly two digits, so the suffix starts three places after the colon.
        // It is put in upper case because the symbol pass only spells "AM" and "PM": "9:05pm" goes
        // through "nine o five PM" to "nine o five p m".
        QString suffix = text.mid(colon + 3).trimmed().toUpper();
        if (hours > 23 || minutes > 59) throw OrvaneFormatError("Invalid clock", text);
        QString out = EnglishNumberNormalizer::cardinal(QString::number(hours));
        // A full hour gets "o'clock" only without a suffix: "5:00" is "five o'clock", "5:00 pm"
        // ends as "five p m".
        if (minutes == 0) {
            if (suffix.isEmpty()) out += QStringLiteral(" o'clock");
        } else if (minutes < 10) {
            out += QStringLiteral(" o ") + QString::fromLatin1(kOnes[minutes]);
        } else {
            out += u' ' + EnglishNumberNormalizer::cardinal(QString::number(minutes));
        }
        if (!suffix.isEmpty()) out += u' ' + suffix;
        return out;
    }
    if (text.endsWith(u'%')) return decimalReading(text.chopped(1)) + QStringLiteral(" percent");
    if (text.size() > 2) {
        const QString suffix = text.right(2);
        if (suffix == u"st" || suffix == u"nd" || suffix == u"rd" || suffix == u"th") return ordinalReading(text.chopped(2));
    }
    return decimalReading(text);
}

bool startsWithAt(const QString &s, qsizetype i, QLatin1String word) { return QStringView(s).mid(i).startsWith(word); }

}  // namespace

QString EnglishNumberNormalizer::cardinal(const QString &digits) {
    QString bare = digits;
    bare.remove(u',');
    // The greatest 19-digit number, just under 10^19, fits an unsigned 64-bit value, whose limit
    // is about 1.8 * 10^19; with 20 digits it could overflow.
    bool allDigits = !bare.isEmpty() && bare.size() <= 19;
    for (QChar c : bare) allDigits = allDigits && isDigit(c);
    if (!allDigits) throw OrvaneFormatError("Cardinal outside measured integer range", digits);
    // A leading zero marks a code rather than an amount, so it is read digit by digit: "007" is
    // "zero zero seven". A single "0" goes on to the check below.
    if (bare.size() > 1 && bare.startsWith(u'0')) {
        QStringList words;
        for (QChar c : bare) words << QString::fromLatin1(kOnes[c.unicode() - u'0']);
        return words.join(u' ');
    }
    // 19 digits exceed the signed 64-bit range but not the unsigned one.
    quint64 value = bare.toULongLong();
    if (value == 0) return QStringLiteral("zero");
    // Taken before the loop, which divides the value down to zero.
    const bool large = value >= 1000;
    QStringList groups;
    for (int g = 0; value > 0; ++g, value /= 1000) {
        const int part = int(value % 1000);
        // An empty group is left out but still counts for the scale: 1,000,005 is "one million and
        // five".
        if (part == 0) continue;
        QString built;
        // under1000 puts "and" only after its own hundreds, so a last group below 100 needs one
        // here: 1005 is "one thousand and five".
        if (g == 0 && part < 100 && large) built = QStringLiteral("and ");
        built += under1000(part);
        if (g > 0) built += u' ' + QString::fromLatin1(kScales[g]);
        // Groups come lowest first and are read highest first.
        groups.prepend(built);
    }
    return groups.join(u' ');
}

QString EnglishNumberNormalizer::normalize(const QString &line) const {
    // Years after a year word.
    QString years;
    years.reserve(line.size());
    static const QLatin1String kYearWords[] = {QLatin1String("In "), QLatin1String("in "), QLatin1String("year "), QLatin1String("Year ")};
    for (qsizetype i = 0; i < line.size();) {
        bool matched = false;
        for (QLatin1String word : kYearWords) {
            if (!startsWithAt(line, i, word)) continue;
            const qsizetype d = i + word.size();
            // Four digits from 1000 to 2999 count as a year; the next checks refuse one that runs
            // on into a fifth digit or a letter.
            if (d + 4 > line.size() || (line[d] != u'1' && line[d] != u'2')) continue;
            if (!isDigit(line[d + 1]) || !isDigit(line[d + 2]) || !isDigit(line[d + 3])) continue;
            if (d + 4 < line.size() && isAlnum(line[d + 4])) continue;
            years += word + yearReading(line.mid(d, 4).toInt());
            i = d + 4;
            matched = true;
            break;
        }
        if (!matched) years += line[i++];
    }

    // Numbers.
    QString numbers;
    numbers.reserve(years.size());
    for (qsizetype i = 0; i < years.size();) {
        // No number starts inside a word or right after a dot: "B12" keeps its digits, and in
        // "1.2.3" the last 3 is not read as a new number.
        const bool mayStart = i == 0 || (!isAlnum(years[i - 1]) && years[i - 1] != u'.');
        if (mayStart) {
            const qsizetype end = candidateEnd(years, i);
            // A letter or digit straight after the candidate rejects it, so "3D" stays as written.
            if (end > i && (end == years.size() || !isAlnum(years[end]))) {
                numbers += expand(years.mid(i, end - i));
                i = end;
                continue;
            }
        }
        numbers += years[i++];
    }

    // Symbols and AM/PM.
    QString spoken;
    spoken.reserve(numbers.size());
    for (qsizetype i = 0; i < numbers.size();) {
        if (i + 1 < numbers.size() && (numbers[i] == u'A' || numbers[i] == u'P') && numbers[i + 1] == u'M' &&
            (i == 0 || isBoundary(numbers[i - 1])) && (i + 2 == numbers.size() || isBoundary(numbers[i + 2]))) {
            spoken += numbers[i] == u'A' ? QStringLiteral("a m") : QStringLiteral("p m");
            i += 2;
            continue;
        }
        // Padded on both sides because the symbol may touch its neighbours: "R&D" becomes "R and
        // D". The last pass removes the surplus.
        if (const char *word = symbolWord(numbers[i])) spoken += u' ' + QString::fromLatin1(word) + u' ';
        else spoken += numbers[i];
        ++i;
    }

    // One space between words.
    QString out;
    out.reserve(spoken.size());
    bool space = false;
    for (QChar c : spoken) {
        if (c == u' ' || c == u'\t' || c == u'\r' || c == u'\n') {
            space = true;
            continue;
        }
        // A space is written only once another character follows, so none is left at either end.
        if (space && !out.isEmpty()) out += u' ';
        space = false;
        out += c;
    }
    return out;
}

}  // namespace orvane
