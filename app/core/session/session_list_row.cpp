/*
 * Packs a session map into one block of bytes and reads values back from it. An entry is a key, a
 * tag byte and the payload that tag calls for; entries follow one another without a count or end
 * mark, so a reader walks from the front until size_ bytes are used. encode() writes through
 * putKey() and putValue(), and forEach() must step over exactly what they wrote, so a format
 * change has to reach both of them and Entry::value(). Lookups go through scan(), and a change
 * builds a whole new byte string for assign().
 */
#include "core/session/session_list_row.h"

#include "json/json_parse_text.h"

#include <array>
#include <cstring>

namespace {

using Json = SessionListRow::Json;

// The keys list entries hold most often, each stored as its index. Append only: the index is the
// stored form for the life of the process, and nothing is written to disk in this form.
constexpr auto kKnownKeys = std::to_array<std::string_view>({
    "id", "user_id", "firestore_id", "date", "duration", "title", "device_id", "audio_file_path", "cleaned_at",
    "topic_id", "topic_firestore_id", "topic_org_id", "suggested_topic_id", "session_type", "has_modern_chat",
    "needs_icloud_upload", "icloud_audio_key", "custom_session_type_id", "has_transcript", "has_cleaned_transcript",
    "custom_session_type_name", "is_active", "topicId", "topicOrgId", "sessionType", "customSessionTypeId",
    "hasModernChat", "cloudSyncEnabled", "firestoreId", "localId", "userId", "deviceId", "audioFilePath",
    "created_at", "updated_at", "createdAt", "updatedAt", "topicFirestoreId", "suggestedTopicId", "isActive",
    "is_shared", "isShared", "owner_id", "ownerId", "shared_by", "sharedBy", "org_id", "orgId", "is_pending_sync",
    "isPendingSync", "topic_name", "topicName", "startTime", "endTime", "source", "platform"});
// A key byte of 0xFF says that the key is spelled out after it, so no index may reach that value.
constexpr unsigned char kInlineKey = 0xFF;
static_assert(kKnownKeys.size() < kInlineKey);

// Null, false and true are told by the tag alone and have no payload.
enum Tag : unsigned char { kNull, kFalse, kTrue, kInt, kUnsigned, kDouble, kText, kNested };

// Asked for every key of every entry made: a key is compared only with the known keys of its length.
int knownKeyIndex(std::string_view key) {
    // Built once, on the first call. The outer index is the key length, so "id" lies in group 2.
    static const std::vector<std::vector<int>> byLength = [] {
        std::vector<std::vector<int>> groups;
        for (std::size_t i = 0; i < kKnownKeys.size(); ++i) {
            if (groups.size() <= kKnownKeys[i].size()) groups.resize(kKnownKeys[i].size() + 1);
            groups[kKnownKeys[i].size()].push_back(int(i));
        }
        return groups;
    }();
    // A key longer than the longest known one has no group and must be turned away before the
    // lookup below.
    if (key.size() >= byLength.size()) return -1;
    for (const int i : byLength[key.size()])
        if (kKnownKeys[std::size_t(i)] == key) return i;
    return -1;
}

// Seven bits to a byte, lowest first, with the top bit set while more follow: 300 becomes 0xAC
// 0x02, and anything below 128 takes one byte.
void putVarint(std::string &out, std::uint64_t v) {
    while (v >= 0x80) {
        out.push_back(char((v & 0x7F) | 0x80));
        v >>= 7;
    }
    out.push_back(char(v));
}

// Moves `p` past the number it reads. The top bit alone ends the loop, so `p` must stand at the
// start of a number putVarint() wrote. 0xAC 0x02 gives 44 + (2 << 7) = 300.
std::uint64_t getVarint(const unsigned char *&p) {
    std::uint64_t v = 0;
    for (int shift = 0;; shift += 7) {
        const unsigned char b = *p++;
        v |= std::uint64_t(b & 0x7F) << shift;
        if (!(b & 0x80)) return v;
    }
}

// "title" takes one byte; an unlisted key of five characters takes seven: the marker, the length
// and the text.
void putKey(std::string &out, std::string_view key) {
    const int known = knownKeyIndex(key);
    if (known >= 0) {
        out.push_back(char(known));
        return;
    }
    out.push_back(char(kInlineKey));
    putVarint(out, key.size());
    out.append(key);
}

void putValue(std::string &out, const Json &v) {
    switch (v.type()) {
    case Json::value_t::null:
        out.push_back(char(kNull));
        return;
    case Json::value_t::boolean:
        out.push_back(char(v.get<bool>() ? kTrue : kFalse));
        return;
    case Json::value_t::number_integer: {
        const auto n = v.get<std::int64_t>();
        out.push_back(char(kInt));
        // Moves the sign into the lowest bit so that small negative numbers stay short: 3 is
        // written as 6 and -3 as 5. Written as it is, -3 would take ten bytes.
        putVarint(out, (std::uint64_t(n) << 1) ^ std::uint64_t(n >> 63));
        return;
    }
    // Has its own tag so that the value comes back as the same kind of number, which operator==
    // also relies on.
    case Json::value_t::number_unsigned:
        out.push_back(char(kUnsigned));
        putVarint(out, v.get<std::uint64_t>());
        return;
    case Json::value_t::number_float: {
        const double d = v.get<double>();
        char raw[sizeof d];
        // Copied in the machine's own byte order, which is enough because the bytes are read back
        // by the same process.
        std::memcpy(raw, &d, sizeof d);
        out.push_back(char(kDouble));
        out.append(raw, sizeof raw);
        return;
    }
    case Json::value_t::string: {
        const auto &s = v.get_ref<const std::string &>();
        out.push_back(char(kText));
        putVarint(out, s.size());
        out.append(s);
        return;
    }
    // The replace mode keeps dump() from throwing on nested text that is not valid UTF-8; it puts
    // a replacement character there. Text directly under a key is stored byte for byte above.
    default: {
        // Lists and maps as their JSON text (rare in a list entry), read back through the bounded parse.
        const std::string text = v.dump(-1, ' ', false, Json::error_handler_t::replace);
        out.push_back(char(kNested));
        putVarint(out, text.size());
        out.append(text);
        return;
    }
    }
}

std::string encode(const Json &map) {
    std::string out;
    // Anything but an object, like an empty object, gives no bytes and so an empty row.
    if (!map.is_object()) return out;
    out.reserve(16 * map.size());
    for (auto it = map.begin(); it != map.end(); ++it) {
        putKey(out, it.key());
        putValue(out, it.value());
    }
    return out;
}

}  // namespace

