/*
 * Implements the typed values of a document: timestamps, the variant behind Value, maps, field
 * paths and write transforms. Value has three notions of sameness that must not be mixed:
 * operator== is strict by type, compare gives the sort order, and queryEquals treats 3 and 3.0 as
 * equal but NaN as unequal to itself. Arrays, maps and transforms sit behind shared pointers to
 * const, so a change means building a new container. The path functions at the end follow that
 * rule, rebuilding each nested map on the way to the changed field.
 */
#include "value.h"

#include <QRegularExpression>
#include <QTimeZone>

#include <algorithm>
#include <cmath>

#include "errors.h"
#include "runtime/clock.h"

namespace firebase {

// ---- Timestamp ---------------------------------------------------------------------------------

namespace {

// Rounds toward negative infinity, where plain division truncates toward zero: floorDiv(-1, 1000)
// is 0 - 1 = -1. The conversions below rely on it to keep nanoseconds non-negative for times
// before 1970.
qint64 floorDiv(qint64 a, qint64 b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

}  // namespace

Timestamp Timestamp::fromMicroseconds(qint64 micros) {
    const qint64 s = floorDiv(micros, 1'000'000);
    // After the floor the remainder is never negative: -1 µs gives seconds -1 and (-1 + 1'000'000)
    // * 1000 = 999'999'000 nanoseconds.
    return {s, qint32((micros - s * 1'000'000) * 1000)};
}

Timestamp Timestamp::fromMilliseconds(qint64 millis) {
    const qint64 s = floorDiv(millis, 1000);
    return {s, qint32((millis - s * 1000) * 1'000'000)};
}

Timestamp Timestamp::fromDateTime(const QDateTime &dateTime) { return fromMilliseconds(dateTime.toMSecsSinceEpoch()); }

Timestamp Timestamp::now() { return fromDateTime(Clock::instance().now()); }

// Nanoseconds count forward from the second, so cutting off their last digits floors the time even
// before 1970: {-1, 999'999'999} gives -1.
qint64 Timestamp::toMicroseconds() const { return seconds * 1'000'000 + nanoseconds / 1000; }
qint64 Timestamp::toMilliseconds() const { return seconds * 1000 + nanoseconds / 1'000'000; }

QDateTime Timestamp::toDateTime() const { return QDateTime::fromMSecsSinceEpoch(toMilliseconds(), Qt::UTC); }

QString Timestamp::toRfc3339() const {
    // Only whole seconds go through QDateTime; the fraction is appended from nanoseconds, so its
    // millisecond precision costs no digits.
    const QDateTime dt = QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC);
    QString out = dt.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
    if (nanoseconds != 0) {
        // Left padding restores the leading zeros: 5'000'000 becomes "005000000", which is then
        // cut to "005".
        QString frac = QString::number(nanoseconds).rightJustified(9, QLatin1Char('0'));
        // The six-zero test must come first, because such a fraction also ends in three zeros and
        // would otherwise keep six digits instead of three.
        if (frac.endsWith(QLatin1String("000000")))
            frac.chop(6);
        else if (frac.endsWith(QLatin1String("000")))
            frac.chop(3);
        out += QLatin1Char('.') + frac;
    }
    out += QLatin1Char('Z');
    return out;
}

std::optional<Timestamp> Timestamp::parseRfc3339(QStringView text) {
    // \z matches only at the very end, while $ would also accept a trailing newline. The code
    // below reads groups by number: 1–6 date and time, 7 fraction, 9–11 the offset's sign, hours
    // and minutes.
    static const QRegularExpression re(QStringLiteral(
        R"(^(\d{4})-(\d{2})-(\d{2})[Tt](\d{2}):(\d{2}):(\d{2})(?:\.(\d{1,9}))?(?:([Zz])|([+-])(\d{2}):(\d{2}))\z)"));
    const auto m = re.match(text.toString());
    if (!m.hasMatch()) return std::nullopt;
    const QDate date(m.capturedView(1).toInt(), m.capturedView(2).toInt(), m.capturedView(3).toInt());
    const int h = m.capturedView(4).toInt(), mi = m.capturedView(5).toInt(), se = m.capturedView(6).toInt();
    if (!date.isValid() || h > 23 || mi > 59 || se > 60) return std::nullopt;
    // A leap second (60) is accepted but folded into second 59, since QTime cannot hold it.
    const QTime time(h, mi, std::min(se, 59));
    qint64 secs = QDateTime(date, time, Qt::UTC).toSecsSinceEpoch();
    // Group 9 is empty for "Z". A positive offset means local time is ahead of UTC, so it is
    // subtracted: 10:00+02:00 is 08:00Z.
    if (m.capturedLength(9) > 0) {
        const qint64 off = m.capturedView(10).toInt() * 3600 + m.capturedView(11).toInt() * 60;
        secs += (m.capturedView(9) == QLatin1String("+")) ? -off : off;
    }
    qint32 nanos = 0;
    // Right padding scales the fraction to nanoseconds: ".5" becomes "500000000".
    if (m.capturedLength(7) > 0) nanos = m.captured(7).leftJustified(9, QLatin1Char('0')).toInt();
    return Timestamp{secs, nanos};
}

// ---- Value -------------------------------------------------------------------------------------

Value::Value(Array a) : v_(std::make_shared<const Array>(std::move(a))) {}
Value::Value(Map m) : v_(std::make_shared<const Map>(std::move(m))) {}
Value::Value(const QStringList &list) {
    Array a;
    a.reserve(list.size());
    for (const auto &s : list) a.emplace_back(s);
    v_ = std::make_shared<const Array>(std::move(a));
}

bool Value::toBool(bool fallback) const {
    if (auto *b = std::get_if<bool>(&v_)) return *b;
    return fallback;
}
qint64 Value::toInteger(qint64 fallback) const {
    if (auto *i = std::get_if<qint64>(&v_)) return *i;
    return fallback;
}
double Value::toDouble(double fallback) const {
    if (auto *d = std::get_if<double>(&v_)) return *d;
    if (auto *i = std::get_if<qint64>(&v_)) return double(*i);
    return fallback;
}
QString Value::toString() const {
    if (auto *s = std::get_if<QString>(&v_)) return *s;
    return {};
}
std::optional<Timestamp> Value::toTimestamp() const {
    if (auto *t = std::get_if<Timestamp>(&v_)) return *t;
    return std::nullopt;
}
// The pointer leads into this Value, so it must not be kept past a reassignment or the value's
// end.
const QByteArray *Value::bytes() const {
    if (auto *b = std::get_if<Bytes>(&v_)) return &b->data;
    return nullptr;
}
const Reference *Value::reference() const { return std::get_if<Reference>(&v_); }
std::optional<GeoPoint> Value::toGeoPoint() const {
    if (auto *g = std::get_if<GeoPoint>(&v_)) return *g;
    return std::nullopt;
}
const Array &Value::array() const {
    // The static empty array lets a value of another type return a reference too. A reference to a
    // real array lasts only while some Value still holds that storage.
    static const Array empty;
    if (auto *a = std::get_if<std::shared_ptr<const Array>>(&v_)) return **a;
    return empty;
}
const Map &Value::map() const {
    static const Map empty;
    if (auto *m = std::get_if<std::shared_ptr<const Map>>(&v_)) return **m;
    return empty;
}
const FieldTransform *Value::transform() const {
    if (auto *t = std::get_if<std::shared_ptr<const FieldTransform>>(&v_)) return t->get();
    return nullptr;
}

bool Value::operator==(const Value &o) const {
    // type() is the variant's index, so past this test both sides hold the same alternative, and
    // the std::get calls and dereferences below cannot fail.
    if (type() != o.type()) return false;
    switch (type()) {
    case ValueType::Null: return true;
    case ValueType::Boolean: return toBool() == o.toBool();
    case ValueType::Integer: return toInteger() == o.toInteger();
    case ValueType::Double: {
        const double a = toDouble(), b = o.toDouble();
        return a == b || (std::isnan(a) && std::isnan(b));
    }
    case ValueType::Timestamp: return toTimestamp() == o.toTimestamp();
    case ValueType::String: return std::get<QString>(v_) == std::get<QString>(o.v_);
    case ValueType::Bytes: return *bytes() == *o.bytes();
    case ValueType::Reference: return *reference() == *o.reference();
    case ValueType::GeoPoint: return toGeoPoint() == o.toGeoPoint();
    case ValueType::Array: return array() == o.array();
    case ValueType::Map: return map() == o.map();
    case ValueType::Transform: {
        const auto *a = transform(), *b = o.transform();
        if (a->kind != b->kind) return false;
        // Transforms without arguments have null operands. If either pointer is null, this
        // comparison is true only when both are.
        if (!a->operands || !b->operands) return a->operands == b->operands;
        return *a->operands == *b->operands;
    }
    }
    return false;
}

namespace {

// Ranks for compare. Integer and Double share rank 2 so that mixed pairs reach compareNumbers
// instead of being ordered by type.
int typeOrder(ValueType t) {
    switch (t) {
    case ValueType::Null: return 0;
    case ValueType::Boolean: return 1;
    case ValueType::Integer:
    case ValueType::Double: return 2;
    case ValueType::Timestamp: return 3;
    case ValueType::String: return 4;
    case ValueType::Bytes: return 5;
    case ValueType::Reference: return 6;
    case ValueType::GeoPoint: return 7;
    case ValueType::Array: return 8;
    case ValueType::Map: return 9;
    case ValueType::Transform: return 10;
    }
    return 11;
}

template <typename T>
int cmp(const T &a, const T &b) {
    return a < b ? -1 : (b < a ? 1 : 0);
}

int compareNumbers(const Value &a, const Value &b) {
    // Integers are compared directly, because as doubles 2^53 and 2^53 + 1 would look the same.
    if (a.isInteger() && b.isInteger()) return cmp(a.toInteger(), b.toInteger());
    const double x = a.toDouble(), y = b.toDouble();
    // NaN sorts before every other number.
    if (std::isnan(x)) return std::isnan(y) ? 0 : -1;
    if (std::isnan(y)) return 1;
    if (x < y) return -1;
    if (x > y) return 1;
    // Equal as doubles: settle integer versus double precisely when one side is an integer.
    if (a.isInteger() && b.isDouble()) {
        // 2^63 does not fit qint64, so it must not reach the cast below. The largest qint64 rounds
        // up to 2^63 as a double and gets here as equal, although it is smaller.
        if (y >= 9.2233720368547758e18) return -1;
        if (y < -9.2233720368547758e18) return 1;
        // y equals a converted integer and so has no fraction to lose. For 9007199254740993
        // against 9007199254740992.0 the doubles are equal, but this returns 1.
        return cmp(a.toInteger(), qint64(y));
    }
    // With the operands swapped the integer comes first, so this recurses just once; the minus
    // restores the direction.
    if (a.isDouble() && b.isInteger()) return -compareNumbers(b, a);
    return 0;
}

// Strings order by their UTF-8 bytes, as the server does.
int compareUtf8(QStringView a, QStringView b) {
    // Code-point order equals UTF-8 byte order; QString::compare orders by UTF-16 units,
    // which differs only for surrogate pairs against U+E000…U+FFFF.
    const int n = int(std::min(a.size(), b.size()));
    for (int i = 0; i < n; ++i) {
        const char16_t x = a[i].unicode(), y = b[i].unicode();
        if (x == y) continue;
        // A surrogate belongs to a code point above U+FFFF and so sorts after any non-surrogate.
        // U+1F600 starts with unit D83D, below FFFD, yet must come after U+FFFD.
        const bool xs = QChar::isSurrogate(x), ys = QChar::isSurrogate(y);
        if (xs != ys) return xs ? 1 : -1;
        return x < y ? -1 : 1;
    }
    return cmp(a.size(), b.size());
}

}  // namespace

// Comparing whole strings would give another order: '-' is below '/', so "a-b/c" would precede
// "a/b", while by segments "a" comes before "a-b".
int comparePaths(QStringView pa, QStringView pb) {
    // Segment by segment, without splitting into new strings.
    qsizetype i = 0, j = 0;
    for (;;) {
        qsizetype ei = pa.indexOf(QLatin1Char('/'), i), ej = pb.indexOf(QLatin1Char('/'), j);
        if (ei < 0) ei = pa.size();
        if (ej < 0) ej = pb.size();
        if (int c = compareUtf8(pa.mid(i, ei - i), pb.mid(j, ej - j))) return c;
        const bool endA = ei >= pa.size(), endB = ej >= pb.size();
        // All segments so far were equal, so the path that ends first sorts first: "users" before
        // "users/u1".
        if (endA || endB) return endA == endB ? 0 : (endA ? -1 : 1);
        i = ei + 1;
        j = ej + 1;
    }
}

// Returns -1, 0 or 1. Zero does not imply operator==: 3 and 3.0 give 0, and so do any two
// transforms.
int Value::compare(const Value &a, const Value &b) {
    const int ta = typeOrder(a.type()), tb = typeOrder(b.type());
    if (ta != tb) return ta < tb ? -1 : 1;
    switch (a.type()) {
    case ValueType::Null: return 0;
    case ValueType::Boolean: return cmp(a.toBool(), b.toBool());
    case ValueType::Integer:
    case ValueType::Double: return compareNumbers(a, b);
    case ValueType::Timestamp: return cmp(*a.toTimestamp(), *b.toTimestamp());
    case ValueType::String: return compareUtf8(std::get<QString>(a.v_), std::get<QString>(b.v_));
    case ValueType::Bytes: return cmp(*a.bytes(), *b.bytes());
    case ValueType::Reference: return comparePaths(a.reference()->path, b.reference()->path);
    case ValueType::GeoPoint: {
        const auto ga = *a.toGeoPoint(), gb = *b.toGeoPoint();
        // The coordinates convert implicitly to Value, so NaN gets a fixed place here as well.
        if (int c = compareNumbers(ga.latitude, gb.latitude)) return c;
        return compareNumbers(ga.longitude, gb.longitude);
    }
    case ValueType::Array: {
        const auto &x = a.array(), &y = b.array();
        // The first differing element decides, so [1, 9] sorts before [2]; length counts only when
        // one array is a prefix of the other.
        for (size_t i = 0; i < std::min(x.size(), y.size()); ++i)
            if (int c = compare(x[i], y[i])) return c;
        return cmp(x.size(), y.size());
    }
    case ValueType::Map: {
        // Entries are kept in insertion order, so sorted key lists are needed for a result that
        // doesn't depend on it. At each position the key is compared before its value: {a: 2}
        // sorts before {b: 1}.
        auto kx = a.map().keys(), ky = b.map().keys();
        auto byUtf8 = [](const QString &l, const QString &r) { return compareUtf8(l, r) < 0; };
        std::sort(kx.begin(), kx.end(), byUtf8);
        std::sort(ky.begin(), ky.end(), byUtf8);
        for (int i = 0; i < std::min(kx.size(), ky.size()); ++i) {
            if (int c = compareUtf8(kx[i], ky[i])) return c;
            // find cannot return null, as each key was taken from the map it is looked up in.
            if (int c = compare(*a.map().find(kx[i]), *b.map().find(ky[i]))) return c;
        }
        return cmp(kx.size(), ky.size());
    }
    case ValueType::Transform: return 0;
    }
    return 0;
}

bool Value::queryEquals(const Value &a, const Value &b) {
    if (a.isNumber() && b.isNumber()) {
        // compareNumbers would call two NaNs equal, so they have to be turned away first.
        if (std::isnan(a.toDouble()) || std::isnan(b.toDouble())) return false;
        return compareNumbers(a, b) == 0;
    }
    if (a.type() != b.type()) return false;
    if (a.isArray()) {
        const auto &x = a.array(), &y = b.array();
        if (x.size() != y.size()) return false;
        // Elements are compared by this function rather than operator==, so [3] matches [3.0].
        for (size_t i = 0; i < x.size(); ++i)
            if (!queryEquals(x[i], y[i])) return false;
        return true;
    }
    if (a.isMap()) {
        if (a.map().size() != b.map().size()) return false;
        // With equal sizes and unique keys, finding each key of a in b is enough; b needs no pass
        // of its own.
        for (const auto &[k, v] : a.map()) {
            const Value *o = b.map().find(k);
            if (!o || !queryEquals(v, *o)) return false;
        }
        return true;
    }
    return a == b;
}

// ---- Map ---------------------------------------------------------------------------------------

Map::Map(std::initializer_list<Entry> entries) {
    // Going through set keeps keys unique: a repeated key keeps its first position and takes the
    // last value.
    for (const auto &e : entries) set(e.first, e.second);
}

const Value *Map::find(QStringView key) const {
    for (const auto &e : entries_)
        if (e.first == key) return &e.second;
    return nullptr;
}
Value *Map::find(QStringView key) {
    // The pointer leads into the vector, so adding or removing an entry can invalidate it.
    for (auto &e : entries_)
        if (e.first == key) return &e.second;
    return nullptr;
}
Value Map::value(QStringView key) const {
    const Value *v = find(key);
    // A missing key and a stored null give the same result; use contains or find to tell them
    // apart.
    return v ? *v : Value();
}
void Map::set(const QString &key, Value value) {
    if (Value *v = find(key))
        *v = std::move(value);
    else
        entries_.emplace_back(key, std::move(value));
}
bool Map::remove(QStringView key) {
    auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry &e) { return e.first == key; });
    if (it == entries_.end()) return false;
    entries_.erase(it);
    return true;
}
QStringList Map::keys() const {
    QStringList out;
    out.reserve(qsizetype(entries_.size()));
    for (const auto &e : entries_) out << e.first;
    return out;
}
bool Map::operator==(const Map &other) const {
    if (size() != other.size()) return false;
    for (const auto &[k, v] : entries_) {
        const Value *o = other.find(k);
        if (!o || !(*o == v)) return false;
    }
    return true;
}

