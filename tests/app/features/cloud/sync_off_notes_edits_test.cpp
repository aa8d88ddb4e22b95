// Edits kept back while cloud sync is off, against the loopback cloud: what a first edit records,
// how an upload settles an edit against the cloud document (the edit goes up when the cloud still
// holds a value it knew, otherwise the cloud wins and a lost notes text is announced), pending
// transcripts with their edit counter, erasure of a user, and stored values that are not valid.
#include <QCryptographicHash>

#include <SQLiteCpp/SQLiteCpp.h>

#include "cloud_fixture.h"
#include "runtime/preferences_store.h"
#include "features/cloud/sync_off_notes_edits.h"
#include "support/log_capture.h"

using namespace firebase;
using firebase::testing::CloudFixture;
using rozi::test::ScopedLogCapture;
using Field = SyncOffSessionField;
using Json = nlohmann::ordered_json;

namespace {

// Hex SHA-256 of the UTF-8 text, the form in which the entries below list the values an edit knew.
// An expected entry is therefore written as digest("A"), never as the text "A" itself.
std::string digest(const QString &text) {
    return QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex().toStdString();
}

// Sets up one signed-in device: client "a", a preferences file installed as the global store, and
// a sessions database. Tests build the three sides of a conflict separately: putCloud for the
// server, putRow for the local text and record for what the edit knew. Then upload lets them
// settle.
class SyncOffNotesEditsTest : public CloudFixture {
protected:
    // The base fixture goes first because the paths, the client and the sign-in below build on it.
    // The pending-edit state is static and outlives a test, so it is reset before a new
    // preferences file is installed.
    void SetUp() override {
        CloudFixture::SetUp();
        SyncOffNotesEdits::resetForTesting();
        prefs_ = std::make_unique<PreferencesStore>(dir_.filePath(QStringLiteral("prefs.json")));
        PreferencesStore::setInstance(prefs_.get());
        app_ = client("a");
        uid_ = signIn(*app_, "ann@example.com");
        db_ = std::make_unique<SQLite::Database>(dir_.filePath(QStringLiteral("sessions.db")).toStdString(),
                                                 SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        // Neither user_id nor cloud_upload_allowed has a NOT NULL constraint: tests store rows
        // without an owner and rows whose permission is still null.
        db_->exec(
            "CREATE TABLE sessions (id INTEGER PRIMARY KEY, user_id TEXT, firestore_id TEXT, title TEXT, recap TEXT, "
            "meeting_minutes TEXT, session_notes TEXT, cloud_upload_allowed INTEGER)");
    }
    // The global store pointer is cleared here because prefs_ is destroyed with the fixture object
    // after TearDown, and the pointer would then dangle.
    void TearDown() override {
        PreferencesStore::setInstance(nullptr);
        SyncOffNotesEdits::resetForTesting();
    }

    QString docPath(const QString &id = QStringLiteral("s1")) const { return "users/" + uid_ + "/sessions/" + id; }
    // Writes straight into the loopback server, not through the client, so the device does not
    // learn of the document until it reads it, as cacheCloud does.
    void putCloud(const Map &fields, const QString &id = QStringLiteral("s1")) {
        cloud_.putDocument(QStringLiteral("(default)"), docPath(id), fields);
    }
    std::optional<Map> cloudDoc(const QString &id = QStringLiteral("s1")) const {
        return cloud_.document(QStringLiteral("(default)"), docPath(id));
    }
    // Reads the document once from the server so that the device's cache holds it.
    void cacheCloud(const QString &id = QStringLiteral("s1")) { run(app_->firestore().doc(docPath(id)).get()); }
    // Two kinds of "none" meet here. A value or permission of nullopt is stored as SQL NULL, while
    // an owner of nullopt means the signed-in user, and it takes an empty owner to get a NULL
    // user_id.
    void putRow(const QString &column, const std::optional<QString> &value, std::optional<int> allowed = 1,
                std::optional<QString> owner = std::nullopt, const QString &id = QStringLiteral("s1")) {
        // A column name cannot be a bound parameter, so it is joined into the SQL text. It has to
        // be one of the schema's own names; the values are bound.
        SQLite::Statement q(*db_, "INSERT INTO sessions (user_id, firestore_id, " + column.toStdString() +
                                      ", cloud_upload_allowed) VALUES (?, ?, ?, ?)");
        // SQLiteCpp's bind with just an index binds NULL. The same form is used for the other
        // nullable columns.
        if (owner.value_or(uid_).isEmpty()) q.bind(1); else q.bind(1, owner.value_or(uid_).toStdString());
        q.bind(2, id.toStdString());
        if (value) q.bind(3, value->toStdString()); else q.bind(3);
        if (allowed) q.bind(4, *allowed); else q.bind(4);
        q.exec();
    }
    // Addresses the row of s1 whatever session the caller has in mind. Tests that use other ids
    // can check the cloud and the entry, but not a local row changed through here.
    void setRow(const QString &column, const QString &value) {
        SQLite::Statement q(*db_, "UPDATE sessions SET " + column.toStdString() + " = ? WHERE firestore_id = 's1'");
        q.bind(1, value.toStdString());
        q.exec();
    }
    // SQLiteCpp throws when the query yields no row, so the row of s1 must exist before this is
    // called. A NULL column reads as empty text.
    QString rowValue(const QString &column) {
        return QString::fromStdString(db_->execAndGet("SELECT " + column.toStdString() + " FROM sessions WHERE firestore_id = 's1'").getString());
    }
    // Gives the whole object kept for one field, keyed by session id. An absent key comes back as
    // JSON null, which lets tests tell a removed preference from a stored "{}".
    Json stored(Field field) const {
        const auto text = prefs_->getString(SyncOffNotesEdits::keyFor(uid_, field));
        return text ? Json::parse(text->toStdString()) : Json();
    }
    // With withCloud false a null Firestore is passed, so there is no cached cloud value to add
    // and the entry rests on the base alone. The call returns after the coroutine has finished.
    void record(Field field, std::optional<QString> base, bool withCloud = true, const QString &id = QStringLiteral("s1")) {
        run(SyncOffNotesEdits::record(withCloud ? &app_->firestore() : nullptr, uid_, id, db_.get(), field, base));
    }

    // The store's side of an upload: applies a winner to the local row as the store would.
    class StoreSide final : public SyncOffUploadStore {
    public:
        StoreSide(SyncOffNotesEditsTest *test, Field field) : test_(test), field_(field) { }
        // Notes the call and also changes the row, so a test can check both that a winner was
        // handed over and that the local text now equals it.
        QCoro::Task<void> applyWinner(QString id, QString value) override {
            test_->winners_.emplace_back(id, value);
            test_->setRow(QString::fromLatin1(syncOffSessionFieldInfo(field_).localColumn), value);
            co_return;
        }
        // Runs the step at once, with no queue behind it. The count is what proves that a winner
        // went through serialize rather than being applied directly.
        QCoro::Task<void> serialize(std::function<QCoro::Task<void>()> step) override {
            ++test_->serialized_;
            co_await step();
        }
        // The hook runs just when current_ is true, and the comma expression discards its result,
        // so it cannot change the answer. Tests use it to alter the row in the middle of an
        // upload.
        bool isCurrent() override { return test_->current_ && (!test_->onIsCurrent_ || (test_->onIsCurrent_(), true)); }
        QCoro::Task<bool> mayUpload(QString, QString) override { co_return test_->mayUpload_; }

    private:
        SyncOffNotesEditsTest *test_;
        Field field_;
    };

    // Runs one field's upload to its end. The store side gets the same field as the upload, since
    // applyWinner picks the local column from it.
    void upload(Field field) {
        SyncOffNotesEdits::Upload u;
        u.cloud = &app_->firestore();
        u.local = db_.get();
        u.uid = uid_;
        u.field = field;
        u.store = std::make_shared<StoreSide>(this, field);
        run(SyncOffNotesEdits::upload(std::move(u)));
    }

    std::unique_ptr<PreferencesStore> prefs_;
    std::unique_ptr<FirebaseApp> app_;
    QString uid_;
    std::unique_ptr<SQLite::Database> db_;
    // What the uploads did and how the store side answers. These carry over between uploads within
    // one test, so a loop over cases has to set the answers anew each time.
    std::vector<std::pair<QString, QString>> winners_;
    int serialized_ = 0;
    bool current_ = true;
    bool mayUpload_ = true;
    std::function<void()> onIsCurrent_;
};

}  // namespace

// The entry lists digests of the base and of the cached cloud text, in that order and without
// duplicates. Base A with cached C gives two digests, while base A with cached A gives one.
TEST_F(SyncOffNotesEditsTest, AFirstEditRecordsItsBaseAndTheCachedCloudValue) {
    struct Case {
        const char *name;
        std::optional<QString> base;
        std::optional<Map> cached;  // the device's cached copy of the session document
        std::optional<int> rowAllowed;
        Json expected;  // the session's entry; null for none
    };
    // A document without a title. With no base it still yields digest(""), because the cached
    // document is known to hold no text; with nothing cached and no base there is no entry at all.
    const Map stub{{"cloudSyncEnabled", Value(false)}, {"userId", Value("x")}};
    const std::vector<Case> cases{
        {"base only", QStringLiteral("A"), std::nullopt, 1, Json::array({digest("A")})},
        {"no base, nothing cached", std::nullopt, std::nullopt, 1, Json()},
        {"base and cached value", QStringLiteral("A"), Map{{"title", Value("C")}}, 1, Json::array({digest("A"), digest("C")})},
        {"cached value equal to the base", QStringLiteral("A"), Map{{"title", Value("A")}}, 1, Json::array({digest("A")})},
        {"cached stub, no base", std::nullopt, stub, 1, Json::array({digest("")})},
        {"cached stub of a device-only session", QStringLiteral("A"), stub, 0, Json()},
    };
    // The cases share one preferences key, so each takes its own session id (c0, c1 and so on);
    // otherwise the entry of an earlier case would count as the first edit.
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString id = QStringLiteral("c%1").arg(n++);
        // The row already holds the edited text B. No expected entry has digest("B"), because an
        // entry describes what was there before the edit.
        putRow(QStringLiteral("title"), QStringLiteral("B"), c.rowAllowed, std::nullopt, id);
        if (c.cached) {
            putCloud(*c.cached, id);
            cacheCloud(id);
        }
        record(Field::Title, c.base, true, id);
        const Json object = stored(Field::Title);
        // For a case without an entry the key may be absent or may hold other sessions' entries,
        // depending on the cases before it, so both forms are accepted.
        if (c.expected.is_null()) {
            EXPECT_TRUE(object.is_null() || !object.contains(id.toStdString())) << object.dump();
        } else {
            ASSERT_TRUE(object.is_object());
            EXPECT_EQ(object[id.toStdString()], c.expected);
        }
    }
}

