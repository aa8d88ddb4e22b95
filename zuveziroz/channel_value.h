// Values that cross the method channel, and their binary form in the standard method codec
// (null, bools, integers, doubles, text, byte arrays, lists and maps).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace zuv {

class Value {
public:
    using List = std::vector<Value>;
    using Map = std::vector<std::pair<Value, Value>>;  // in insertion order
    using Bytes = std::vector<uint8_t>;

    Value() = default;
    Value(std::nullptr_t) {}
    Value(bool b) : v_(b) {}
    Value(int i) : v_(static_cast<int64_t>(i)) {}
    Value(int64_t i) : v_(i) {}
    Value(uint32_t i) : v_(static_cast<int64_t>(i)) {}
    Value(double d) : v_(d) {}
    Value(const char *s) : v_(std::string(s)) {}
    Value(std::string s) : v_(std::move(s)) {}
    Value(Bytes b) : v_(std::move(b)) {}
    Value(List l) : v_(std::make_shared<List>(std::move(l))) {}
    Value(Map m) : v_(std::make_shared<Map>(std::move(m))) {}

    bool isNull() const { return std::holds_alternative<std::monostate>(v_); }
    const bool *asBool() const { return std::get_if<bool>(&v_); }
    const int64_t *asInt() const { return std::get_if<int64_t>(&v_); }
    const double *asDouble() const { return std::get_if<double>(&v_); }
    const std::string *asString() const { return std::get_if<std::string>(&v_); }
    const Bytes *asBytes() const { return std::get_if<Bytes>(&v_); }
    const List *asList() const {
        auto p = std::get_if<std::shared_ptr<List>>(&v_);
        return p ? p->get() : nullptr;
    }
    const Map *asMap() const {
        auto p = std::get_if<std::shared_ptr<Map>>(&v_);
        return p ? p->get() : nullptr;
    }
    // The value under a text key of a map, or null.
    const Value *get(const std::string &key) const;
    bool operator==(const Value &o) const;

private:
    std::variant<std::monostate, bool, int64_t, double, std::string, Bytes, std::shared_ptr<List>, std::shared_ptr<Map>> v_;
};

namespace StandardCodec {
std::vector<uint8_t> encode(const Value &v);
// Decodes one value; none when the bytes are malformed or have trailing bytes.
std::optional<Value> decode(const uint8_t *data, size_t size);
}  // namespace StandardCodec

}  // namespace zuv
