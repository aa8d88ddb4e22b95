// The typed value model and its wire form: every type survives a round trip, integers and
// doubles stay apart, timestamps keep microseconds, and malformed input is refused.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <firebase/errors.h>
#include <firebase/query_definition.h>
#include <firebase/rest_codec.h>
#include <firebase/value.h>

using namespace firebase;
using rest::Json;

namespace {

// These tests drive the value codec from tables: a row holds an input and its expected result, a
// parameterized test runs the conversion, and an instantiation names the run after the row. Values
// go through encode, dump, parse and decode, while malformed or too deeply nested input has to end
// in a refusal. The later tests reuse the same decoders to build documents, writes and queries,
// then check what applying or matching them gives. The root path here is shared by them: encoding
// puts it in front of a reference, and decoding refuses a reference that lies under another root.
const QString kRoot = QStringLiteral("projects/p/databases/(default)/documents");

struct RoundTripCase {
    // Becomes the suffix of the test's name, so within one table it has to be unique, non-empty
    // and made of letters, digits and underscores; GoogleTest stops at registration otherwise. The
    // other case tables follow the same rule.
    const char *name;
    Value value;
    // Compared as text with the dumped JSON, so member order, number format and the absence of
    // spaces count.
    const char *wire;  // expected encoding
};

// The keys are out of alphabetical order on purpose: the expected text has "b" before "a", so an
// encoder or JSON type that sorted its keys would fail the row.
Map nestedMap() {
    return Map{{QStringLiteral("b"), Value(1)}, {QStringLiteral("a"), Value(Array{Value(2.5), Value("x")})}};
}

// Integers travel as decimal text and doubles as JSON numbers, which is how 3 and 3.0 stay apart.
// Infinity has no JSON number, so it is spelled as a string. A fraction is written only as long as
// needed: none for a whole second, six digits for microseconds, nine for a single nanosecond. The
// bytes row gives its length of 3 explicitly, because the data starts with a NUL, where a
// QByteArray built without a length would end. An empty array leaves out "values" altogether.
const RoundTripCase kRoundTrips[] = {
    {"null", Value(), R"({"nullValue":null})"},
    {"bool_true", Value(true), R"({"booleanValue":true})"},
    {"integer_three", Value(3), R"({"integerValue":"3"})"},
    {"double_three", Value(3.0), R"({"doubleValue":3.0})"},
    {"integer_max", Value(std::numeric_limits<qint64>::max()), R"({"integerValue":"9223372036854775807"})"},
    {"integer_min", Value(std::numeric_limits<qint64>::min()), R"({"integerValue":"-9223372036854775808"})"},
    {"double_fraction", Value(-0.125), R"({"doubleValue":-0.125})"},
    {"double_infinity", Value(std::numeric_limits<double>::infinity()), R"({"doubleValue":"Infinity"})"},
    {"timestamp_micros", Value(Timestamp{1700000000, 123456000}), R"({"timestampValue":"2023-11-14T22:13:20.123456Z"})"},
    {"timestamp_whole", Value(Timestamp{0, 0}), R"({"timestampValue":"1970-01-01T00:00:00Z"})"},
    {"timestamp_nanos", Value(Timestamp{1, 1}), R"({"timestampValue":"1970-01-01T00:00:01.000000001Z"})"},
    {"string_unicode", Value(QStringLiteral("h\u00e9 \U0001F600")), "{\"stringValue\":\"h\u00e9 \U0001F600\"}"},
    {"bytes", Value(Bytes{QByteArray("\x00\xff\x10", 3)}), R"({"bytesValue":"AP8Q"})"},
    {"reference", Value(Reference{QStringLiteral("users/u1")}),
     R"({"referenceValue":"projects/p/databases/(default)/documents/users/u1"})"},
    {"geo_point", Value(GeoPoint{52.5, -13.25}), R"({"geoPointValue":{"latitude":52.5,"longitude":-13.25}})"},
    {"empty_array", Value(Array{}), R"({"arrayValue":{}})"},
    {"nested_map", Value(nestedMap()),
     R"({"mapValue":{"fields":{"b":{"integerValue":"1"},"a":{"arrayValue":{"values":[{"doubleValue":2.5},{"stringValue":"x"}]}}}}})"},
};

class FirebaseValueRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(FirebaseValueRoundTrip, EncodesExactlyAndDecodesToTheSameTypedValue) {
    const auto &c = GetParam();
    const Json wire = rest::encodeValue(c.value, kRoot);
    EXPECT_EQ(wire.dump(), std::string(c.wire));
    // Decodes from the dumped text and not from the tree in memory, so a detail lost in printing,
    // such as the ".0" of 3.0, would show up here.
    const Value back = rest::decodeValue(Json::parse(wire.dump()), kRoot);
    // A type mismatch would fail the equality below as well; checking it first tells a wrong type
    // from a wrong content.
    EXPECT_EQ(back.type(), c.value.type());
    EXPECT_TRUE(back == c.value);
}

INSTANTIATE_TEST_SUITE_P(Firebase, FirebaseValueRoundTrip, ::testing::ValuesIn(kRoundTrips),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(FirebaseValue, IntegerAndDoubleAreDifferentValuesButEqualInQueries) {
    EXPECT_FALSE(Value(3) == Value(3.0));
    // Two notions of equality exist side by side: == is strict about the type, while queryEquals
    // and compare go by numeric value. Round trips and array transforms depend on the first,
    // filters and cursors on the second.
    EXPECT_TRUE(Value::queryEquals(Value(3), Value(3.0)));
    EXPECT_EQ(Value::compare(Value(3), Value(3.0)), 0);
    // NaN sorts below every other number, even the smallest 64-bit integer. Plain < and > are both
    // false for NaN, so compare needs a case of its own for it.
    EXPECT_LT(Value::compare(Value(std::numeric_limits<double>::quiet_NaN()), Value(std::numeric_limits<qint64>::min())), 0);
    // 2^53 + 1 is not representable as a double: the integer must still order above 2^53.
    EXPECT_GT(Value::compare(Value(qint64(9007199254740993LL)), Value(9007199254740992.0)), 0);
}

TEST(FirebaseValue, ReferencesOrderBySegmentNotByText) {
    // As text "a-b/x" sorts first ('-' < '/'); by segments "a" < "a-b".
    EXPECT_LT(Value::compare(Value(Reference{"a/b"}), Value(Reference{"a-b/x"})), 0);
    // When one path is a prefix of the other, the shorter one comes first.
    EXPECT_LT(Value::compare(Value(Reference{"c/d"}), Value(Reference{"c/d/e/f"})), 0);
    EXPECT_EQ(Value::compare(Value(Reference{"c/d"}), Value(Reference{"c/d"})), 0);
    // The emoji is a surrogate pair in UTF-16 and starts with 0xD83D, which is less than 0xFFFD.
    // Comparing QString code units would therefore turn this order round; by code point 0x1F600 is
    // the greater.
    EXPECT_GT(Value::compare(Value(Reference{"c/\U0001F600"}), Value(Reference{"c/\uFFFD"})), 0);  // code-point order
}

// Guards the choice of constructor. On 64-bit Linux std::int64_t is long while qint64 is long
// long, so the two are separate types to overload resolution although they have the same width.
TEST(FirebaseValue, EveryIntegerWidthIsAnIntegerAndFloatsAreDoubles) {
    EXPECT_TRUE(Value(std::int64_t(5)).isInteger());
    EXPECT_TRUE(Value(5u).isInteger());
    EXPECT_TRUE(Value(qint64(5)).isInteger());
    EXPECT_TRUE(Value(2.5f).isDouble());
    // A bool converts implicitly to any integer type, so without an exact match it could end up as
    // the integer 1.
    EXPECT_TRUE(Value(true).type() == ValueType::Boolean);
}

TEST(FirebaseValue, TypeOrderFollowsTheDatabase) {
    // One value per type, except that numbers have two: -1.5 and 2 show that doubles and integers
    // share one place in the order and are sorted by value within it.
    const std::vector<Value> ordered = {Value(), Value(false), Value(-1.5), Value(2), Value(Timestamp{1, 0}), Value("a"),
                                        Value(Bytes{"a"}), Value(Reference{"a/b"}), Value(GeoPoint{0, 0}),
                                        Value(Array{Value(1)}), Value(Map{{"a", Value(1)}})};
    // Compares neighbours only, ten pairs for eleven values, and leaves the rest to transitivity.
    // Writing i + 1 < size() avoids the unsigned wrap that size() - 1 has on an empty list.
    for (size_t i = 0; i + 1 < ordered.size(); ++i) EXPECT_LT(Value::compare(ordered[i], ordered[i + 1]), 0) << i;
}

struct TimestampTextCase {
    const char *name;
    const char *text;
    // Microseconds since the epoch, or nullopt when the text must be refused.
    std::optional<qint64> micros;
};

// The accepted 2024 rows are variations of one instant, 12:00:00 UTC: 13:30 at +01:30 gives the
// same number, and ".5" adds 500000 microseconds, not 5. One microsecond before the epoch is -1.
// The refused rows cover a missing zone, 29 February in a year that is not a leap year, a tenth
// fraction digit, and a newline after the final Z.
const TimestampTextCase kTimestampTexts[] = {
    {"utc_micros", "2024-02-29T12:00:00.000001Z", 1709208000000001LL},
    {"offset", "2024-02-29T13:30:00+01:30", 1709208000000000LL},
    {"lower_case", "2024-02-29t12:00:00z", 1709208000000000LL},
    {"one_digit_fraction", "2024-02-29T12:00:00.5Z", 1709208000500000LL},
    {"before_epoch", "1969-12-31T23:59:59.999999Z", -1LL},
    {"no_zone", "2024-02-29T12:00:00", std::nullopt},
    {"bad_day", "2023-02-29T12:00:00Z", std::nullopt},
    {"ten_fraction_digits", "2024-02-29T12:00:00.0000000001Z", std::nullopt},
    {"trailing_text", "2024-02-29T12:00:00Z\n", std::nullopt},
};

class FirebaseTimestampText : public ::testing::TestWithParam<TimestampTextCase> {};

TEST_P(FirebaseTimestampText, ParsesOnlyWellFormedTimes) {
    const auto &c = GetParam();
    const auto t = Timestamp::parseRfc3339(QString::fromUtf8(c.text));
    // Has to be an ASSERT: past it, a parsed time implies an expected one, so reading *c.micros
    // below is valid.
    ASSERT_EQ(t.has_value(), c.micros.has_value());
    if (t) {
        EXPECT_EQ(t->toMicroseconds(), *c.micros);
        // Formatting may change the spelling, for instance of an offset or of lower-case letters,
        // but the printed text must parse to the same instant.
        EXPECT_EQ(Timestamp::parseRfc3339(t->toRfc3339()), t);
    }
}

INSTANTIATE_TEST_SUITE_P(Firebase, FirebaseTimestampText, ::testing::ValuesIn(kTimestampTexts),
                         [](const auto &info) { return std::string(info.param.name); });

struct MalformedCase {
    const char *name;
    const char *wire;
};

// The rows are valid JSON with a wrong shape. That matters for new rows too: text that is not JSON
// would make Json::parse throw its own exception type, and the test would fail before the decoder
// ran. The foreign reference differs from the root only in its project.
const MalformedCase kMalformed[] = {
    {"two_members", R"({"nullValue":null,"booleanValue":true})"},
    {"unknown_type", R"({"fooValue":1})"},
    {"integer_text", R"({"integerValue":"3x"})"},
    {"bool_as_text", R"({"booleanValue":"true"})"},
    {"bad_base64", R"({"bytesValue":"***"})"},
    {"foreign_reference", R"({"referenceValue":"projects/other/databases/(default)/documents/a/b"})"},
    {"values_not_list", R"({"arrayValue":{"values":{}}})"},
    {"fields_not_object", R"({"mapValue":{"fields":[]}})"},
    {"bad_timestamp", R"({"timestampValue":"yesterday"})"},
    {"not_object", R"([1])"},
};

class FirebaseMalformedValue : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(FirebaseMalformedValue, IsRefusedWithADecodeError) {
    EXPECT_THROW(rest::decodeValue(Json::parse(GetParam().wire), kRoot), rest::DecodeError);
}

INSTANTIATE_TEST_SUITE_P(Firebase, FirebaseMalformedValue, ::testing::ValuesIn(kMalformed),
                         [](const auto &info) { return std::string(info.param.name); });

// Nesting: the decoders take values as deep as their limit, and refuse one level more or an
// absurdly deep text with a decode error instead of following it down the stack.
enum class NestedWire { Value, Plain, Filters, MaskPath };

std::string repeated(const char *piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

// Builds text with exactly `levels` levels of the given kind around a small core. Value and
// Filters open three brackets per level, so at kMaxValueDepth the text is more than three times as
// deep in JSON terms; the parser's own limit, kMaxJsonDepth, must leave room for that or the
// at-limit cases fail.
std::string nestedWire(NestedWire kind, int levels) {
    switch (kind) {
    case NestedWire::Value:
        return repeated(R"({"mapValue":{"fields":{"a":)", levels) + R"({"nullValue":null})" + repeated("}}}", levels);
    // Two levels give "[[]]": the innermost array is empty and counts as a level.
    case NestedWire::Plain: return repeated("[", levels) + repeated("]", levels);
    case NestedWire::Filters:
        return R"({"from":[{"collectionId":"c"}],"where":)" + repeated(R"({"compositeFilter":{"op":"AND","filters":[)", levels) +
               R"({"fieldFilter":{"field":{"fieldPath":"a"},"op":"EQUAL","value":{"integerValue":"1"}}})" +
               repeated("]}}", levels) + "}";
    // Here the JSON itself stays shallow and only the dotted path grows, so the parser's depth
    // limit cannot be what refuses it. The path starts with one segment, hence the loop from 1:
    // three levels give "a.a.a". It stands in both the mask and a transform.
    case NestedWire::MaskPath: {
        std::string path = "a";
        for (int i = 1; i < levels; ++i) path += ".a";
        return R"({"update":{"name":"projects/p/databases/(default)/documents/a/b","fields":{}},"updateMask":{"fieldPaths":[")" +
               path + R"("]},"updateTransforms":[{"fieldPath":")" + path + R"(","setToServerValue":"REQUEST_TIME"}]})";
    }
    }
    return {};
}

