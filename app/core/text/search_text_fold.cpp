/*
 * Case-folds text by walking its UTF-8 bytes: foldInto lowers ASCII directly and sends every other
 * valid sequence through decode, foldCodePoint and encode. C++ callers reach that loop through
 * foldUtf8 and fold, SQL through sqlFold, so both sides of a comparison get the same bytes.
 * ensureRegistered has to run on a connection before a statement there can name the SQL function.
 * The only state kept is the table of changed code points, built on first use.
 */
#include "core/text/search_text_fold.h"

#include <QChar>

#include <sqlite3.h>

#include <stdexcept>

namespace search_text_fold {
namespace {

// U+212A case-folds to 0x6B, which is below 0x80, so it comes back as U+212A. An ASCII capital
// also comes back unchanged for the same reason; foldInto lowers ASCII itself and never passes it
// here.
char32_t foldCodePoint(char32_t c) {
    const char32_t folded = QChar::toCaseFolded(c);
    return folded < 0x80 ? c : folded;
}

// The length of a valid UTF-8 sequence at `in` (at most `n` bytes) and its code point; 0 when the
// bytes are not one (a stray continuation byte, an overlong form, a surrogate, a cut sequence).
int decode(const unsigned char *in, std::size_t n, char32_t &c) {
    // Reads one byte before looking at `n`, so the caller must have at least one byte left.
    const unsigned char b = in[0];
    int length;
    char32_t min;
    // `min` is the smallest code point that needs this length. The bytes E2 84 AA start with c =
    // 0x02, then become 0x84 and finally 0x212A, which is above 0x800 and so accepted.
    if (b >= 0xC2 && b <= 0xDF) length = 2, c = b & 0x1F, min = 0x80;
    else if (b >= 0xE0 && b <= 0xEF) length = 3, c = b & 0x0F, min = 0x800;
    else if (b >= 0xF0 && b <= 0xF4) length = 4, c = b & 0x07, min = 0x10000;
    else return 0;
    if (std::size_t(length) > n) return 0;
    for (int i = 1; i < length; ++i) {
        if ((in[i] & 0xC0) != 0x80) return 0;
        c = (c << 6) | (in[i] & 0x3F);
    }
    // E0 80 80 decodes to 0, below its minimum 0x800, and is refused as overlong; F4 90 80 80
    // decodes to 0x110000, past the last code point.
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
    return length;
}

// Writes one to four bytes without a terminator and returns the position after the last one, so
// calls can be chained. `out` must have room for them.
char *encode(char32_t c, char *out) {
    if (c < 0x80) {
        *out++ = char(c);
    } else if (c < 0x800) {
        *out++ = char(0xC0 | (c >> 6));
        *out++ = char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        *out++ = char(0xE0 | (c >> 12));
        *out++ = char(0x80 | ((c >> 6) & 0x3F));
        *out++ = char(0x80 | (c & 0x3F));
    } else {
        *out++ = char(0xF0 | (c >> 18));
        *out++ = char(0x80 | ((c >> 12) & 0x3F));
        *out++ = char(0x80 | ((c >> 6) & 0x3F));
        *out++ = char(0x80 | (c & 0x3F));
    }
    return out;
}

// A folded code point takes at most half as many bytes again as the one it replaces (two bytes
// folding to three), so the output needs at most 3n/2 bytes.
std::size_t outputBound(std::size_t n) { return n + n / 2 + 1; }

// Folds `n` bytes into `out` (room for outputBound(n)); answers the bytes written.
std::size_t foldInto(const unsigned char *in, std::size_t n, char *out) {
    char *at = out;
    std::size_t i = 0;
    while (i < n) {
        const unsigned char b = in[i];
        if (b < 0x80) {
            *at++ = char(b >= 'A' && b <= 'Z' ? b + 32 : b);
            ++i;
            continue;
        }
        char32_t c = 0;
        const int length = decode(in + i, n - i, c);
        // A byte that starts no valid sequence is copied alone and the scan moves on by one, so a
        // valid character right after it is still found and folded.
        if (length == 0) {
            *at++ = char(b);
            ++i;
            continue;
        }
        at = encode(foldCodePoint(c), at);
        i += std::size_t(length);
    }
    return std::size_t(at - out);
}

void sqlFold(sqlite3_context *context, int, sqlite3_value **argv) {
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
        sqlite3_result_null(context);
        return;
    }
    // The text is asked for before the byte count: sqlite3_value_text may convert the value to
    // UTF-8, and the count must be that of the converted form.
    const auto *in = sqlite3_value_text(argv[0]);
    const int n = sqlite3_value_bytes(argv[0]);
    if (!in) {
        sqlite3_result_error_nomem(context);
        return;
    }
    // Allocated with SQLite's allocator because the result call below hands the buffer over with
    // sqlite3_free as its destructor. The bound is at least 1, so empty text does not ask for zero
    // bytes and get a null that would read as out of memory.
    char *out = static_cast<char *>(sqlite3_malloc64(outputBound(std::size_t(n))));
    if (!out) {
        sqlite3_result_error_nomem(context);
        return;
    }
    const std::size_t written = foldInto(in, std::size_t(n), out);
    sqlite3_result_text64(context, out, written, sqlite3_free, SQLITE_UTF8);
}

}  // namespace

// The string is made as long as the bound and then cut to the bytes written, so foldInto needs no
// growth checks.
std::string foldUtf8(const std::string &text) {
    std::string out(outputBound(text.size()), '\0');
    out.resize(foldInto(reinterpret_cast<const unsigned char *>(text.data()), text.size(), out.data()));
    return out;
}

// For pure ASCII, toLower gives the same result as the fold and saves the trip through UTF-8.
QString fold(const QString &text) {
    if (isAscii(text)) return text.toLower();
    return QString::fromStdString(foldUtf8(text.toStdString()));
}

// The first call walks all code points up to 0x10FFFF; later calls return the same vector, which
// lives until the program ends. Surrogates are left out because they have no UTF-8 form.
const std::vector<std::pair<char32_t, char32_t>> &foldedCodePoints() {
    static const std::vector<std::pair<char32_t, char32_t>> pairs = [] {
        std::vector<std::pair<char32_t, char32_t>> out;
        for (char32_t c = 0x80; c <= 0x10FFFF; ++c) {
            if (c >= 0xD800 && c <= 0xDFFF) continue;
            if (const char32_t folded = foldCodePoint(c); folded != c) out.emplace_back(c, folded);
        }
        return out;
    }();
    return pairs;
}

std::string utf8(char32_t c) {
    char buffer[4];
    return std::string(buffer, encode(c, buffer));
}

bool isAscii(const QString &text) {
    for (const QChar c : text)
        if (c.unicode() >= 0x80) return false;
    return true;
}

// Compiling a SELECT that calls the function shows whether the connection knows it; the statement
// is never stepped.
void ensureRegistered(sqlite3 *db) {
    sqlite3_stmt *probe = nullptr;
    const std::string sql = std::string("SELECT ") + kSqlFunction + "(NULL)";
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &probe, nullptr) == SQLITE_OK) {
        sqlite3_finalize(probe);
        return;
    }
    sqlite3_finalize(probe);
    // The argument count of 1 is what lets sqlFold read argv[0] unchecked. The deterministic flag
    // allows the function in index expressions.
    const int rc = sqlite3_create_function_v2(db, kSqlFunction, 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr,
                                              sqlFold, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) throw std::runtime_error(std::string("Could not register the search fold: ") + sqlite3_errstr(rc));
}

}  // namespace search_text_fold
