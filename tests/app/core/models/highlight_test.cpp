// The stored forms of a highlight: local rows and cloud documents of odd or missing types read with
// their defaults (or fail where a row cannot be a highlight), dates keep their zones, and the
// written forms carry exactly their keys.
#include "core/models/highlight.h"

#include "support/scoped_time_zone.h"
#include "runtime/clock.h"

#include <firebase/value.h>

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace {

using Json = nlohmann::ordered_json;
using firebase::Map;
using firebase::Value;

// The virtual clock's start, the reading moment of every default date.
const QDateTime kNow = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000, Qt::UTC);

// Builds a complete, valid row and applies only the named changes, so each test shows just the
// values it cares about. With no changes the row reads without error.
Json row(std::initializer_list<std::pair<const char *, Json>> changes) {
    Json r = Json::parse(R"({"id":7,"firestore_id":null,"session_id":3,"session_firestore_id":"s-cloud",
        "timestamp":"2026-03-01T12:03:07.250Z","time_index":61000,"raw_quote":"raw","cleaned_quote":"clean",
        "title":"T","main_idea":"M","ai_insight":"I","created_at":"2026-03-01T14:03:08.000"})");
    // A discarded value removes the key, and any other value, null included, replaces it. That
    // keeps "key absent" and "key present but null" apart, which the readers' fallback rules need.
    for (const auto &[key, value] : changes) {
        if (value.is_discarded()) r.erase(key);
        else r[key] = value;
    }
    return r;
}
// The marker for an absent key. It is compared by kind and never ends up in a row.
const Json kMissing = Json(Json::value_t::discarded);

}  // namespace

// The row to read and the three fields whose reading rules vary between the cases. Both ids stay
// the same in every row and are checked in the test body.
struct RowCase {
    const char *name;
    Json row;
    qint64 timeIndex;
    QString mainIdea;
    QString title;
};

// GoogleTest builds a new fixture for every case, so the clock member is in place before the body
// runs and is removed after it.
class HighlightRow : public ::testing::TestWithParam<RowCase> {
protected:
    ScopedVirtualClock clock_;
};

// Covers values that are odd but acceptable. Values that make a row unusable are in the test of
// rows that fail the read.
TEST_P(HighlightRow, ReadsOddValuesByTheRowRules) {
    const RowCase &c = GetParam();
    const Highlight h = Highlight::fromJson(c.row);
    EXPECT_EQ(h.timeIndex, c.timeIndex);
    EXPECT_EQ(h.mainIdea, c.mainIdea);
    EXPECT_EQ(h.title, c.title);
    // Integer ids come back as their decimal text.
    EXPECT_EQ(h.localId, std::optional<QString>("7"));
    EXPECT_EQ(h.localSessionId, std::optional<QString>("3"));
}

// The time index may be an integer, a whole real or decimal text, all giving 61000. The main idea
// falls back to the older summary key both when it is missing and when it is null. A title of
// another type becomes empty: 5 gives "", not "5".
INSTANTIATE_TEST_SUITE_P(
    Models, HighlightRow,
    ::testing::Values(RowCase{"plain", row({}), 61000, "M", "T"},
                      RowCase{"time_index_as_text", row({{"time_index", "61000"}}), 61000, "M", "T"},
                      RowCase{"time_index_as_real", row({{"time_index", 61000.0}}), 61000, "M", "T"},
                      RowCase{"older_summary_key", row({{"main_idea", kMissing}, {"summary", "S"}}), 61000, "S", "T"},
                      RowCase{"null_main_idea_reads_summary", row({{"main_idea", nullptr}, {"summary", "S"}}), 61000, "S", "T"},
                      RowCase{"neither_main_idea_nor_summary", row({{"main_idea", kMissing}}), 61000, "", "T"},
                      RowCase{"null_title", row({{"title", nullptr}}), 61000, "M", ""},
                      RowCase{"title_of_another_type", row({{"title", 5}}), 61000, "M", ""}),
    [](const auto &info) { return std::string(info.param.name); });

// The timestamp and the time index have no default in a row, so a missing or unusable one throws.
// Text for the index must be plain decimal digits: "6.1e4" is refused although it equals 61000.
// Infinity has no JSON form, so dump shows it as null in a failure message.
TEST(ModelsHighlightRow, RowsThatCannotBeAHighlightFailTheRead) {
    ScopedVirtualClock clock;
    for (const Json &bad : {row({{"timestamp", kMissing}}), row({{"timestamp", 17}}), row({{"timestamp", "yesterday"}}),
                            row({{"time_index", kMissing}}), row({{"time_index", "6.1e4"}}), row({{"time_index", true}}),
                            row({{"time_index", std::numeric_limits<double>::infinity()}})})
        EXPECT_THROW(Highlight::fromJson(bad), std::invalid_argument) << bad.dump();
}