// One key and its value as they lie in the row.
struct SessionListRow::Entry {
    // Points into kKnownKeys or into the row's bytes, and `payload`, `begin` and `end` point into
    // those bytes too, so an Entry must not be used once the row changes or is gone.
    std::string_view key;
    unsigned char tag = kNull;
    const unsigned char *payload = nullptr;  // after the tag
    std::size_t payloadSize = 0;             // text or packed bytes; 0 for the rest
    const unsigned char *begin = nullptr;    // the entry's first byte
    const unsigned char *end = nullptr;      // one past its last

    Json value() const {
        switch (tag) {
        case kNull:
            return Json(nullptr);
        case kFalse:
            return Json(false);
        case kTrue:
            return Json(true);
        case kInt: {
            // getVarint() moves the pointer it is given, so it gets a copy and `payload` stays in
            // place.
            const unsigned char *p = payload;
            const std::uint64_t z = getVarint(p);
            // Undoes the sign step of putValue(): for 5, 2 is flipped by a mask of all ones into
            // -3; for 6 the mask is 0 and 3 remains.
            return Json(std::int64_t((z >> 1) ^ (~(z & 1) + 1)));
        }
        case kUnsigned: {
            const unsigned char *p = payload;
            return Json(getVarint(p));
        }
        case kDouble: {
            double d = 0;
            // Copied out rather than read through a cast, since the payload can start at any
            // address.
            std::memcpy(&d, payload, sizeof d);
            return Json(d);
        }
        case kText:
            return Json(std::string(reinterpret_cast<const char *>(payload), payloadSize));
        default:
            return JsonVariant::parseTextOrThrow<Json>(std::string_view(reinterpret_cast<const char *>(payload), payloadSize));
        }
    }
};

