#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <compare>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

namespace firebase {

// A point in time with nanosecond precision (QDateTime keeps only milliseconds).
struct Timestamp {
    qint64 seconds = 0;
    qint32 nanoseconds = 0;  // 0 … 999'999'999

    static Timestamp fromMicroseconds(qint64 micros);
    static Timestamp fromMilliseconds(qint64 millis);
    static Timestamp fromDateTime(const QDateTime &dateTime);
    // The current time of the App clock.
    static Timestamp now();
    qint64 toMicroseconds() const;
    qint64 toMilliseconds() const;
    QDateTime toDateTime() const;
    // RFC 3339 in UTC with as many fraction digits as needed (0, 3, 6 or 9).
    QString toRfc3339() const;
    // Accepts RFC 3339 with 0–9 fraction digits and "Z" or a ±hh:mm offset; nullopt otherwise.
    static std::optional<Timestamp> parseRfc3339(QStringView text);

    auto operator<=>(const Timestamp &) const = default;
};

struct GeoPoint {
    double latitude = 0;
    double longitude = 0;
    bool operator==(const GeoPoint &) const = default;
};

// Opaque binary data (kept apart from text).
struct Bytes {
    QByteArray data;
    bool operator==(const Bytes &) const = default;
};

// A reference to a document of the same database, by its path ("users/u1/topics/t1").
struct Reference {
    QString path;
    bool operator==(const Reference &) const = default;
};

class Value;
class Map;
using Array = std::vector<Value>;

// A field transform written in place of a value: resolved by the server, estimated locally.
struct FieldTransform {
    enum class Kind { ServerTimestamp, Delete, Increment, ArrayUnion, ArrayRemove };
    Kind kind = Kind::ServerTimestamp;
    std::shared_ptr<const Array> operands;  // increment: one number; array ops: the elements
};

enum class ValueType { Null, Boolean, Integer, Double, Timestamp, String, Bytes, Reference, GeoPoint, Array, Map, Transform };

// One typed document value. Integers and doubles stay distinct; containers share their storage.
class Value {
public:
    Value() = default;
    Value(std::nullptr_t) {}
    Value(bool b) : v_(b) {}
    Value(int i) : v_(qint64(i)) {}
    Value(qint64 i) : v_(i) {}
    Value(long i) : v_(qint64(i)) {}  // std::int64_t on this platform
    Value(unsigned int i) : v_(qint64(i)) {}
    Value(float d) : v_(double(d)) {}
    Value(double d) : v_(d) {}
    Value(Timestamp t) : v_(t) {}
    Value(const char *s) : v_(QString::fromUtf8(s)) {}
    Value(QString s) : v_(std::move(s)) {}
    Value(Bytes b) : v_(std::move(b)) {}
    Value(Reference r) : v_(std::move(r)) {}
    Value(GeoPoint g) : v_(g) {}
    Value(Array a);
    Value(Map m);
    Value(FieldTransform t) : v_(std::make_shared<const FieldTransform>(std::move(t))) {}
    Value(const QStringList &list);

    ValueType type() const { return ValueType(v_.index()); }
    bool isNull() const { return type() == ValueType::Null; }
    bool isNumber() const { return type() == ValueType::Integer || type() == ValueType::Double; }
    bool isTransform() const { return type() == ValueType::Transform; }

    // Typed access; the wrong type gives the fallback.
    bool toBool(bool fallback = false) const;
    qint64 toInteger(qint64 fallback = 0) const;
    double toDouble(double fallback = 0) const;  // integers convert
    QString toString() const;                    // empty unless a string
    std::optional<Timestamp> toTimestamp() const;
    const QByteArray *bytes() const;
    const Reference *reference() const;
    std::optional<GeoPoint> toGeoPoint() const;
    const Array &array() const;  // empty unless an array
    const Map &map() const;      // empty unless a map
    const FieldTransform *transform() const;
    bool isString() const { return type() == ValueType::String; }
    bool isMap() const { return type() == ValueType::Map; }
    bool isArray() const { return type() == ValueType::Array; }
    bool isInteger() const { return type() == ValueType::Integer; }
    bool isDouble() const { return type() == ValueType::Double; }

    // Equality by type and value (3 != 3.0; NaN equals NaN; maps compare regardless of key order).
    bool operator==(const Value &other) const;
    bool operator!=(const Value &other) const { return !(*this == other); }

    // Total order of the document database: null < bool < numbers < timestamp < string < bytes
    // < reference < geo point < array < map; integers and doubles compare numerically.
    static int compare(const Value &a, const Value &b);
    // Equality as queries see it: 3 == 3.0.
    static bool queryEquals(const Value &a, const Value &b);

private:
    std::variant<std::monostate, bool, qint64, double, Timestamp, QString, Bytes, Reference, GeoPoint,
                 std::shared_ptr<const Array>, std::shared_ptr<const Map>, std::shared_ptr<const FieldTransform>>
        v_;
};

// String-keyed map of values; keeps insertion order, compares regardless of it.
class Map {
public:
    using Entry = std::pair<QString, Value>;
    Map() = default;
    Map(std::initializer_list<Entry> entries);

    const Value *find(QStringView key) const;
    Value *find(QStringView key);
    bool contains(QStringView key) const { return find(key) != nullptr; }
    Value value(QStringView key) const;
    void set(const QString &key, Value value);
    bool remove(QStringView key);
    int size() const { return int(entries_.size()); }
    bool isEmpty() const { return entries_.empty(); }
    std::vector<Entry>::const_iterator begin() const { return entries_.begin(); }
    std::vector<Entry>::const_iterator end() const { return entries_.end(); }
    QStringList keys() const;

    bool operator==(const Map &other) const;

private:
    std::vector<Entry> entries_;
};

// A path of field names. Dotted text splits at dots ("a.b"); backticks quote a segment with dots.
class FieldPath {
public:
    FieldPath() = default;
    explicit FieldPath(QStringList segments) : segments_(std::move(segments)) {}
    // Parses "a.b.`c.d`"; throws FirestoreException("invalid-argument") on an empty segment.
    static FieldPath fromDotted(const QString &dotted);
    // The special path of the document id in queries.
    static FieldPath documentId();

    const QStringList &segments() const { return segments_; }
    bool isDocumentId() const;
    bool isEmpty() const { return segments_.isEmpty(); }
    bool isPrefixOf(const FieldPath &other) const;
    FieldPath child(const QString &segment) const;
    // The canonical wire form: segments joined by dots, quoted with backticks when not simple names.
    QString canonical() const;

    bool operator==(const FieldPath &) const = default;
    bool operator<(const FieldPath &other) const { return segments_ < other.segments_; }

private:
    QStringList segments_;
};

// Sentinels for writes (the document database's field values).
namespace FieldValue {
Value serverTimestamp();
Value deleteField();
Value increment(qint64 by);
Value increment(double by);
Value arrayUnion(Array elements);
Value arrayRemove(Array elements);
}  // namespace FieldValue

// Orders document paths segment by segment, as references compare.
int comparePaths(QStringView a, QStringView b);

// Field access by path within a map; nullptr when a segment is missing or not a map.
const Value *lookup(const Map &map, const FieldPath &path);
// Sets the value at `path`, creating or replacing intermediate maps.
void assign(Map &map, const FieldPath &path, Value value);
// Removes the value at `path` when present.
void erase(Map &map, const FieldPath &path);

}  // namespace firebase