// The creation time, unlike the timestamp, may be missing. The value taken from the clock then
// becomes part of the highlight and goes through the written form unchanged.
TEST(ModelsHighlightRow, AMissingCreatedTimeIsTheReadingMomentAndIsWrittenBack) {
    ScopedVirtualClock clock;
    const Highlight h = Highlight::fromJson(row({{"created_at", kMissing}}));
    EXPECT_EQ(h.createdAt, kNow);
    EXPECT_EQ(Highlight::fromJson(h.toJson()).createdAt, kNow);
}

TEST(ModelsHighlightRow, RowFormRoundTripsWithItsTwelveKeysAndANewOneHasNoIds) {
    ScopedVirtualClock clock;
    // A cloud id is set because the sample row has none, so the round trip covers that field with
    // a real value too.
    const Highlight h = Highlight::fromJson(row({{"firestore_id", "c1"}}));
    const Json written = h.toJson();
    std::vector<std::string> keys;
    // ordered_json iterates in insertion order, so comparing the collected list checks the order
    // of the keys as well as their names.
    for (auto it = written.begin(); it != written.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "firestore_id", "session_id", "session_firestore_id", "timestamp", "time_index",
                                              "raw_quote", "cleaned_quote", "title", "main_idea", "ai_insight", "created_at"}));
    EXPECT_EQ(Highlight::fromJson(written), h);

    // The two ids express absence differently: the local id is an empty optional and the cloud id
    // an empty text. Both must be written as null, so that an unsaved highlight does not store ""
    // as its cloud id.
    Highlight fresh = h;
    fresh.localId.reset();
    fresh.firestoreId.clear();
    EXPECT_TRUE(fresh.toJson()["id"].is_null());
    EXPECT_TRUE(fresh.toJson()["firestore_id"].is_null());
}

// Some document fields and what they should read as. An empty sessionId optional means that the
// highlight has no session id, which is different from an empty text.
struct DocumentCase {
    const char *name;
    Map data;
    qint64 timeIndex;
    QString rawQuote;
    std::optional<QString> sessionId;
};

class HighlightDocument : public ::testing::TestWithParam<DocumentCase> {
protected:
    ScopedVirtualClock clock_;
};

// The document's own id fills both the local and the cloud id. The data map carries neither.
TEST_P(HighlightDocument, ReadsOddValuesByTheCloudRules) {
    const DocumentCase &c = GetParam();
    const Highlight h = Highlight::fromFirestore("doc-1", c.data);
    EXPECT_EQ(h.localId, std::optional<QString>("doc-1"));
    EXPECT_EQ(h.firestoreId, "doc-1");
    EXPECT_EQ(h.timeIndex, c.timeIndex);
    EXPECT_EQ(h.rawQuote, c.rawQuote);
    EXPECT_EQ(h.localSessionId, c.sessionId);
}

// Cloud documents are read more leniently than rows: a missing, null or unreadable index gives 0
// where a row would throw. 5.9 is cut to 5 and "42" becomes 42, but 1e300 does not fit and gives 0
// instead of the nearest limit. A session id may be a number, 12 reading as "12", while a quote of
// another type is dropped.
INSTANTIATE_TEST_SUITE_P(
    Models, HighlightDocument,
    ::testing::Values(DocumentCase{"empty", Map{}, 0, "", std::nullopt},
                      DocumentCase{"integer_index", Map{{"timeIndex", Value(5)}, {"rawQuote", Value("q")}}, 5, "q", std::nullopt},
                      DocumentCase{"real_index_truncates", Map{{"timeIndex", Value(5.9)}}, 5, "", std::nullopt},
                      DocumentCase{"text_index", Map{{"timeIndex", Value("42")}}, 42, "", std::nullopt},
                      DocumentCase{"unreadable_text_index", Map{{"timeIndex", Value("soon")}}, 0, "", std::nullopt},
                      DocumentCase{"huge_real_index", Map{{"timeIndex", Value(1e300)}}, 0, "", std::nullopt},
                      DocumentCase{"null_index", Map{{"timeIndex", Value(nullptr)}}, 0, "", std::nullopt},
                      DocumentCase{"quote_of_another_type", Map{{"rawQuote", Value(3)}}, 0, "", std::nullopt},
                      DocumentCase{"numeric_session_id", Map{{"sessionId", Value(12)}}, 0, "", QString("12")},
                      DocumentCase{"text_session_id", Map{{"sessionId", Value("12")}}, 0, "", QString("12")},
                      DocumentCase{"null_session_id", Map{{"sessionId", Value(nullptr)}}, 0, "", std::nullopt}),
    [](const auto &info) { return std::string(info.param.name); });