// ---- FieldPath ---------------------------------------------------------------------------------

FieldPath FieldPath::fromDotted(const QString &dotted) {
    QStringList segments;
    QString current;
    bool quoted = false;
    // Remembers that the current segment had backticks, which makes an empty quoted segment valid
    // where "a..b" is an error.
    bool wasQuoted = false;
    for (int i = 0; i < dotted.size(); ++i) {
        const QChar c = dotted[i];
        if (quoted) {
            // Inside quotes a backslash takes the next character literally, so a backtick can be
            // part of a name. Outside quotes it is an ordinary character.
            if (c == QLatin1Char('\\') && i + 1 < dotted.size()) {
                current += dotted[++i];
            } else if (c == QLatin1Char('`')) {
                quoted = false;
            } else {
                current += c;
            }
        } else if (c == QLatin1Char('`')) {
            quoted = true;
            wasQuoted = true;
        } else if (c == QLatin1Char('.')) {
            if (current.isEmpty() && !wasQuoted)
                throw FirestoreException(QStringLiteral("invalid-argument"), QStringLiteral("Invalid field path: ") + dotted);
            segments << current;
            current.clear();
            wasQuoted = false;
        } else {
            current += c;
        }
    }
    // No dot follows the last segment, so it is checked here. This rejects empty text, a trailing
    // dot as in "a." and an unclosed backtick.
    if (quoted || (current.isEmpty() && !wasQuoted))
        throw FirestoreException(QStringLiteral("invalid-argument"), QStringLiteral("Invalid field path: ") + dotted);
    segments << current;
    return FieldPath(segments);
}