// Visits the entries in stored order until `visit` returns false. Values are not decoded, only
// measured, so a visitor pays only for those on which it calls value().
template <class F>
void SessionListRow::forEach(F &&visit) const {
    const unsigned char *p = bytes_.get();
    // An empty row has a null pointer and size 0, so the loop does not run.
    const unsigned char *const end = p + size_;
    while (p < end) {
        Entry e;
        e.begin = p;
        const unsigned char k = *p++;
        if (k == kInlineKey) {
            const std::size_t n = getVarint(p);
            e.key = std::string_view(reinterpret_cast<const char *>(p), n);
            p += n;
        } else {
            e.key = kKnownKeys[k];
        }
        e.tag = *p++;
        e.payload = p;
        switch (e.tag) {
        case kInt:
        case kUnsigned:
            // Read only to find where the number ends; value() decodes it again from `payload`.
            getVarint(p);
            break;
        case kDouble:
            p += sizeof(double);
            break;
        case kText:
        case kNested:
            e.payloadSize = getVarint(p);
            // Moved on past the length, so that `payload` starts at the text itself.
            e.payload = p;
            p += e.payloadSize;
            break;
        default:
            break;
        }
        e.end = p;
        if (!visit(e)) return;
    }
}

// `out` is written only on a match, so it must not be read when this returns false.
bool SessionListRow::scan(std::string_view key, Entry &out) const {
    bool found = false;
    forEach([&](const Entry &e) {
        if (e.key != key) return true;
        out = e;
        found = true;
        return false;
    });
    return found;
}

// Replaces the block with one of exactly the needed size and frees the old one, so entries and
// text views taken before are no longer valid.
void SessionListRow::assign(const std::string &bytes) {
    size_ = std::uint32_t(bytes.size());
    if (bytes.empty()) {
        bytes_.reset();
        return;
    }
    bytes_ = std::make_unique_for_overwrite<unsigned char[]>(bytes.size());
    std::memcpy(bytes_.get(), bytes.data(), bytes.size());
}

SessionListRow::SessionListRow(FromMap, const Json &map) { assign(encode(map)); }

SessionListRow::SessionListRow(const SessionListRow &other) : size_(other.size_) {
    if (size_) {
        bytes_ = std::make_unique_for_overwrite<unsigned char[]>(size_);
        std::memcpy(bytes_.get(), other.bytes_.get(), size_);
    }
}

// The move empties the pointer but not the plain number beside it; a size left standing would send
// forEach() walking from a null pointer.
SessionListRow::SessionListRow(SessionListRow &&other) noexcept : bytes_(std::move(other.bytes_)), size_(other.size_) { other.size_ = 0; }

SessionListRow &SessionListRow::operator=(SessionListRow &&other) noexcept {
    // Without this test, moving a row onto itself would set its own size to 0 and so lose its
    // content.
    if (this != &other) {
        bytes_ = std::move(other.bytes_);
        size_ = other.size_;
        other.size_ = 0;
    }
    return *this;
}

SessionListRow &SessionListRow::operator=(const SessionListRow &other) {
    // The copy is complete before this row is touched, so a failed allocation leaves the old
    // content in place.
    if (this != &other) *this = SessionListRow(other);
    return *this;
}

SessionListRow &SessionListRow::operator=(const Json &map) {
    assign(encode(map));
    return *this;
}

Json SessionListRow::toJson() const {
    Json out = Json::object();
    forEach([&](const Entry &e) {
        out[std::string(e.key)] = e.value();
        return true;
    });
    return out;
}

bool SessionListRow::contains(std::string_view key) const {
    Entry e;
    return scan(key, e);
}

// Walks the whole row, since no count is stored; empty() answers from the byte size alone.
std::size_t SessionListRow::size() const {
    std::size_t n = 0;
    forEach([&](const Entry &) {
        ++n;
        return true;
    });
    return n;
}

