// One cloud chat message document as the chat sweep reads it: the wire form of the document becomes
// a raw message map, then a local chat row, which is upserted into a scratch database and rolled
// back. Decoding may refuse the body and nothing else; every decoded document makes a row.
#include "support/fuzz_input.h"
#include "support/quiet_qt.h"

#include "features/chat/chat_history_repository.h"
#include "features/chat/session_chat_store.h"

#include <firebase/rest_codec.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <QByteArray>
#include <QString>

#include <cstdlib>
#include <memory>

namespace {

const QString kRoot = QStringLiteral("projects/rozi-dev/databases/(default)/documents");

SQLite::Database &scratch() {
    static std::unique_ptr<SQLite::Database> db = [] {
        auto d = std::make_unique<SQLite::Database>(":memory:", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        d->exec("CREATE TABLE sessions (id INTEGER PRIMARY KEY, user_id TEXT)");
        d->exec("INSERT INTO sessions (id, user_id) VALUES (1, 'fuzz-user')");
        SessionChatStore::createTables(*d);
        return d;
    }();
    return *db;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    rozi_fuzz::quietQt();
    rozi_fuzz::FuzzInput in(data, size);
    const std::string_view rest = in.rest();
    const auto json = firebase::rest::parse(QByteArray::fromRawData(rest.data(), qsizetype(rest.size())));
    if (!json) return 0;
    firebase::rest::RemoteDocument document;
    try {
        document = firebase::rest::decodeDocument(*json, kRoot);
    } catch (const firebase::rest::DecodeError &) {
        return 0;  // a clear refusal of a malformed body
    }
    const QString id = document.path.section(u'/', -1);
    const SessionChatRow row = SessionChatRow::fromCloudDocument(rawChatMessageDocument(id, document.fields));
    // Every row the mapping makes is one the store accepts.
    SQLite::Database &db = scratch();
    SQLite::Transaction transaction(db);
    SessionChatStore::insertRows(db, SessionChatScope{QStringLiteral("fuzz-user"), 1}, {row.toJson(), row.toJson()});
    if (db.execAndGet("SELECT count(*) FROM session_chat_messages").getInt() != 1) std::abort();
    return 0;  // the transaction rolls back
}