FieldPath FieldPath::documentId() { return FieldPath(QStringList{QStringLiteral("__name__")}); }
bool FieldPath::isDocumentId() const { return segments_.size() == 1 && segments_[0] == QLatin1String("__name__"); }

// The empty path is a prefix of every path, and each path is a prefix of itself.
bool FieldPath::isPrefixOf(const FieldPath &other) const {
    if (segments_.size() > other.segments_.size()) return false;
    for (int i = 0; i < segments_.size(); ++i)
        if (segments_[i] != other.segments_[i]) return false;
    return true;
}

FieldPath FieldPath::child(const QString &segment) const {
    QStringList s = segments_;
    s << segment;
    return FieldPath(s);
}

QString FieldPath::canonical() const {
    static const QRegularExpression simple(QStringLiteral(R"(^[A-Za-z_][A-Za-z_0-9]*\z)"));
    QStringList parts;
    for (const auto &s : segments_) {
        if (simple.match(s).hasMatch()) {
            parts << s;
        } else {
            QString q = s;
            // Backslashes must be doubled before backticks are escaped; the other way round, the
            // backslashes added for the backticks would be doubled too. fromDotted undoes both.
            q.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
            q.replace(QLatin1Char('`'), QLatin1String("\\`"));
            parts << QLatin1Char('`') + q + QLatin1Char('`');
        }
    }
    return parts.join(QLatin1Char('.'));
}

