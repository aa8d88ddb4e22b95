#include "channel_value.h"

#include <cstring>

namespace zuv {

const Value *Value::get(const std::string &key) const {
    const Map *m = asMap();
    if (!m) return nullptr;
    for (const auto &[k, v] : *m) {
        if (const std::string *s = k.asString(); s && *s == key) return &v;
    }
    return nullptr;
}

bool Value::operator==(const Value &o) const {
    if (v_.index() != o.v_.index()) return false;
    if (auto l = asList()) return *l == *o.asList();
    if (auto m = asMap()) return *m == *o.asMap();
    return v_ == o.v_;
}

namespace {

enum : uint8_t { kNull = 0, kTrue = 1, kFalse = 2, kInt32 = 3, kInt64 = 4, kFloat64 = 6, kString = 7, kBytes = 8, kList = 12, kMap = 13 };

void putSize(std::vector<uint8_t> &out, size_t n) {
    if (n < 254) {
        out.push_back(static_cast<uint8_t>(n));
    } else if (n <= 0xFFFF) {
        out.push_back(254);
        out.push_back(n & 0xFF);
        out.push_back((n >> 8) & 0xFF);
    } else {
        out.push_back(255);
        for (int i = 0; i < 4; ++i) out.push_back((n >> (8 * i)) & 0xFF);
    }
}

template <class T> void putRaw(std::vector<uint8_t> &out, T v) {
    uint8_t b[sizeof(T)];
    std::memcpy(b, &v, sizeof(T));
    out.insert(out.end(), b, b + sizeof(T));
}

void write(std::vector<uint8_t> &out, const Value &v) {
    if (v.isNull()) {
        out.push_back(kNull);
    } else if (auto b = v.asBool()) {
        out.push_back(*b ? kTrue : kFalse);
    } else if (auto i = v.asInt()) {
        if (*i >= INT32_MIN && *i <= INT32_MAX) {
            out.push_back(kInt32);
            putRaw(out, static_cast<int32_t>(*i));
        } else {
            out.push_back(kInt64);
            putRaw(out, *i);
        }
    } else if (auto d = v.asDouble()) {
        out.push_back(kFloat64);
        while (out.size() % 8) out.push_back(0);
        putRaw(out, *d);
    } else if (auto s = v.asString()) {
        out.push_back(kString);
        putSize(out, s->size());
        out.insert(out.end(), s->begin(), s->end());
    } else if (auto y = v.asBytes()) {
        out.push_back(kBytes);
        putSize(out, y->size());
        out.insert(out.end(), y->begin(), y->end());
    } else if (auto l = v.asList()) {
        out.push_back(kList);
        putSize(out, l->size());
        for (const Value &e : *l) write(out, e);
    } else if (auto m = v.asMap()) {
        out.push_back(kMap);
        putSize(out, m->size());
        for (const auto &[k, e] : *m) {
            write(out, k);
            write(out, e);
        }
    }
}

struct Reader {
    const uint8_t *data;
    size_t size;
    size_t pos = 0;
    int depth = 0;
    bool take(void *dst, size_t n) {
        if (n > size - pos) return false;
        std::memcpy(dst, data + pos, n);
        pos += n;
        return true;
    }
    bool size_(size_t &n) {
        uint8_t b;
        if (!take(&b, 1)) return false;
        if (b < 254) {
            n = b;
        } else if (b == 254) {
            uint8_t x[2];
            if (!take(x, 2)) return false;
            n = x[0] | (x[1] << 8);
        } else {
            uint8_t x[4];
            if (!take(x, 4)) return false;
            n = uint32_t(x[0]) | (uint32_t(x[1]) << 8) | (uint32_t(x[2]) << 16) | (uint32_t(x[3]) << 24);
        }
        return n <= size - pos;  // every element takes at least one byte
    }
    std::optional<Value> read() {
        if (++depth > 64) return std::nullopt;
        struct Leave { int &d; ~Leave() { --d; } } leave{depth};
        uint8_t type;
        if (!take(&type, 1)) return std::nullopt;
        switch (type) {
        case kNull: return Value();
        case kTrue: return Value(true);
        case kFalse: return Value(false);
        case kInt32: {
            int32_t v;
            if (!take(&v, 4)) return std::nullopt;
            return Value(static_cast<int64_t>(v));
        }
        case kInt64: {
            int64_t v;
            if (!take(&v, 8)) return std::nullopt;
            return Value(v);
        }
        case kFloat64: {
            while (pos % 8) {
                if (pos >= size) return std::nullopt;
                ++pos;
            }
            double d;
            if (!take(&d, 8)) return std::nullopt;
            return Value(d);
        }
        case kString: {
            size_t n;
            if (!size_(n)) return std::nullopt;
            std::string s(reinterpret_cast<const char *>(data + pos), n);
            pos += n;
            return Value(std::move(s));
        }
        case kBytes: {
            size_t n;
            if (!size_(n)) return std::nullopt;
            Value::Bytes b(data + pos, data + pos + n);
            pos += n;
            return Value(std::move(b));
        }
        case kList: {
            size_t n;
            if (!size_(n)) return std::nullopt;
            Value::List l;
            for (size_t i = 0; i < n; ++i) {
                auto e = read();
                if (!e) return std::nullopt;
                l.push_back(std::move(*e));
            }
            return Value(std::move(l));
        }
        case kMap: {
            size_t n;
            if (!size_(n)) return std::nullopt;
            Value::Map m;
            for (size_t i = 0; i < n; ++i) {
                auto k = read();
                if (!k) return std::nullopt;
                auto e = read();
                if (!e) return std::nullopt;
                m.emplace_back(std::move(*k), std::move(*e));
            }
            return Value(std::move(m));
        }
        default: return std::nullopt;
        }
    }
};

}  // namespace

std::vector<uint8_t> StandardCodec::encode(const Value &v) {
    std::vector<uint8_t> out;
    write(out, v);
    return out;
}

std::optional<Value> StandardCodec::decode(const uint8_t *data, size_t size) {
    if (!data && size) return std::nullopt;
    Reader r{data, size};
    auto v = r.read();
    if (!v || r.pos != size) return std::nullopt;
    return v;
}

}  // namespace zuv