// The second call's base B is the device's own first edit, which the cloud has not received.
// Adding it would claim knowledge of a value the cloud never held, so the entry stays at
// digest("A").
TEST_F(SyncOffNotesEditsTest, OnlyTheFirstEditOfASessionSetsItsParents) {
    record(Field::Notes, QStringLiteral("A"));
    record(Field::Notes, QStringLiteral("B"));
    EXPECT_EQ(stored(Field::Notes), (Json{{"s1", Json::array({digest("A")})}}));
    EXPECT_EQ(run(SyncOffNotesEdits::pendingFields(uid_, QStringLiteral("s1"))), std::set<Field>{Field::Notes});
    EXPECT_TRUE(run(SyncOffNotesEdits::pendingFields(uid_, QStringLiteral("other"))).empty());
}

// The entry holds digest("A") and the cloud still holds A, so nobody else changed the title and
// the local B may replace it.
TEST_F(SyncOffNotesEditsTest, UploadWritesTheEditWhenTheCloudStillHoldsAValueItKnew) {
    putCloud(Map{{"title", Value("A")}, {"userId", Value(uid_)}});
    putRow(QStringLiteral("title"), QStringLiteral("B"));
    record(Field::Title, QStringLiteral("A"), false);
    upload(Field::Title);
    const auto doc = cloudDoc();
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->value(u"title").toString(), QStringLiteral("B"));
    // The document was put without updatedAt, so a timestamp here shows that the upload stamped it
    // along with the title.
    EXPECT_TRUE(doc->value(u"updatedAt").toTimestamp().has_value());
    EXPECT_TRUE(stored(Field::Title).is_null()) << "an empty object is removed, not stored";
    EXPECT_TRUE(winners_.empty());
}