// ---- FieldValue --------------------------------------------------------------------------------

namespace FieldValue {
Value serverTimestamp() { return FieldTransform{FieldTransform::Kind::ServerTimestamp, nullptr}; }
Value deleteField() { return FieldTransform{FieldTransform::Kind::Delete, nullptr}; }
Value increment(qint64 by) {
    return FieldTransform{FieldTransform::Kind::Increment, std::make_shared<const Array>(Array{Value(by)})};
}
Value increment(double by) {
    // The operand keeps the type of the argument, so increment(1.0) carries a double and is not
    // equal to increment(qint64(1)).
    return FieldTransform{FieldTransform::Kind::Increment, std::make_shared<const Array>(Array{Value(by)})};
}
Value arrayUnion(Array elements) {
    return FieldTransform{FieldTransform::Kind::ArrayUnion, std::make_shared<const Array>(std::move(elements))};
}
Value arrayRemove(Array elements) {
    return FieldTransform{FieldTransform::Kind::ArrayRemove, std::make_shared<const Array>(std::move(elements))};
}
}  // namespace FieldValue

// ---- Paths within maps -------------------------------------------------------------------------

const Value *lookup(const Map &map, const FieldPath &path) {
    // Walks down without copying, so the result points into the map's storage. An empty path gives
    // nullptr.
    const Map *current = &map;
    const Value *v = nullptr;
    for (int i = 0; i < path.segments().size(); ++i) {
        v = current->find(path.segments()[i]);
        if (!v) return nullptr;
        // Only intermediate values must be maps; the last may have any type, including null.
        if (i + 1 < path.segments().size()) {
            if (!v->isMap()) return nullptr;
            current = &v->map();
        }
    }
    return v;
}

void assign(Map &map, const FieldPath &path, Value value) {
    if (path.isEmpty()) return;
    const QString &head = path.segments().front();
    if (path.segments().size() == 1) {
        map.set(head, std::move(value));
        return;
    }
    Map child;
    // Works on a copy, because the nested map is const and may be shared with other Values.
    // Anything but a map is replaced: assigning 1 at a.b in {a: 5} gives {a: {b: 1}}.
    if (const Value *existing = map.find(head); existing && existing->isMap()) child = existing->map();
    assign(child, FieldPath(path.segments().mid(1)), std::move(value));
    map.set(head, Value(std::move(child)));
}

void erase(Map &map, const FieldPath &path) {
    if (path.isEmpty()) return;
    const QString &head = path.segments().front();
    if (path.segments().size() == 1) {
        map.remove(head);
        return;
    }
    const Value *existing = map.find(head);
    // Stops before anything is written, so erasing below a missing field creates no empty maps.
    if (!existing || !existing->isMap()) return;
    Map child = existing->map();
    erase(child, FieldPath(path.segments().mid(1)));
    // The parent stays even when its last field goes: erasing a.b from {a: {b: 1}} leaves {a: {}}.
    map.set(head, Value(std::move(child)));
}

}  // namespace firebase
