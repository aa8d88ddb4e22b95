// The editors' writes through the session store: what a flat transcript save leaves in the row,
// the notes, and failures that reach the editor instead of passing as saved.
#include "shell/history_session_edit_writer.h"

#include "../history/session_history_fixture.h"

using namespace rozi::test;

namespace {

// The uid set here matches the user_id that seed() writes, so the seeded row belongs to the
// signed-in account. Change one and the other has to follow.
struct LocalStore : StoreFixture {
    ScopedVirtualClock clock;
    LocalStore() { account->uid = QStringLiteral("u1"); }

    // Needs open() to have run, because it writes through the store's own database handle. The row
    // goes in by plain SQL and starts with both a transcript and a cleaned version, so a save that
    // clears the cleanup has something to clear.
    qint64 seed() {
        SQLite::Statement q(store->database(),
                            "INSERT INTO sessions(user_id, date, duration, title, transcript, transcript_segments, "
                            "cleaned_transcript, cleaned_transcript_segments) VALUES ('u1', '2024-05-01T10:00:00', 20, "
                            "'Weekly sync', 'one two', ?, 'One, two.', ?)");
        const std::string turns = R"([{"speakerId":0,"speakerName":"Speaker 1","text":"one two","startTime":0.0,"endTime":2.0}])";
        q.bind(1, turns);
        q.bind(2, turns);
        q.exec();
        return store->database().getLastInsertRowid();
    }
    // The column name is joined into the SQL because a placeholder can bind a value but not an
    // identifier, so pass literals. A NULL column and a missing row both come back as "<null>",
    // which keeps them apart from an empty string.
    std::string column(qint64 id, const char *name) {
        SQLite::Statement q(store->database(), std::string("SELECT ") + name + " FROM sessions WHERE id = ?");
        // qint64 and int64_t can be different 64-bit types on some platforms; the cast picks one
        // bind() overload instead of leaving the call ambiguous.
        q.bind(1, static_cast<int64_t>(id));
        return q.executeStep() && !q.getColumn(0).isNull() ? q.getColumn(0).getString() : std::string("<null>");
    }
};

TEST(HistorySessionEditWriter, AFlatSaveReplacesTheTurnsAndClearsTheCleanedVersion) {
    LocalStore f;
    auto &store = f.open();
    const qint64 id = f.seed();
    HistorySessionEditWriter writer(&store);
    runTask(writer.writeTranscript(QVariant::fromValue(id), TranscriptEditWrite{QStringLiteral("one two three"),
                                                                                  QStringLiteral("[]"), std::nullopt}));
    EXPECT_EQ(f.column(id, "transcript"), "one two three");
    EXPECT_EQ(f.column(id, "transcript_segments"), "[]");
    // The store clears a cleanup made from other turns outright; either way none is left.
    for (const char *cleaned : {"cleaned_transcript", "cleaned_transcript_segments"}) {
        const std::string value = f.column(id, cleaned);
        EXPECT_TRUE(value == "<null>" || value == "" || value == "[]") << cleaned << " = " << value;
    }
    EXPECT_EQ(runTask(writer.storedTranscript(id)), QStringLiteral("one two three"));

    // Inside the raw string \n is a backslash and an n, the JSON escape, so the check below
    // compares the stored JSON text and not a real line break.
    runTask(writer.writeNotes(QVariant::fromValue(id), QStringLiteral(R"([{"insert":"Agenda\n"}])")));
    EXPECT_EQ(f.column(id, "session_notes"), R"([{"insert":"Agenda\n"}])");

    // The notes tab writes a synced session by its cloud id.
    SQLite::Statement cloud(f.store->database(), "UPDATE sessions SET firestore_id = 'fs-1' WHERE id = ?");
    cloud.bind(1, static_cast<int64_t>(id));
    cloud.exec();
    // The text differs from the earlier notes by one "!", so the check cannot pass on what the
    // write by local id left behind.
    runTask(writer.writeNotes(QStringLiteral("fs-1"), QStringLiteral(R"([{"insert":"Agenda!\n"}])")));
    EXPECT_EQ(f.column(id, "session_notes"), R"([{"insert":"Agenda!\n"}])");

    // The recap and detailed-notes editors each write their own field.
    runTask(writer.writeText(QVariant::fromValue(id), SessionEditWriter::TextField::Recap, QStringLiteral("Budget approved.")));
    runTask(writer.writeText(QVariant::fromValue(id), SessionEditWriter::TextField::MeetingMinutes, QStringLiteral("- Agreed.")));
    EXPECT_EQ(f.column(id, "recap"), "Budget approved.");
    EXPECT_EQ(f.column(id, "meeting_minutes"), "- Agreed.");
}

// A row is seeded, so the failures come from the id and not from an empty table. SQLite reports
// success for an UPDATE that matches no row, which is why a write that changed nothing has to be
// turned into an exception.
TEST(HistorySessionEditWriter, AWriteThatLandsNowhereThrows) {
    LocalStore f;
    auto &store = f.open();
    f.seed();
    HistorySessionEditWriter writer(&store);
    const QVariant missing = QVariant::fromValue<qint64>(987654);
    EXPECT_ANY_THROW(runTask(writer.writeNotes(missing, QStringLiteral("[]"))));
    EXPECT_ANY_THROW(runTask(writer.writeTranscript(missing, TranscriptEditWrite{QStringLiteral("x"), QStringLiteral("[]"),
                                                                                  std::nullopt})));
    EXPECT_ANY_THROW(runTask(writer.storedTranscript(987654)));
    EXPECT_ANY_THROW(runTask(writer.writeText(missing, SessionEditWriter::TextField::Recap, QStringLiteral("x"))));
}

TEST(HistorySessionEditWriter, AWriterWhoseStoreIsGoneFailsEveryWrite) {
    // The writer is built from a plain pointer and returned out of the lambda, and the fixture
    // with its store is destroyed on the way out. The writer therefore has to notice that the
    // store is gone rather than follow the pointer.
    auto writer = [] {
        LocalStore f;
        auto &store = f.open();
        return std::make_unique<HistorySessionEditWriter>(&store);
    }();
    EXPECT_THROW(runTask(writer->writeNotes(QVariant::fromValue<qint64>(1), QStringLiteral("[]"))), std::runtime_error);
    EXPECT_THROW(runTask(writer->storedTranscript(1)), std::runtime_error);
}

}  // namespace
