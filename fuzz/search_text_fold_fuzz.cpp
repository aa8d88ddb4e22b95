// Stored text folded for search, as the query and as the SQL function over the stored bytes: any
// bytes fold without crashing, within the output bound, keeping their count of characters, alike
// in C++ and in SQL, and a folded text folds to itself.
#include "support/fuzz_input.h"

#include "core/text/search_text_fold.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <string>

namespace {

std::size_t characters(const std::string &text) {
    std::size_t n = 0;
    for (const char c : text)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    rozi_fuzz::FuzzInput in(data, size);
    const std::string_view rest = in.rest();
    const std::string text(rest);
    const std::string folded = search_text_fold::foldUtf8(text);
    if (folded.size() > text.size() + text.size() / 2) __builtin_trap();
    if (characters(folded) != characters(text)) __builtin_trap();
    if (search_text_fold::foldUtf8(folded) != folded) __builtin_trap();

    static SQLite::Database db(":memory:", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    static const bool registered = (search_text_fold::ensureRegistered(db.getHandle()), true);
    (void)registered;
    SQLite::Statement q(db, "SELECT rozi_fold(?)");
    q.bind(1, text);
    if (!q.executeStep() || q.getColumn(0).getString() != folded) __builtin_trap();

    const QString query = QString::fromUtf8(text.data(), qsizetype(text.size()));
    if (query.toUtf8().toStdString() == text && search_text_fold::fold(query).toStdString() != folded) __builtin_trap();
    return 0;
}