// The edit knew "old", but the cloud holds "theirs". The digests differ, so the cloud text
// replaces the local "mine", and the loss carries both texts because the row no longer has the
// rejected one.
TEST_F(SyncOffNotesEditsTest, ACloudValueChangedElsewhereWinsAndALostNotesTextIsAnnounced) {
    putCloud(Map{{"session_notes", Value("theirs")}});
    putRow(QStringLiteral("session_notes"), QStringLiteral("mine"));
    record(Field::Notes, QStringLiteral("old"), false);
    std::vector<SyncOffConflictLoss> losses;
    // Declared after losses, so it is destroyed first and ends the connection before the vector
    // that the lambda captures by reference goes away.
    QObject context;
    QObject::connect(&SyncOffNotesEdits::conflictLosses(), &SyncOffConflictLosses::conflictLoss, &context,
                     [&](const SyncOffConflictLoss &loss) { losses.push_back(loss); });
    upload(Field::Notes);
    EXPECT_EQ(cloudDoc()->value(u"session_notes").toString(), QStringLiteral("theirs")) << "nothing is written";
    EXPECT_EQ(rowValue(QStringLiteral("session_notes")), QStringLiteral("theirs"));
    EXPECT_EQ(serialized_, 1) << "the winner is applied behind the store's queued writes";
    ASSERT_EQ(losses.size(), 1u);
    EXPECT_EQ(losses[0].firestoreId, QStringLiteral("s1"));
    EXPECT_EQ(losses[0].rejectedNotes, QStringLiteral("mine"));
    EXPECT_EQ(losses[0].winningNotes, QStringLiteral("theirs"));
    EXPECT_EQ(losses[0].uid, uid_);
    // A lost conflict is settled too: the entry goes, and the next upload does not fight over the
    // same edit again.
    EXPECT_TRUE(stored(Field::Notes).is_null());
}