// The same moment is given once as a typed timestamp and once as text, and both must read as the
// same instant.
TEST(ModelsHighlightDocument, DatesOfEitherFormAgreeAndUnreadableOnesAreTheReadingMoment) {
    ScopedVirtualClock clock;
    const QDateTime instant = QDateTime::fromString("2026-03-01T12:03:07.250Z", Qt::ISODateWithMs);
    const Highlight typed = Highlight::fromFirestore("a", Map{{"timestamp", Value(firebase::Timestamp::fromDateTime(instant))}});
    const Highlight text = Highlight::fromFirestore("a", Map{{"timestamp", Value("2026-03-01T12:03:07.250Z")}});
    EXPECT_EQ(typed.timestamp, instant);
    EXPECT_EQ(text.timestamp, instant);
    // In a document even the main timestamp falls back to the clock, where the row reader throws
    // for the number 17 or the text "yesterday".
    for (const Value &odd : {Value(5), Value("not a date"), Value(nullptr)}) {
        const Highlight h = Highlight::fromFirestore("a", Map{{"timestamp", odd}, {"createdAt", odd}});
        EXPECT_EQ(h.timestamp, kNow);
        EXPECT_EQ(h.createdAt, kNow);
    }
}

TEST(ModelsHighlightForms, APressInAUtcPlusTwoZoneStoresUtcTimestampsAndALocalCreatedTime) {
    ScopedVirtualClock clock;
    // The sign in this zone text is reversed by the POSIX convention: EET-2 is two hours ahead of
    // UTC. The zone must be set before the local times below are built, as they are interpreted in
    // it.
    rozi::test::ScopedTimeZone zone("EET-2");
    Highlight h;
    h.localSessionId = QStringLiteral("3");
    h.timestamp = QDateTime(QDate(2026, 3, 1), QTime(14, 3, 7, 250), Qt::LocalTime);
    h.createdAt = QDateTime(QDate(2026, 3, 1), QTime(14, 3, 18, 5), Qt::LocalTime);
    h.rawQuote = QStringLiteral("raw");
    // The two dates are written differently. The timestamp is converted, 14:03:07.250 local
    // becoming 12:03:07.250Z, while the creation time stays as local wall time with no zone mark.
    // The creation time therefore means the same instant only when it is read in the same zone.
    EXPECT_EQ(h.toJson()["timestamp"], "2026-03-01T12:03:07.250Z");
    EXPECT_EQ(h.toJson()["created_at"], "2026-03-01T14:03:18.005");

    // The document has ten keys, the row's twelve without the local and the cloud id, because the
    // document's own id stands for both when it is read.
    const Json doc = h.toFirestore();
    std::vector<std::string> keys;
    for (auto it = doc.begin(); it != doc.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"sessionId", "sessionFirestoreId", "timestamp", "timeIndex", "rawQuote", "cleanedQuote",
                                              "title", "mainIdea", "aiInsight", "createdAt"}));
    EXPECT_EQ(doc["timestamp"], "2026-03-01T12:03:07.250Z");
    EXPECT_EQ(doc["createdAt"], "2026-03-01T14:03:18.005");
    const Map map = h.toFirestoreMap();
    EXPECT_EQ(map.keys(), (QStringList{"sessionId", "sessionFirestoreId", "timestamp", "timeIndex", "rawQuote", "cleanedQuote", "title",
                                       "mainIdea", "aiInsight", "createdAt"}));
    EXPECT_EQ(map.value(u"timestamp").toString(), "2026-03-01T12:03:07.250Z");
    // Read back, the document is the same moment.
    EXPECT_EQ(Highlight::fromFirestore("c", map).timestamp, h.timestamp);
}

// An argument that is absent or left out keeps the old value, so a copy with nothing given equals
// the original. Only the second argument, the cloud id, is changed here.
TEST(ModelsHighlightForms, CopiesChangeOnlyWhatTheyNameAndShareTextIsExact) {
    ScopedVirtualClock clock;
    const Highlight h = Highlight::fromJson(row({}));
    EXPECT_EQ(h.copyWith(std::nullopt), h);
    Highlight expected = h;
    expected.firestoreId = QStringLiteral("X");
    EXPECT_EQ(h.copyWith(std::nullopt, QStringLiteral("X")), expected);
    // The shared text quotes the cleaned quote, "clean", and not the raw one. Blank lines separate
    // the parts, and the text ends with a single line break.
    EXPECT_EQ(h.formatForSharing(), "T\n\nMain Idea: M\n\nQuote: \"clean\"\n\nAnalysis: I\n");
}

// Either id is enough for a match, but two missing ids must not count as equal. Otherwise every
// unsaved highlight would match every other one.
TEST(ModelsHighlightForms, TheSameHighlightIsMatchedByEitherIdButNeverByAbsentOnes) {
    Highlight a;
    a.localId = QStringLiteral("1");
    EXPECT_TRUE(a.sameAs(QStringLiteral("1"), {}));
    EXPECT_FALSE(a.sameAs(std::nullopt, {}));
    a.localId.reset();
    a.firestoreId = QStringLiteral("c");
    EXPECT_TRUE(a.sameAs(QStringLiteral("9"), QStringLiteral("c")));
    // Here the highlight has no local id and the query has none either, and the query's cloud id
    // is empty. Neither pair may match.
    EXPECT_FALSE(a.sameAs(std::nullopt, QString()));
}
