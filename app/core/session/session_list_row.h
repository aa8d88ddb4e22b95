#pragma once

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

// One entry of the loaded session list, held packed: the list keeps every session of the account in
// memory, and a map of some twenty keys costs ten times its text. The row keeps its keys in order
// (the list's common keys as one byte each), its scalars as they were (null, booleans, signed and
// unsigned integers, doubles, text) and anything nested as its JSON text, so `toJson()` gives back the
// very map it was made from. Reading a key scans the row; nothing is decoded but the value asked for.
class SessionListRow {
public:
    using Json = nlohmann::ordered_json;

    SessionListRow() = default;
    // A row from a map; anything but an object is held as an empty row. Only a map itself converts
    // (no braced list), so that a call with a braced map keeps meaning the map overload.
    template <class Map>
        requires std::same_as<Map, Json>
    explicit SessionListRow(const Map &map) : SessionListRow(FromMap{}, map) {}
    SessionListRow(const SessionListRow &other);
    // A moved-from row is empty.
    SessionListRow(SessionListRow &&other) noexcept;
    SessionListRow &operator=(const SessionListRow &other);
    SessionListRow &operator=(SessionListRow &&other) noexcept;
    SessionListRow &operator=(const Json &map);
    ~SessionListRow() = default;

    // The map the row was made from, keys in their order.
    Json toJson() const;
    std::string dump() const { return toJson().dump(); }

    bool contains(std::string_view key) const;
    bool empty() const { return size_ == 0; }
    std::size_t size() const;
    // The value of `key`, or null when the row has no such key. A copy (const, so that a write to it
    // does not compile): a row changes through set().
    const Json operator[](std::string_view key) const;
    // The value of `key`; throws nlohmann's out_of_range as a map does when there is none.
    const Json at(std::string_view key) const;
    // The value of `key` converted as a map's `value()` converts it: the default when the key is
    // missing, else the stored value as T (which throws when it is not one).
    template <class T>
    T value(std::string_view key, const T &fallback) const {
        const std::optional<Json> v = find(key);
        return v ? v->template get<T>() : fallback;
    }
    std::string value(std::string_view key, const char *fallback) const { return value<std::string>(key, std::string(fallback)); }
    // The text of `key` when it holds text, without a copy; empty otherwise. Valid until the row changes.
    std::string_view textView(std::string_view key) const;
    // Whether `key` holds text (not null, not a number).
    bool holdsText(std::string_view key) const;
    // Whether `key` holds true or false.
    bool holdsBoolean(std::string_view key) const;
    // Whether any of the row's keys passes `test`.
    bool anyKey(bool (*test)(std::string_view key)) const;
    // The value of `key`, if the row has it.
    std::optional<Json> find(std::string_view key) const;
    // A map of only these keys (those the row has, in the row's order), for a reader of a few fields.
    Json pick(std::initializer_list<std::string_view> keys) const;

    // Sets `key` (in its place when the row has it, else at the end), or removes it.
    void set(std::string_view key, const Json &value);
    bool erase(std::string_view key);

    // Equal when the two rows hold the same keys in the same order with the same values of the same
    // kinds: stricter than a map's equality (5, 5u and 5.0 differ here), so a change is never missed.
    friend bool operator==(const SessionListRow &a, const SessionListRow &b);

    // Bytes the row holds on the heap (for the list's memory figure).
    std::size_t heapBytes() const { return size_; }

private:
    struct FromMap {};
    SessionListRow(FromMap, const Json &map);
    struct Entry;
    bool scan(std::string_view key, Entry &out) const;
    template <class F>
    void forEach(F &&visit) const;
    void assign(const std::string &bytes);

    std::unique_ptr<unsigned char[]> bytes_;
    std::uint32_t size_ = 0;
};

using SessionList = std::vector<SessionListRow>;

// The rows of a list as maps (for code that needs whole maps, such as an export).
std::vector<SessionListRow::Json> toJsonList(const SessionList &rows);
SessionList toRowList(const std::vector<SessionListRow::Json> &maps);