// Parses and decodes the text as `kind`; false when it is refused.
bool decodes(NestedWire kind, const std::string &text) {
    // parse reports a refusal by an empty result, not by an exception, so text that is too deep
    // for the parser already ends here. The caller cannot tell whether the parser or the decoder
    // said no.
    const auto json = rest::parse(QByteArray::fromStdString(text));
    if (!json) return false;
    try {
        switch (kind) {
        case NestedWire::Value: rest::decodeValue(*json, kRoot); break;
        case NestedWire::Plain: rest::decodePlain(*json); break;
        case NestedWire::Filters: QueryDefinition::fromJson(*json, QString(), kRoot); break;
        case NestedWire::MaskPath: applyWrite(*json, true, Map(), Timestamp{5, 0}, true, kRoot); break;
        }
    } catch (const rest::DecodeError &) {
        // Only DecodeError counts as a refusal. Any other exception leaves this function and fails
        // the test.
        return false;
    }
    return true;
}

struct NestingCase {
    const char *name;
    NestedWire kind;
    int levels;
    bool accepted;
};

// The limits come from the codec's constant, so changing it moves these cases along. The pairs at
// the limit and one over pin the exact boundary.
const NestingCase kNesting[] = {
    {"value_at_limit", NestedWire::Value, rest::kMaxValueDepth, true},
    {"value_one_over", NestedWire::Value, rest::kMaxValueDepth + 1, false},
    {"value_20000_deep", NestedWire::Value, 20'000, false},
    {"plain_at_limit", NestedWire::Plain, rest::kMaxValueDepth, true},
    {"plain_one_over", NestedWire::Plain, rest::kMaxValueDepth + 1, false},
    {"plain_20000_deep", NestedWire::Plain, 20'000, false},
    {"filters_at_limit", NestedWire::Filters, rest::kMaxValueDepth, true},
    {"filters_one_over", NestedWire::Filters, rest::kMaxValueDepth + 1, false},
    {"filters_20000_deep", NestedWire::Filters, 20'000, false},
    {"field_path_at_limit", NestedWire::MaskPath, rest::kMaxValueDepth, true},
    {"field_path_one_over", NestedWire::MaskPath, rest::kMaxValueDepth + 1, false},
    {"field_path_20000_long", NestedWire::MaskPath, 20'000, false},
};

class FirebaseNesting : public ::testing::TestWithParam<NestingCase> {};

TEST_P(FirebaseNesting, IsBoundedWithADecodeError) {
    const auto &c = GetParam();
    EXPECT_EQ(decodes(c.kind, nestedWire(c.kind, c.levels)), c.accepted);
}

INSTANTIATE_TEST_SUITE_P(Firebase, FirebaseNesting, ::testing::ValuesIn(kNesting),
                         [](const auto &info) { return std::string(info.param.name); });

// The escaped quote inside the string is part of the check: a depth scan that took it for the end
// of the string would misread what follows. TEST derives from ::testing::Test here, not from the
// parameterized class of the same name.
TEST(FirebaseNesting, ParseRefusesTextNestedPastTheLimitButNotBracketsInStrings) {
    const std::string deep = repeated("[", rest::kMaxJsonDepth + 1) + repeated("]", rest::kMaxJsonDepth + 1);
    EXPECT_FALSE(rest::parse(QByteArray::fromStdString(deep)).has_value());
    const std::string inString = R"({"s":")" + repeated("[{", 1000) + R"(\"]"})";
    ASSERT_TRUE(rest::parse(QByteArray::fromStdString(inString)).has_value());
    // 1000 times "[{" is 2000 characters, and the unescaped quote and the bracket after it make
    // 2002.
    EXPECT_EQ(rest::toQString((*rest::parse(QByteArray::fromStdString(inString)))["s"]).size(), 2002);
}

TEST(FirebaseFieldPath, DottedTextSplitsAndQuotedSegmentsKeepTheirDots) {
    EXPECT_EQ(FieldPath::fromDotted("a.b.c").segments(), (QStringList{"a", "b", "c"}));
    EXPECT_EQ(FieldPath::fromDotted("a.`b.c`").segments(), (QStringList{"a", "b.c"}));
    // A segment that is not a plain identifier is put in backticks, and a backtick within it gets
    // a backslash; the doubled backslash is just C++ escaping.
    EXPECT_EQ(FieldPath(QStringList{"a", "b-c", "d`e"}).canonical(), QStringLiteral("a.`b-c`.`d\\`e`"));
    // canonical() must be text that fromDotted() reads back: "x.y" stays one segment because it
    // was quoted.
    EXPECT_EQ(FieldPath::fromDotted(FieldPath(QStringList{"x.y", "z"}).canonical()).segments(), (QStringList{"x.y", "z"}));
    EXPECT_THROW(FieldPath::fromDotted("a..b"), FirestoreException);
    EXPECT_THROW(FieldPath::fromDotted(""), FirestoreException);
}

TEST(FirebaseCallablePayload, KeepsDoublesAndWrapsLargeIntegers) {
    // 2^60 lies beyond 2^53, up to which a double holds every integer exactly, so it travels as
    // text in a typed wrapper. The small 3 stays a bare number.
    const Value v(Map{{"d", Value(3.0)}, {"i", Value(3)}, {"big", Value(qint64(1) << 60)}});
    const Json wire = rest::encodePlain(v);
    EXPECT_EQ(wire.dump(), R"({"d":3.0,"i":3,"big":{"@type":"type.googleapis.com/google.protobuf.Int64Value","value":"1152921504606846976"}})");
    const Value back = rest::decodePlain(Json::parse(wire.dump()));
    // Strict equality, so "d" has to come back as a double and "big" as an integer, not as the map
    // that wraps it on the wire.
    EXPECT_TRUE(back == v);
}

// Applying writes as the server does: masks, preconditions and transforms.
struct ApplyCase {
    const char *name;
    const char *write;
    // Whether the document is there before the write; it is passed separately from its fields
    // because an existing document may have none.
    bool exists;
    const char *before;  // fields in wire form
    bool wantExists;
    // Looked at only when wantExists is true.
    const char *wantFields;
};

// Without a mask the write replaces the whole document. With one, only the listed paths change:
// "m.k" is set beside its sibling "m.o", and "gone", listed but absent from the fields, is
// deleted. The transform rows therefore carry an empty mask, or the empty update would wipe the
// document first. Increments give 40 + 2 = 42 and 1 + 0.5 = 1.5 as a double, and stop at the
// largest integer instead of wrapping. Removing integer 1 from [1, 1.0, 1] takes both integers and
// leaves the double.
const ApplyCase kApply[] = {
    {"set_replaces", R"({"update":{"name":"projects/p/databases/(default)/documents/a/b","fields":{"x":{"integerValue":"1"}}}})",
     true, R"({"y":{"integerValue":"2"}})", true, R"({"x":{"integerValue":"1"}})"},
    {"mask_merges_nested",
     R"({"update":{"name":"projects/p/databases/(default)/documents/a/b","fields":{"m":{"mapValue":{"fields":{"k":{"stringValue":"v"}}}}}},"updateMask":{"fieldPaths":["m.k","gone"]}})",
     true, R"({"m":{"mapValue":{"fields":{"o":{"booleanValue":true}}}},"gone":{"nullValue":null}})", true,
     R"({"m":{"mapValue":{"fields":{"o":{"booleanValue":true},"k":{"stringValue":"v"}}}}})"},
    {"update_missing_stays_missing",
     R"({"update":{"name":"projects/p/databases/(default)/documents/a/b","fields":{}},"updateMask":{"fieldPaths":[]},"currentDocument":{"exists":true}})",
     false, R"({})", false, R"({})"},
    {"increment_integer",
     R"({"update":{"name":"projects/p/databases/(default)/documents/a/b","fields":{}},"updateMask":{"fieldPaths":[]},"updateTransforms":[{"fieldPath":"n","increment":{"integerValue":"2"}}]})",
     true, R"({"n":{"integerValue":"40"}})", true, R"({"n":{"integerValue":"42"}})"},
    {"increment_integer_by_double_gives_double",
     R"({"update":{"name":"projects/p/databases/(default)/documents/a/b","fields":{}},"updateMask":{"fieldPaths":[]},"updateTransforms":[{"fieldPath":"n","increment":{"doubleValue":0.5}}]})",
     true, R"({"n":{"integerValue":"1"}})", true, R"({"n":{"doubleValue":1.5}})"},
    {"increment_saturates",
     R"({"update":{"name":"projects/p/databases/(default)/documents/a/b","fields":{}},"updateMask":{"fieldPaths":[]},"updateTransforms":[{"fieldPath":"n","increment":{"integerValue":"1"}}]})",
     true, R"({"n":{"integerValue":"9223372036854775807"}})", true, R"({"n":{"integerValue":"9223372036854775807"}})"},
    {"array_union_and_remove",
     R"({"update":{"name":"projects/p/databases/(default)/documents/a/b","fields":{}},"updateMask":{"fieldPaths":[]},"updateTransforms":[{"fieldPath":"t","appendMissingElements":{"values":[{"stringValue":"a"},{"stringValue":"c"}]}},{"fieldPath":"u","removeAllFromArray":{"values":[{"integerValue":"1"}]}}]})",
     true, R"({"t":{"arrayValue":{"values":[{"stringValue":"a"},{"stringValue":"b"}]}},"u":{"arrayValue":{"values":[{"integerValue":"1"},{"doubleValue":1.0},{"integerValue":"1"}]}}})",
     true,
     R"({"t":{"arrayValue":{"values":[{"stringValue":"a"},{"stringValue":"b"},{"stringValue":"c"}]}},"u":{"arrayValue":{"values":[{"doubleValue":1.0}]}}})"},
    {"delete", R"({"delete":"projects/p/databases/(default)/documents/a/b"})", true, R"({"x":{"integerValue":"1"}})", false, R"({})"},
};

class FirebaseApplyWrite : public ::testing::TestWithParam<ApplyCase> {};

TEST_P(FirebaseApplyWrite, GivesTheServerResult) {
    const auto &c = GetParam();
    const Map before = rest::decodeFields(Json::parse(c.before), kRoot);
    const auto out = applyWrite(Json::parse(c.write), c.exists, before, Timestamp{5, 0}, true, kRoot);
    EXPECT_EQ(out.exists, c.wantExists);
    if (c.wantExists) {
        // Compares typed values and not text; on failure it prints the fields that really came
        // out, in wire form.
        EXPECT_TRUE(out.fields == rest::decodeFields(Json::parse(c.wantFields), kRoot)) << rest::encodeFields(out.fields, kRoot).dump();
    }
}

INSTANTIATE_TEST_SUITE_P(Firebase, FirebaseApplyWrite, ::testing::ValuesIn(kApply),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(FirebaseQueryDefinition, FiltersOrdersAndCursorsAsTheServerDoes) {
    QueryDefinition q;
    q.parentPath = "users/u1";
    q.collectionId = "sessions";
    q.filters.push_back({FieldPath::fromDotted("n"), QueryDefinition::Op::GreaterOrEqual, Value(2)});
    q.orderBy.push_back({FieldPath::fromDotted("n"), true});
    q.startAt = QueryDefinition::Cursor{{Value(4.0)}, false};  // start after n == 4, descending
    // Integers and doubles are mixed on purpose: the double cursor 4.0 must exclude the integer 4,
    // and the integer bound 2 must admit the double 3.0.
    const Map n2{{"n", Value(2)}}, n3{{"n", Value(3.0)}}, n4{{"n", Value(4)}}, s{{"n", Value("9")}};
    EXPECT_TRUE(q.matches("users/u1/sessions/a", n3));
    EXPECT_TRUE(q.matches("users/u1/sessions/a", n2));
    EXPECT_FALSE(q.matches("users/u1/sessions/a", n4));  // the cursor excludes it
    EXPECT_FALSE(q.matches("users/u1/sessions/a", s));   // strings never match a numeric range
    EXPECT_FALSE(q.matches("users/u2/sessions/a", n3));  // another parent
    // A document further down, in a subcollection of a session, does not belong to the collection
    // itself.
    EXPECT_FALSE(q.matches("users/u1/sessions/a/x/y", n3));
    // With n descending, 3.0 comes before 2 although path "b" sorts after "a": the order field
    // decides before the path does.
    EXPECT_LT(q.compare("users/u1/sessions/b", n3, "users/u1/sessions/a", n2), 0);
    // The parent path is handed over separately, as fromJson takes it as its own argument beside
    // the body.
    const QueryDefinition back = QueryDefinition::fromJson(q.toJson(kRoot), q.parentPath, kRoot);
    EXPECT_EQ(back.canonicalId(), q.canonicalId());
}

// A query body whose parts have the wrong types is refused with the codec's error, never another
// exception (the development cloud would end on one).
TEST(QueryDefinitionCodec, PartsOfTheWrongTypeAreRefusedWithTheDecodeError) {
    // Besides wrong types, some rows hold values out of range. 4294967297 is 2^32 + 1 and would
    // turn into a harmless-looking 1 if cut to 32 bits; 2147483648 is one more than a 32-bit int
    // holds. "OR" is refused even with no filters under it.
    const char *bodies[] = {
        R"({"from":[{"collectionId":"s"}],"where":{"compositeFilter":{"op":["AND"],"filters":[]}}})",
        R"({"from":[{"collectionId":"s"}],"where":{"compositeFilter":{"op":"OR","filters":[]}}})",
        R"({"from":[{"collectionId":"s"}],"where":{"compositeFilter":[1]}})",
        R"({"from":[{"collectionId":"s","allDescendants":"yes"}]})",
        R"({"from":[{"collectionId":"s"}],"startAt":{"values":[{"integerValue":"6"}],"before":6666}})",
        R"({"from":[{"collectionId":"s"}],"endAt":{"before":"true"}})",
        R"({"from":[{"collectionId":"s"}],"orderBy":[{"field":{"fieldPath":"n"},"direction":1}]})",
        R"({"from":[{"collectionId":"s"}],"limit":4294967297})",
        R"({"from":[{"collectionId":"s"}],"limit":{"value":2147483648}})",
        R"({"from":[{"collectionId":"s"}],"limit":-1})",
    };
    for (const char *body : bodies)
        EXPECT_THROW(QueryDefinition::fromJson(nlohmann::ordered_json::parse(body), QString(), kRoot), rest::DecodeError) << body;
    // The counterpart that must be accepted: a composite filter without "op", a cursor without
    // "values", and the largest limit, 2147483647, in its wrapped form. It keeps the checks above
    // from growing too strict.
    const auto all = QueryDefinition::fromJson(
        nlohmann::ordered_json::parse(R"({"from":[{"collectionId":"s","allDescendants":true}],"where":{"compositeFilter":{"filters":[]}},)"
                                      R"("orderBy":[{"field":{"fieldPath":"n"},"direction":"DESCENDING"}],"startAt":{"before":true},)"
                                      R"("limit":{"value":2147483647}})"),
        QString(), kRoot);
    EXPECT_TRUE(all.allDescendants);
    ASSERT_EQ(all.orderBy.size(), 1u);
    EXPECT_TRUE(all.orderBy[0].descending);
    ASSERT_TRUE(all.startAt.has_value());
    EXPECT_TRUE(all.startAt->before);
    EXPECT_EQ(all.limit, 2147483647);
}

// A precondition that is not a boolean is refused by the codec, not taken for one.
TEST(QueryDefinitionCodec, AWritePreconditionOfTheWrongTypeIsRefused) {
    // A null is refused like the number and the text; it does not count as a missing precondition.
    for (const char *pre : {R"({"exists":1})", R"({"exists":"false"})", R"({"exists":null})"}) {
        // The write is otherwise well formed, so the precondition is the only part left to refuse.
        // Json::object() gives an empty object, where a default-constructed Json would be null.
        const Json write{{"update", Json{{"name", kRoot.toStdString() + "/a/b"}, {"fields", Json::object()}}},
                         {"currentDocument", Json::parse(pre)}};
        EXPECT_THROW(applyWrite(write, true, Map(), Timestamp{5, 0}, true, kRoot), rest::DecodeError) << pre;
    }
}

}  // namespace