std::optional<Json> SessionListRow::find(std::string_view key) const {
    Entry e;
    if (!scan(key, e)) return std::nullopt;
    return e.value();
}

// One pass serves all keys, where a find() for each would scan the row again. Keys the row lacks
// are left out, not set to null.
Json SessionListRow::pick(std::initializer_list<std::string_view> keys) const {
    Json out = Json::object();
    forEach([&](const Entry &e) {
        for (std::string_view key : keys) {
            if (key != e.key) continue;
            out[std::string(e.key)] = e.value();
            break;
        }
        return true;
    });
    return out;
}

const Json SessionListRow::operator[](std::string_view key) const {
    Entry e;
    return scan(key, e) ? e.value() : Json(nullptr);
}

const Json SessionListRow::at(std::string_view key) const {
    Entry e;
    if (!scan(key, e)) return Json::object().at(std::string(key));  // throws out_of_range as a map does
    return e.value();
}

std::string_view SessionListRow::textView(std::string_view key) const {
    Entry e;
    if (!scan(key, e) || e.tag != kText) return {};
    return {reinterpret_cast<const char *>(e.payload), e.payloadSize};
}

// Tells a stored empty text from a missing key, for both of which textView() gives an empty view.
bool SessionListRow::holdsText(std::string_view key) const {
    Entry e;
    return scan(key, e) && e.tag == kText;
}

bool SessionListRow::holdsBoolean(std::string_view key) const {
    Entry e;
    return scan(key, e) && (e.tag == kTrue || e.tag == kFalse);
}

bool SessionListRow::anyKey(bool (*test)(std::string_view key)) const {
    bool any = false;
    forEach([&](const Entry &e) {
        any = test(e.key);
        return !any;
    });
    return any;
}

// A null `value` is stored as null and does not remove the key.
void SessionListRow::set(std::string_view key, const Json &value) {
    std::string next;
    Entry e;
    if (scan(key, e)) {
        const unsigned char *base = bytes_.get();
        // Bytes before the entry, the new entry, then the bytes after it, which keeps the key in
        // its place. `next` must be complete before assign(), because `e` points into the block
        // that assign() frees.
        next.assign(reinterpret_cast<const char *>(base), std::size_t(e.begin - base));
        putKey(next, key);
        putValue(next, value);
        next.append(reinterpret_cast<const char *>(e.end), std::size_t(base + size_ - e.end));
    } else {
        if (size_) next.assign(reinterpret_cast<const char *>(bytes_.get()), size_);
        putKey(next, key);
        putValue(next, value);
    }
    assign(next);
}

bool SessionListRow::erase(std::string_view key) {
    Entry e;
    if (!scan(key, e)) return false;
    const unsigned char *base = bytes_.get();
    // The same splice as in set() with nothing put in between; erasing the only entry leaves no
    // bytes, so the row becomes empty.
    std::string next(reinterpret_cast<const char *>(base), std::size_t(e.begin - base));
    next.append(reinterpret_cast<const char *>(e.end), std::size_t(base + size_ - e.end));
    assign(next);
    return true;
}

// Bytes can stand for content because a given key and value are always written in the same way.
// Doubles are therefore compared by their bits: 0.0 and -0.0 differ. The size test keeps memcmp
// away from the null pointers of empty rows.
bool operator==(const SessionListRow &a, const SessionListRow &b) {
    return a.size_ == b.size_ && (a.size_ == 0 || std::memcmp(a.bytes_.get(), b.bytes_.get(), a.size_) == 0);
}

std::vector<Json> toJsonList(const SessionList &rows) {
    std::vector<Json> out;
    out.reserve(rows.size());
    for (const SessionListRow &row : rows) out.push_back(row.toJson());
    return out;
}

SessionList toRowList(const std::vector<Json> &maps) {
    SessionList out;
    out.reserve(maps.size());
    // A map that is not an object still adds a row, an empty one, so positions match those in
    // `maps`.
    for (const Json &map : maps) out.emplace_back(map);
    return out;
}