// In each case something prevents a decision: the cloud has no title yet, the store is not
// current, the upload is refused, or the row has no owner. The edit must then wait, with both the
// cloud and its entry untouched.
TEST_F(SyncOffNotesEditsTest, AnUploadThatCannotSettleKeepsTheEntry) {
    struct Case {
        const char *name;
        Map cloud;
        bool current;
        bool mayUpload;
        std::optional<QString> owner;  // "" for an ownerless row
        std::optional<int> allowed;
        const char *line;
    };
    const std::vector<Case> cases{
        {"cloud document still a stub", Map{{"cloudSyncEnabled", Value(false)}}, true, true, std::nullopt, 1, nullptr},
        {"sync off or another user", Map{{"title", Value("A")}}, false, true, std::nullopt, 1,
         "Pending Notes stay local user_id="},
        {"upload not permitted", Map{{"title", Value("A")}}, true, false, std::nullopt, 1, "Pending Notes stay local user_id="},
        {"ownerless row not yet allowed", Map{{"title", Value("A")}}, true, true, QString(), std::nullopt, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScopedLogCapture logs;
        // All cases use s1, so the row of the case before is removed first. Its entry stays, and
        // record then leaves it as it is, since it is no longer a first edit.
        db_->exec("DELETE FROM sessions");
        putCloud(c.cloud);
        putRow(QStringLiteral("title"), QStringLiteral("B"), c.allowed, c.owner);
        // In the table nullopt marks the ownerless case. Its row is inserted with NULL and then
        // set to 2, so the upload meets 2 rather than NULL.
        if (c.allowed == std::nullopt) db_->exec("UPDATE sessions SET cloud_upload_allowed = 2");
        record(Field::Title, QStringLiteral("A"), false);
        current_ = c.current;
        mayUpload_ = c.mayUpload;
        upload(Field::Title);
        // An upload that writes stamps updatedAt, and none of the cloud documents above has it, so
        // its absence shows that no write took place.
        EXPECT_FALSE(cloudDoc()->find(u"updatedAt")) << "nothing is written";
        EXPECT_TRUE(stored(Field::Title).contains("s1"));
        // A null line leaves the log unchecked for that case.
        if (c.line) {
            EXPECT_TRUE(logs->contains(QString::fromLatin1(c.line) + uid_ + " firestore_id=s1"));
        }
    }
}

// Between writing B and dropping the entry, an upload has to look at the row again. If it dropped
// the entry regardless, B2 would stay on the device with nothing to mark it as pending.
TEST_F(SyncOffNotesEditsTest, ANewLocalEditDuringTheUploadKeepsTheEntryForTheNextOne) {
    putCloud(Map{{"title", Value("A")}});
    putRow(QStringLiteral("title"), QStringLiteral("B"));
    record(Field::Title, QStringLiteral("A"), false);
    // Once the cloud holds B, the user edits again before the upload settles.
    onIsCurrent_ = [this] {
        // Both conditions matter: the cloud must already hold B, and the row must still hold B.
        // After the row becomes B2 the second one fails, so the edit is made once however often
        // isCurrent is asked.
        const auto doc = cloudDoc();
        if (doc && doc->value(u"title").toString() == QStringLiteral("B") && rowValue(QStringLiteral("title")) == QStringLiteral("B"))
            setRow(QStringLiteral("title"), QStringLiteral("B2"));
    };
    upload(Field::Title);
    EXPECT_EQ(cloudDoc()->value(u"title").toString(), QStringLiteral("B"));
    ASSERT_TRUE(stored(Field::Title).contains("s1"));
    // The next upload knows B (it wrote it), so B2 goes up.
    onIsCurrent_ = nullptr;
    upload(Field::Title);
    // The entry began with digest("A"), yet the cloud now holds B. That B2 still goes up shows
    // that the first upload added its own written value to what the entry knows.
    EXPECT_EQ(cloudDoc()->value(u"title").toString(), QStringLiteral("B2"));
    EXPECT_TRUE(stored(Field::Title).is_null());
}

// Each of these uploads ends with the entry gone, whether or not it wrote. An empty title or empty
// minutes leave the cloud's A in place even though the edit knew A, empty notes do clear it, and
// an absent document is not created again.
TEST_F(SyncOffNotesEditsTest, BlankValuesAndMissingDocumentsDropTheEntry) {
    struct Case {
        const char *name;
        Field field;
        QString column;
        std::optional<Map> cloud;
        QString local;
        // QString() and nullopt differ here: the first expects a document whose field reads as
        // empty, the second expects no document.
        std::optional<QString> expectedCloud;  // the field's cloud value afterwards; none: no document
    };
    const std::vector<Case> cases{
        {"emptied title never goes up", Field::Title, "title", Map{{"title", Value("A")}}, "", QStringLiteral("A")},
        {"emptied minutes never go up", Field::MeetingMinutes, "meeting_minutes", Map{{"meeting_minutes", Value("A")}}, "",
         QStringLiteral("A")},
        {"emptied notes do", Field::Notes, "session_notes", Map{{"session_notes", Value("A")}}, "", QString()},
        {"document gone", Field::Recap, "recap", std::nullopt, "B", std::nullopt},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A separate id per case keeps one case's document and row out of the next one's upload.
        const QString id = QStringLiteral("b%1").arg(n++);
        if (c.cloud) putCloud(*c.cloud, id);
        putRow(c.column, c.local, 1, std::nullopt, id);
        record(c.field, QStringLiteral("A"), false, id);
        upload(c.field);
        const auto doc = cloudDoc(id);
        if (c.expectedCloud) {
            ASSERT_TRUE(doc);
            EXPECT_EQ(doc->value(QString::fromLatin1(syncOffSessionFieldInfo(c.field).cloudKey)).toString(), *c.expectedCloud);
        } else {
            EXPECT_FALSE(doc);
        }
        EXPECT_TRUE(stored(c.field).is_null());
    }
}

// A replay reads the counter, sends the transcript and then clears the mark with the counter it
// read. If an edit came in between, the numbers differ and the mark stays, so the newer transcript
// is sent as well.
TEST_F(SyncOffNotesEditsTest, PendingTranscriptsFollowTheirEditCounter) {
    const QString s1 = QStringLiteral("s1"), s2 = QStringLiteral("s2");
    run(SyncOffNotesEdits::recordTranscript(uid_, s1));
    run(SyncOffNotesEdits::recordTranscript(uid_, s2));
    run(SyncOffNotesEdits::recordTranscript(uid_, s1));  // once is enough
    EXPECT_EQ(run(SyncOffNotesEdits::pendingTranscriptIds(uid_)), (QStringList{s1, s2}));
    // Transcripts share the format of the text fields, an object keyed by session id, but with
    // empty lists because no earlier values are compared. The order is that of the first marks.
    EXPECT_EQ(prefs_->getString(SyncOffNotesEdits::transcriptKeyFor(uid_)), QStringLiteral(R"({"s1":[],"s2":[]})"));

    const int seen = SyncOffNotesEdits::transcriptEditCounter(uid_, s1);
    SyncOffNotesEdits::bumpTranscriptEditCounter(uid_, s1);  // an edit during a replay
    run(SyncOffNotesEdits::recordTranscript(uid_, s1, true, seen));
    EXPECT_TRUE(run(SyncOffNotesEdits::hasPendingTranscript(uid_, s1))) << "a stale counter keeps the mark";
    // Reading the counter afresh makes it match, so the same call that was refused above now
    // clears the mark.
    run(SyncOffNotesEdits::recordTranscript(uid_, s1, true, SyncOffNotesEdits::transcriptEditCounter(uid_, s1)));
    EXPECT_FALSE(run(SyncOffNotesEdits::hasPendingTranscript(uid_, s1)));
    // Without a counter the mark is cleared unconditionally. It was the last one, so the whole key
    // is removed instead of an empty object being stored.
    run(SyncOffNotesEdits::recordTranscript(uid_, s2, true));
    EXPECT_FALSE(prefs_->contains(SyncOffNotesEdits::transcriptKeyFor(uid_)));
}

// Erasure has to deal with stored entries and also with recordings that were called earlier but
// finish later. Without the fence, those would write the user's data back after it was erased.
TEST_F(SyncOffNotesEditsTest, ErasureForgetsTheUserAndFencesItsQueuedEdits) {
    record(Field::Title, QStringLiteral("A"));
    run(SyncOffNotesEdits::recordTranscript(uid_, QStringLiteral("s1")));
    prefs_->setString(SyncOffNotesEdits::keyFor(QStringLiteral("other"), Field::Title), QStringLiteral(R"({"x":[]})"));
    // Edits queued before the erasure begins land nowhere.
    auto queuedEdit = SyncOffNotesEdits::record(nullptr, uid_, QStringLiteral("s2"), nullptr, Field::Recap, QStringLiteral("R"));
    auto queuedMark = SyncOffNotesEdits::recordTranscript(uid_, QStringLiteral("s2"));
    run(SyncOffNotesEdits::eraseUser(uid_));
    run(std::move(queuedEdit));
    run(std::move(queuedMark));
    for (Field f : kSyncOffSessionFields) EXPECT_FALSE(prefs_->contains(SyncOffNotesEdits::keyFor(uid_, f)));
    EXPECT_FALSE(prefs_->contains(SyncOffNotesEdits::transcriptKeyFor(uid_)));
    EXPECT_TRUE(run(SyncOffNotesEdits::pendingTranscriptIds(uid_)).isEmpty());
    EXPECT_TRUE(prefs_->contains(SyncOffNotesEdits::keyFor(QStringLiteral("other"), Field::Title))) << "other accounts keep theirs";
    // After the erasure the user records again as usual.
    record(Field::Title, QStringLiteral("A2"));
    EXPECT_EQ(stored(Field::Title), (Json{{"s1", Json::array({digest("A2")})}}));
}

// One bad value spoils the whole object: in the last text s1 has a valid empty list, but s2 is an
// object, so s1 is not reported as pending either.
TEST_F(SyncOffNotesEditsTest, StoredValuesThatAreNotObjectsOfStringListsReadAsEmpty) {
    for (const char *text : {"not json", "[1]", R"({"s1":"x"})", R"({"s1":[1]})", R"({"s1":[],"s2":{}})"}) {
        SCOPED_TRACE(text);
        prefs_->setString(SyncOffNotesEdits::keyFor(uid_, Field::Notes), QString::fromLatin1(text));
        prefs_->setString(SyncOffNotesEdits::transcriptKeyFor(uid_), QString::fromLatin1(text));
        EXPECT_TRUE(run(SyncOffNotesEdits::pendingFields(uid_, QStringLiteral("s1"))).empty());
        // The direct read of the preferences must be as tolerant as the awaited one above it.
        EXPECT_TRUE(SyncOffNotesEdits::storedPendingFields(uid_, QStringLiteral("s1")).empty());
        EXPECT_TRUE(run(SyncOffNotesEdits::pendingTranscriptIds(uid_)).isEmpty());
        upload(Field::Notes);  // nothing to settle, nothing thrown
    }
}

// Both functions work on plain JSON, so no fixture is needed. Withholding removes the transcript
// keys in camel case and in snake case alike and leaves the title.
TEST(SyncOffTranscriptKeys, CloudTranscriptIsWithheldAndTheLocalOneKept) {
    Json cloud{{"title", "T"},          {"transcript", "cloud"}, {"transcriptSegments", Json::array()}, {"speakerMap", Json::object()},
               {"cleanedAt", "x"},      {"tempTranscript", "t"}, {"cleaned_transcript", "c"}};
    syncOffWithholdCloudTranscript(cloud);
    EXPECT_EQ(cloud, (Json{{"title", "T"}}));

    Json merged{{"title", "T"}, {"transcript", "cloud"}, {"tempTranscript", "t"}, {"cleaned_at", "y"}};
    // The row lacks cleaned_at, so the cloud's "y" must become null rather than survive beside a
    // transcript it does not belong to. tempTranscript is dropped altogether.
    const Json row{{"transcript", "mine"}, {"transcript_segments", "[]"}, {"speaker_map", nullptr}};
    syncOffKeepLocalTranscript(merged, row);
    // An ordered_json comparison also checks the order of the keys: those already in merged keep
    // their place, and the added ones follow.
    EXPECT_EQ(merged, (Json{{"title", "T"},
                            {"transcript", "mine"},
                            {"cleaned_at", nullptr},
                            {"transcript_segments", "[]"},
                            {"speaker_map", nullptr},
                            {"cleaned_transcript", nullptr},
                            {"cleaned_transcript_segments", nullptr}}));
}
