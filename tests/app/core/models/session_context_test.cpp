// Saved contexts and the snapshots sessions freeze: stored payloads of every form read with their
// defaults, the stored forms come out exactly, and every tolerant reader turns damage into "no
// snapshot" while the strict one says why.
#include "core/models/session_context.h"
#include "core/models/session_context_snapshot.h"

#include "runtime/clock.h"

#include <gtest/gtest.h>

#include <QDateTime>

namespace {

using Json = nlohmann::ordered_json;

// The virtual clock's start.
const firebase::Timestamp kNow = firebase::Timestamp::fromMilliseconds(1'700'000'000'000);
// 2024-03-05T06:07:08.123456Z
const firebase::Timestamp kStored = firebase::Timestamp::fromMicroseconds(1'709'618'828'123'456);
// The written form of kStored. The two must be changed together, and the same text also appears
// inside the payload tables.
const char *kStoredText = "2024-03-05T06:07:08.123456Z";

// createdNow applies to both dates: when true, both must equal the clock's start, otherwise both
// must equal kStored. A case therefore cannot spoil just one of them.
struct PayloadCase {
    const char *name;
    const char *payload;
    const char *title;
    const char *content;
    bool isDefault;
    bool createdNow;
};

// A null or missing title gets the placeholder, but an empty one is kept. The default flag accepts
// a bool, a number other than 0, or the text "true" in any case with spaces around it. "yes" is
// false. A date that cannot be read takes the clock's time and does not throw, unlike a bad time
// text in a custom session type.
const PayloadCase kPayloadCases[] = {
    {"null_title_nothing_else", R"({"title":null})", "Untitled Context", "", false, true},
    {"missing_title", R"({"content":"Hi"})", "Untitled Context", "Hi", false, true},
    {"empty_title_stays_empty", R"({"title":"","content":"x"})", "", "x", false, true},
    {"default_text_true_any_case", R"({"title":"A","isDefault":"TRUE "})", "A", "", true, true},
    {"default_text_yes", R"({"title":"A","isDefault":"yes"})", "A", "", false, true},
    {"default_zero", R"({"title":"A","isDefault":0})", "A", "", false, true},
    {"default_non_zero", R"({"title":"A","isDefault":2})", "A", "", true, true},
    {"default_bool", R"({"title":"A","isDefault":true})", "A", "", true, true},
    {"default_null", R"({"title":"A","isDefault":null})", "A", "", false, true},
    {"iso_dates", R"({"title":"A","createdAt":"2024-03-05T06:07:08.123456Z","updatedAt":"2024-03-05T06:07:08.123456Z"})", "A", "",
     false, false},
    {"unparsable_date", R"({"title":"A","createdAt":"last tuesday","updatedAt":"last tuesday"})", "A", "", false, true},
    {"date_of_another_kind", R"({"title":"A","createdAt":42,"updatedAt":{"x":1}})", "A", "", false, true},
};

class SessionContextPayload : public testing::TestWithParam<PayloadCase> {};

TEST_P(SessionContextPayload, ReadsWithItsDefaults) {
    // Most cases lack usable dates, so the clock must be fixed before fromMap reads it.
    ScopedVirtualClock clock;
    const PayloadCase &c = GetParam();
    const SessionContext context = SessionContext::fromMap(Json::parse(c.payload), QStringLiteral("id-1"));
    EXPECT_EQ(context.id, QStringLiteral("id-1"));
    EXPECT_EQ(context.title, QString::fromUtf8(c.title));
    EXPECT_EQ(context.content, QString::fromUtf8(c.content));
    EXPECT_EQ(context.isDefault, c.isDefault);
    EXPECT_EQ(context.createdAt, c.createdNow ? kNow : kStored);
    EXPECT_EQ(context.updatedAt, c.createdNow ? kNow : kStored);
}

INSTANTIATE_TEST_SUITE_P(Payloads, SessionContextPayload, testing::ValuesIn(kPayloadCases),
                         [](const auto &info) { return std::string(info.param.name); });

// Title and content are strict about type, unlike the flag and the dates. The number 5 is refused
// here and not turned into "5".
TEST(SessionContext, ATitleOrContentThatIsNotTextIsRefused) {
    EXPECT_THROW(SessionContext::fromMap(Json::parse(R"({"title":5})"), QStringLiteral("a")), SessionContextFormatError);
    EXPECT_THROW(SessionContext::fromMap(Json::parse(R"({"title":"A","content":["x"]})"), QStringLiteral("a")),
                 SessionContextFormatError);
}

// The map has no id, which fromMap takes as a separate argument. The last argument of make, the
// update time, is left out to show that it is filled from the clock.
TEST(SessionContext, StoredMapKeepsItsKeyOrderAndCopyKeepsTheCreationTime) {
    ScopedVirtualClock clock;
    const SessionContext context = SessionContext::make(QStringLiteral("c1"), QStringLiteral("T"), QStringLiteral("C"), true, kStored);
    QStringList keys;
    for (const auto &[key, value] : context.toMap()) keys << key;
    EXPECT_EQ(keys, (QStringList{"title", "content", "createdAt", "updatedAt", "isDefault"}));
    // The map holds a typed timestamp and not text, so the instant is kept to the microsecond.
    EXPECT_EQ(context.toMap().find(u"createdAt")->toTimestamp(), kStored);
    EXPECT_EQ(context.updatedAt, kNow);  // missing: the clock's time

    // Only the title and the update time are named. The copy must keep the content and the
    // original creation time.
    SessionContext::Changes changes;
    changes.title = QStringLiteral("T2");
    changes.updatedAt = kStored;
    const SessionContext copy = context.copyWith(changes);
    EXPECT_EQ(copy.title, QStringLiteral("T2"));
    EXPECT_EQ(copy.content, QStringLiteral("C"));
    EXPECT_EQ(copy.createdAt, kStored);
    EXPECT_EQ(copy.updatedAt, kStored);
}

// The constant is dated at the epoch and not at the current time, so it always encodes to the same
// text. Its id and title are not written at all, and a reader has to restore them from the type
// alone.
TEST(SessionContextSnapshot, NoneConstantEncodesExactly) {
    const SessionContextSnapshot &none = SessionContextSnapshot::none();
    EXPECT_TRUE(none.isNone);
    EXPECT_EQ(none.contextId, QStringLiteral("none"));
    EXPECT_EQ(none.title, QStringLiteral("No context"));
    EXPECT_EQ(none.snapshottedAt, firebase::Timestamp{});
    EXPECT_EQ(none.toJsonString(), QStringLiteral(R"({"type":"none","snapshottedAt":"1970-01-01T00:00:00.000Z"})"));
    QStringList keys;
    for (const auto &[key, value] : none.toFirestoreMap()) keys << key;
    EXPECT_EQ(keys, (QStringList{"type", "snapshottedAt"}));
    // The id "none" is only a marker, so it must not be handed out as a reference to a saved
    // context.
    EXPECT_FALSE(none.referenceContextId());
}

// The title and content contain quotes, a line break and markup characters. Quotes and the line
// break are escaped, while & and <x> are written unchanged.
TEST(SessionContextSnapshot, JsonTextRoundTripsToTheMicrosecond) {
    const SessionContextSnapshot snapshot{QStringLiteral("c-1"), QStringLiteral("Sales \"calls\""), QStringLiteral("Ann & Bob\n<x>"),
                                          kStored, false};
    const QString text = snapshot.toJsonString();
    EXPECT_EQ(text, QStringLiteral(R"({"contextId":"c-1","title":"Sales \"calls\"","content":"Ann & Bob\n<x>","snapshottedAt":")") +
                        QString::fromLatin1(kStoredText) + QStringLiteral("\"}"));
    EXPECT_EQ(SessionContextSnapshot::fromJsonString(text), snapshot);
    // Whole milliseconds are written with three digits only.
    SessionContextSnapshot even = snapshot;
    even.snapshottedAt = kNow;
    EXPECT_TRUE(even.toJsonString().endsWith(QStringLiteral("\"2023-11-14T22:13:20.000Z\"}")));
    // The cloud map keeps the instant as a timestamp.
    EXPECT_EQ(SessionContextSnapshot::fromFirestoreMap(snapshot.toFirestoreMap()), snapshot);
}

// expect tells the outcomes apart by time. NoneEpoch is the constant itself, NoneNow takes the
// clock's time and NoneStored the time in the text. The id and title matter only for Context.
struct ReadCase {
    const char *name;
    const char *text;
    enum { Null, NoneEpoch, NoneNow, NoneStored, Context } expect;
    const char *contextId;
    const char *title;
    bool strictThrows;
};

// The bare word none, quoted or not, gives the constant, but a map of type none without a date
// takes the clock's time. Keys may be in camel or snake case, and camel case wins when both are
// present. The id 7 becomes "7" and a null title becomes empty. strictThrows is true exactly where
// the tolerant readers give nothing.
const ReadCase kReadCases[] = {
    {"bare_none", "  none ", ReadCase::NoneEpoch, "", "", false},
    {"json_string_none", R"("none")", ReadCase::NoneEpoch, "", "", false},
    {"none_map_without_date", R"({"type":"none"})", ReadCase::NoneNow, "", "", false},
    {"none_map_with_date", R"({"type":"none","snapshottedAt":"2024-03-05T06:07:08.123456Z"})", ReadCase::NoneStored, "", "", false},
    {"snake_case", R"({"context_id":"c9","title":"T","snapshotted_at":"2024-03-05T06:07:08.123456Z"})", ReadCase::Context, "c9", "T",
     false},
    {"camel_case_wins", R"({"contextId":"a","context_id":"b","title":"T","snapshottedAt":"2024-03-05T06:07:08.123456Z","snapshotted_at":"1999-01-01T00:00:00Z"})",
     ReadCase::Context, "a", "T", false},
    {"null_title_and_numbers", R"({"contextId":7,"title":null,"snapshottedAt":"2024-03-05T06:07:08.123456Z"})", ReadCase::Context, "7",
     "", false},
    {"array", "[1,2]", ReadCase::Null, "", "", true},
    {"number", "42", ReadCase::Null, "", "", true},
    {"broken_json", R"({"contextId":)", ReadCase::Null, "", "", true},
    {"other_string", R"("hello")", ReadCase::Null, "", "", true},
    {"non_iso_date", R"({"contextId":"c","snapshottedAt":"05/03/2024"})", ReadCase::Null, "", "", true},
};

class SessionContextSnapshotRead : public testing::TestWithParam<ReadCase> {};

// The same text goes in as plain text, as a JSON string and as a cloud string value. The three
// tolerant readers must agree before the result itself is examined.
TEST_P(SessionContextSnapshotRead, TolerantReadersAgreeAndTheStrictOneExplains) {
    ScopedVirtualClock clock;
    const ReadCase &c = GetParam();
    const QString text = QString::fromUtf8(c.text);
    const std::optional<SessionContextSnapshot> fromText = SessionContextSnapshot::fromJsonStringOrNull(text);
    EXPECT_EQ(SessionContextSnapshot::fromUnknown(Json(c.text)), fromText);
    EXPECT_EQ(SessionContextSnapshot::fromUnknown(firebase::Value(text)), fromText);
    switch (c.expect) {
    case ReadCase::Null: EXPECT_FALSE(fromText); break;
    // Compared with the whole constant, so the epoch time is checked along with the marker id and
    // title.
    case ReadCase::NoneEpoch: EXPECT_EQ(fromText, SessionContextSnapshot::none()); break;
    case ReadCase::NoneNow:
    case ReadCase::NoneStored:
        // The assertion must end the test when there is no snapshot, since the next lines
        // dereference it.
        ASSERT_TRUE(fromText);
        EXPECT_TRUE(fromText->isNone);
        EXPECT_EQ(fromText->contextId, QStringLiteral("none"));
        EXPECT_EQ(fromText->snapshottedAt, c.expect == ReadCase::NoneNow ? kNow : kStored);
        break;
    case ReadCase::Context:
        ASSERT_TRUE(fromText);
        EXPECT_FALSE(fromText->isNone);
        EXPECT_EQ(fromText->contextId, QString::fromUtf8(c.contextId));
        EXPECT_EQ(fromText->title, QString::fromUtf8(c.title));
        // No Context case in the table gives a content, so a missing one must read as empty and
        // not make the snapshot unreadable.
        EXPECT_EQ(fromText->content, QString());
        EXPECT_EQ(fromText->snapshottedAt, kStored);
        break;
    }
    // Any exception type is accepted, because the failures range from text that is not JSON to a
    // date in the wrong form. The message for a value that is not a map is checked in the next
    // test.
    if (c.strictThrows) EXPECT_ANY_THROW(SessionContextSnapshot::fromJsonString(text));
    else EXPECT_NO_THROW(SessionContextSnapshot::fromJsonString(text));
}

INSTANTIATE_TEST_SUITE_P(Forms, SessionContextSnapshotRead, testing::ValuesIn(kReadCases),
                         [](const auto &info) { return std::string(info.param.name); });

// Valid JSON that is not a map must raise the reader's own error with this message, so a caller
// can tell it from text that could not be parsed.
TEST(SessionContextSnapshot, StrictReaderNamesAMapThatIsMissing) {
    try {
        SessionContextSnapshot::fromJsonString(QStringLiteral("[1]"));
        FAIL() << "an array is not a snapshot";
    } catch (const SessionContextSnapshotFormatError &e) {
        EXPECT_STREQ(e.what(), "Expected session context snapshot map");
    }
}

// Null, numbers and lists give no snapshot whether they come as JSON or as a cloud value, and
// neither does an absent text or one made only of whitespace.
TEST(SessionContextSnapshot, OtherKindsAndBlankTextAreNoSnapshot) {
    EXPECT_FALSE(SessionContextSnapshot::fromUnknown(Json(nullptr)));
    EXPECT_FALSE(SessionContextSnapshot::fromUnknown(Json(3)));
    EXPECT_FALSE(SessionContextSnapshot::fromUnknown(Json::array({1})));
    EXPECT_FALSE(SessionContextSnapshot::fromUnknown(firebase::Value(3)));
    EXPECT_FALSE(SessionContextSnapshot::fromJsonStringOrNull(std::nullopt));
    EXPECT_FALSE(SessionContextSnapshot::fromJsonStringOrNull(QStringLiteral(" \n\t")));
    // A decoded map goes to the same reader as text.
    const Json map = Json::parse(R"({"contextId":"c","title":"T","content":"x","snapshottedAt":"2024-03-05T06:07:08.123456Z"})");
    EXPECT_EQ(SessionContextSnapshot::fromUnknown(map), SessionContextSnapshot::fromJsonStringOrNull(QString::fromStdString(map.dump())));
}

TEST(SessionContextSnapshot, TakenFromAContextNowAndItsReference) {
    ScopedVirtualClock clock;
    // Both dates are set to kStored, away from the clock's start, so the check on snapshottedAt
    // shows that the time comes from the clock and not from the context.
    const SessionContext withId = SessionContext::make(QStringLiteral("c1"), QStringLiteral("T"), QStringLiteral("C"), false, kStored, kStored);
    const SessionContextSnapshot taken = SessionContextSnapshot::from(withId);
    EXPECT_EQ(taken.contextId, QStringLiteral("c1"));
    EXPECT_EQ(taken.snapshottedAt, kNow);
    EXPECT_EQ(taken.referenceContextId(), QStringLiteral("c1"));

    // A context that has not been saved has no id. Its snapshot is still taken, with an empty
    // contextId, but offers no reference.
    const SessionContextSnapshot noId = SessionContextSnapshot::from(SessionContext::make(std::nullopt, "T", "C", false));
    EXPECT_EQ(noId.contextId, QString());
    EXPECT_FALSE(noId.referenceContextId());
    SessionContextSnapshot blank = taken;
    // An id of only spaces counts as no id, so it must not be returned as a reference either.
    blank.contextId = QStringLiteral("   ");
    EXPECT_FALSE(blank.referenceContextId());
}

}  // namespace
