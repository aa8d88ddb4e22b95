#include "query_definition.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>

namespace firebase {

using rest::DecodeError;
using rest::Json;

namespace {

constexpr std::pair<QueryDefinition::Op, const char *> kOpNames[] = {
    {QueryDefinition::Op::Less, "LESS_THAN"},
    {QueryDefinition::Op::LessOrEqual, "LESS_THAN_OR_EQUAL"},
    {QueryDefinition::Op::Greater, "GREATER_THAN"},
    {QueryDefinition::Op::GreaterOrEqual, "GREATER_THAN_OR_EQUAL"},
    {QueryDefinition::Op::Equal, "EQUAL"},
    {QueryDefinition::Op::NotEqual, "NOT_EQUAL"},
    {QueryDefinition::Op::ArrayContains, "ARRAY_CONTAINS"},
    {QueryDefinition::Op::In, "IN"},
    {QueryDefinition::Op::ArrayContainsAny, "ARRAY_CONTAINS_ANY"},
    {QueryDefinition::Op::NotIn, "NOT_IN"},
};

const char *opName(QueryDefinition::Op op) {
    for (const auto &[o, n] : kOpNames)
        if (o == op) return n;
    return "EQUAL";
}

QueryDefinition::Op opFromName(const std::string &name) {
    for (const auto &[o, n] : kOpNames)
        if (name == n) return o;
    throw DecodeError("unknown filter operator");
}

bool isInequality(QueryDefinition::Op op) {
    using Op = QueryDefinition::Op;
    return op == Op::Less || op == Op::LessOrEqual || op == Op::Greater || op == Op::GreaterOrEqual ||
           op == Op::NotEqual || op == Op::NotIn;
}

bool comparableTypes(const Value &a, const Value &b) {
    if (a.isNumber() && b.isNumber()) return true;
    return a.type() == b.type();
}

bool anyEqual(const Value &needle, const Array &haystack) {
    return std::any_of(haystack.begin(), haystack.end(), [&](const Value &e) { return Value::queryEquals(needle, e); });
}

QString parentOf(const QString &path) {
    const int slash = int(path.lastIndexOf(QLatin1Char('/')));
    return slash < 0 ? QString() : path.left(slash);
}

Json fieldRef(const FieldPath &f) { return Json{{"fieldPath", f.canonical().toStdString()}}; }

// A field path as the wire carries it; one longer than any storable nesting is refused, so
// applying it can neither build nor walk an unbounded chain of maps.
FieldPath wireFieldPath(const Json &text, const char *problem) {
    FieldPath fp;
    try {
        fp = FieldPath::fromDotted(rest::toQString(text));
    } catch (const std::exception &) {
        throw DecodeError(problem);
    }
    if (fp.segments().size() > rest::kMaxValueDepth) throw DecodeError(problem);
    return fp;
}

// Optional members of one type: a member of another type is refused with `problem`.
bool optionalBool(const Json &object, const char *key, bool fallback, const char *problem) {
    const auto it = object.find(key);
    if (it == object.end()) return fallback;
    if (!it->is_boolean()) throw DecodeError(problem);
    return it->get<bool>();
}

std::string optionalText(const Json &object, const char *key, const char *problem) {
    const auto it = object.find(key);
    if (it == object.end()) return {};
    if (!it->is_string()) throw DecodeError(problem);
    return it->get<std::string>();
}

FieldPath fieldFrom(const Json &j) {
    if (!j.is_object() || !j.contains("fieldPath")) throw DecodeError("bad field reference");
    return wireFieldPath(j["fieldPath"], "bad field path");
}

Json cursorJson(const QueryDefinition::Cursor &c, const QString &root) {
    Json values = Json::array();
    for (const auto &v : c.values) values.push_back(rest::encodeValue(v, root));
    return Json{{"values", values}, {"before", c.before}};
}

QueryDefinition::Cursor cursorFrom(const Json &j, const QString &root) {
    if (!j.is_object()) throw DecodeError("bad cursor");
    QueryDefinition::Cursor c;
    c.before = optionalBool(j, "before", false, "bad cursor");
    if (auto it = j.find("values"); it != j.end()) {
        if (!it->is_array()) throw DecodeError("bad cursor");
        for (const auto &v : *it) c.values.push_back(rest::decodeValue(v, root));
    }
    return c;
}

// `depth`: composite filters around this one.
void collectFilters(const Json &j, std::vector<QueryDefinition::Filter> &out, const QString &root, int depth) {
    if (!j.is_object()) throw DecodeError("bad filter");
    if (auto it = j.find("compositeFilter"); it != j.end()) {
        if (depth >= rest::kMaxValueDepth) throw DecodeError("filters nested too deeply");
        if (!it->is_object()) throw DecodeError("bad composite filter");
        if (auto op = it->find("op"); op != it->end() && !(op->is_string() && *op == "AND"))
            throw DecodeError("only AND filters are supported");
        auto fs = it->find("filters");
        if (fs == it->end() || !fs->is_array()) throw DecodeError("bad composite filter");
        for (const auto &f : *fs) collectFilters(f, out, root, depth + 1);
    } else if (auto it = j.find("fieldFilter"); it != j.end()) {
        if (!it->is_object() || !it->contains("op") || !(*it)["op"].is_string() || !it->contains("value"))
            throw DecodeError("bad field filter");
        out.push_back({fieldFrom(it->value("field", Json())), opFromName((*it)["op"].get<std::string>()),
                       rest::decodeValue((*it)["value"], root)});
    } else if (auto it = j.find("unaryFilter"); it != j.end()) {
        if (!it->is_object() || !it->contains("op") || !(*it)["op"].is_string()) throw DecodeError("bad unary filter");
        const std::string op = (*it)["op"].get<std::string>();
        const FieldPath f = fieldFrom(it->value("field", Json()));
        if (op == "IS_NULL")
            out.push_back({f, QueryDefinition::Op::Equal, Value()});
        else if (op == "IS_NOT_NULL")
            out.push_back({f, QueryDefinition::Op::NotEqual, Value()});
        else if (op == "IS_NAN")
            out.push_back({f, QueryDefinition::Op::Equal, Value(std::numeric_limits<double>::quiet_NaN())});
        else
            throw DecodeError("unknown unary filter");
    } else {
        throw DecodeError("unknown filter");
    }
}

}  // namespace

std::optional<Value> fieldValue(const QString &path, const Map &data, const FieldPath &field) {
    if (field.isDocumentId()) return Value(Reference{path});
    if (const Value *v = lookup(data, field)) return *v;
    return std::nullopt;
}

std::vector<QueryDefinition::Order> QueryDefinition::normalizedOrder() const {
    std::vector<Order> out = orderBy;
    if (out.empty()) {
        for (const auto &f : filters)
            if (isInequality(f.op) && !f.field.isDocumentId()) {
                out.push_back({f.field, false});
                break;
            }
    }
    const bool hasName = std::any_of(out.begin(), out.end(), [](const Order &o) { return o.field.isDocumentId(); });
    if (!hasName) out.push_back({FieldPath::documentId(), out.empty() ? false : out.back().descending});
    return out;
}

bool QueryDefinition::inScope(const QString &path) const {
    const QString parent = parentOf(path);
    const int slash = int(parent.lastIndexOf(QLatin1Char('/')));
    const QString collection = slash < 0 ? parent : parent.mid(slash + 1);
    const QString owner = slash < 0 ? QString() : parent.left(slash);
    if (collection != collectionId) return false;
    if (!allDescendants) return owner == parentPath;
    return parentPath.isEmpty() || owner == parentPath || owner.startsWith(parentPath + QLatin1Char('/'));
}

bool QueryDefinition::matches(const QString &path, const Map &data) const {
    if (!inScope(path)) return false;
    return matchesInScope(path, data, normalizedOrder());
}

bool QueryDefinition::matchesInScope(const QString &path, const Map &data, const std::vector<Order> &order) const {
    for (const auto &f : filters) {
        const auto v = fieldValue(path, data, f.field);
        switch (f.op) {
        case Op::Equal:
            if (!v) return false;
            if (f.value.isDouble() && std::isnan(f.value.toDouble())) {
                if (!(v->isDouble() && std::isnan(v->toDouble()))) return false;
            } else if (!Value::queryEquals(*v, f.value)) {
                return false;
            }
            break;
        case Op::NotEqual:
            if (!v || v->isNull() || Value::queryEquals(*v, f.value)) return false;
            break;
        case Op::Less:
        case Op::LessOrEqual:
        case Op::Greater:
        case Op::GreaterOrEqual: {
            if (!v || !comparableTypes(*v, f.value)) return false;
            if ((v->isDouble() && std::isnan(v->toDouble())) || (f.value.isDouble() && std::isnan(f.value.toDouble())))
                return false;
            const int c = Value::compare(*v, f.value);
            if (f.op == Op::Less && !(c < 0)) return false;
            if (f.op == Op::LessOrEqual && !(c <= 0)) return false;
            if (f.op == Op::Greater && !(c > 0)) return false;
            if (f.op == Op::GreaterOrEqual && !(c >= 0)) return false;
            break;
        }
        case Op::ArrayContains:
            if (!v || !v->isArray() || !anyEqual(f.value, v->array())) return false;
            break;
        case Op::In:
            if (!v || !anyEqual(*v, f.value.array())) return false;
            break;
        case Op::ArrayContainsAny: {
            if (!v || !v->isArray()) return false;
            const auto &wanted = f.value.array();
            if (!std::any_of(v->array().begin(), v->array().end(), [&](const Value &e) { return anyEqual(e, wanted); }))
                return false;
            break;
        }
        case Op::NotIn:
            if (!v || v->isNull() || anyEqual(*v, f.value.array())) return false;
            break;
        }
    }
    for (const auto &o : order)
        if (!o.field.isDocumentId() && !lookup(data, o.field)) return false;
    auto position = [&](const Cursor &c) {
        for (size_t i = 0; i < c.values.size() && i < order.size(); ++i) {
            int cmp = Value::compare(*fieldValue(path, data, order[i].field), c.values[i]);
            if (order[i].descending) cmp = -cmp;
            if (cmp != 0) return cmp;
        }
        return 0;
    };
    if (startAt) {
        const int c = position(*startAt);
        if (startAt->before ? c < 0 : c <= 0) return false;
    }
    if (endAt) {
        const int c = position(*endAt);
        if (endAt->before ? c >= 0 : c > 0) return false;
    }
    return true;
}

int QueryDefinition::compare(const QString &pathA, const Map &a, const QString &pathB, const Map &b) const {
    for (const auto &o : normalizedOrder()) {
        const auto va = fieldValue(pathA, a, o.field), vb = fieldValue(pathB, b, o.field);
        int c = Value::compare(va.value_or(Value()), vb.value_or(Value()));
        if (o.descending) c = -c;
        if (c != 0) return c;
    }
    return 0;
}

Json QueryDefinition::toJson(const QString &root) const {
    Json q = Json::object();
    q["from"] = Json::array({Json{{"collectionId", collectionId.toStdString()}, {"allDescendants", allDescendants}}});
    if (!filters.empty()) {
        Json list = Json::array();
        for (const auto &f : filters) {
            QString fieldRoot = root;
            list.push_back(Json{{"fieldFilter",
                                 Json{{"field", fieldRef(f.field)}, {"op", opName(f.op)}, {"value", rest::encodeValue(f.value, fieldRoot)}}}});
        }
        q["where"] = list.size() == 1 ? list[0] : Json{{"compositeFilter", Json{{"op", "AND"}, {"filters", list}}}};
    }
    if (!orderBy.empty()) {
        Json orders = Json::array();
        for (const auto &o : orderBy)
            orders.push_back(Json{{"field", fieldRef(o.field)}, {"direction", o.descending ? "DESCENDING" : "ASCENDING"}});
        q["orderBy"] = orders;
    }
    if (startAt) q["startAt"] = cursorJson(*startAt, root);
    if (endAt) q["endAt"] = cursorJson(*endAt, root);
    if (limit) q["limit"] = *limit;
    return q;
}

QueryDefinition QueryDefinition::fromJson(const Json &j, const QString &parentPath, const QString &root) {
    if (!j.is_object()) throw DecodeError("structuredQuery must be an object");
    QueryDefinition s;
    s.parentPath = parentPath;
    auto from = j.find("from");
    if (from == j.end() || !from->is_array() || from->size() != 1 || !(*from)[0].is_object())
        throw DecodeError("a query needs one collection");
    s.collectionId = rest::toQString((*from)[0].value("collectionId", Json()));
    s.allDescendants = optionalBool((*from)[0], "allDescendants", false, "bad allDescendants");
    if (auto w = j.find("where"); w != j.end()) collectFilters(*w, s.filters, root, 0);
    if (auto o = j.find("orderBy"); o != j.end()) {
        if (!o->is_array()) throw DecodeError("bad orderBy");
        for (const auto &e : *o) {
            if (!e.is_object()) throw DecodeError("bad orderBy");
            s.orderBy.push_back({fieldFrom(e.value("field", Json())), optionalText(e, "direction", "bad orderBy") == "DESCENDING"});
        }
    }
    if (auto c = j.find("startAt"); c != j.end()) s.startAt = cursorFrom(*c, root);
    if (auto c = j.find("endAt"); c != j.end()) s.endAt = cursorFrom(*c, root);
    if (auto l = j.find("limit"); l != j.end()) {
        const Json *n = &*l;
        if (l->is_object()) {
            const auto v = l->find("value");
            n = v == l->end() ? nullptr : &*v;
        }
        // A 32-bit count on the wire: a larger one is refused, not wrapped around.
        const bool inRange = n && (n->is_number_unsigned() ? n->get<std::uint64_t>() <= std::uint64_t(INT_MAX)
                                                           : n->is_number_integer() && n->get<std::int64_t>() >= 0 &&
                                                                 n->get<std::int64_t>() <= INT_MAX);
        if (!inRange) throw DecodeError("bad limit");
        s.limit = int(n->get<std::int64_t>());
    }
    return s;
}

QString QueryDefinition::canonicalId() const {
    return parentPath + QLatin1Char('|') + QString::fromStdString(toJson(QString()).dump());
}

QString writePath(const Json &write, const QString &root) {
    if (!write.is_object()) throw DecodeError("a write must be an object");
    if (auto d = write.find("delete"); d != write.end()) return rest::relativePath(rest::toQString(*d), root);
    if (auto u = write.find("update"); u != write.end() && u->is_object() && u->contains("name"))
        return rest::relativePath(rest::toQString((*u)["name"]), root);
    throw DecodeError("a write needs update or delete");
}

namespace {

Value increment(const Value &base, const Value &by) {
    if (base.isInteger() && by.isInteger()) {
        qint64 out = 0;
        if (__builtin_add_overflow(base.toInteger(), by.toInteger(), &out))
            out = by.toInteger() > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
        return Value(out);
    }
    if (base.isNumber()) return Value(base.toDouble() + by.toDouble());
    return by;
}

}  // namespace

WriteOutcome applyWrite(const Json &write, bool exists, const Map &fields, Timestamp now, bool estimateServerTime,
                        const QString &root) {
    WriteOutcome out;
    if (!write.is_object()) throw DecodeError("a write must be an object");
    if (write.contains("delete")) return out;
    auto update = write.find("update");
    if (update == write.end() || !update->is_object()) throw DecodeError("a write needs update or delete");
    bool mustExist = false;
    bool mustBeMissing = false;
    if (auto pre = write.find("currentDocument"); pre != write.end() && pre->is_object()) {
        const bool wantsExisting = optionalBool(*pre, "exists", true, "bad currentDocument");
        mustExist = (pre->contains("exists") && wantsExisting) || pre->contains("updateTime");
        mustBeMissing = !wantsExisting;
    }
    if (mustExist && !exists) {
        out.exists = false;
        out.fields = fields;
        return out;
    }
    if (mustBeMissing && exists) {  // a create over an existing document changes nothing
        out.exists = true;
        out.fields = fields;
        return out;
    }
    Map written;
    if (auto f = update->find("fields"); f != update->end()) written = rest::decodeFields(*f, root);
    if (auto mask = write.find("updateMask"); mask != write.end()) {
        if (!mask->is_object()) throw DecodeError("bad updateMask");
        out.fields = exists ? fields : Map();
        if (auto paths = mask->find("fieldPaths"); paths != mask->end()) {
            if (!paths->is_array()) throw DecodeError("bad updateMask");
            for (const auto &p : *paths) {
                const FieldPath fp = wireFieldPath(p, "bad field path in updateMask");
                if (const Value *v = lookup(written, fp))
                    assign(out.fields, fp, *v);
                else
                    erase(out.fields, fp);
            }
        }
    } else {
        out.fields = std::move(written);
    }
    out.exists = true;
    if (auto transforms = write.find("updateTransforms"); transforms != write.end()) {
        if (!transforms->is_array()) throw DecodeError("bad updateTransforms");
        for (const auto &t : *transforms) {
            if (!t.is_object() || !t.contains("fieldPath")) throw DecodeError("bad field transform");
            const FieldPath fp = wireFieldPath(t["fieldPath"], "bad field path in transform");
            const Value *current = lookup(out.fields, fp);
            Value result;
            if (t.contains("setToServerValue")) {
                result = estimateServerTime ? Value(now) : Value();
            } else if (auto inc = t.find("increment"); inc != t.end()) {
                result = increment(current ? *current : Value(), rest::decodeValue(*inc, root));
            } else if (auto add = t.find("appendMissingElements"); add != t.end()) {
                Array a = current && current->isArray() ? current->array() : Array();
                const Value added = rest::decodeValue(Json{{"arrayValue", *add}}, root);
                for (const auto &e : added.array())
                    if (!std::any_of(a.begin(), a.end(), [&](const Value &x) { return x == e; })) a.push_back(e);
                result = Value(std::move(a));
            } else if (auto rem = t.find("removeAllFromArray"); rem != t.end()) {
                Array a = current && current->isArray() ? current->array() : Array();
                const Value removed = rest::decodeValue(Json{{"arrayValue", *rem}}, root);
                const Array &drop = removed.array();
                a.erase(std::remove_if(a.begin(), a.end(),
                                       [&](const Value &x) {
                                           return std::any_of(drop.begin(), drop.end(), [&](const Value &d) { return d == x; });
                                       }),
                        a.end());
                result = Value(std::move(a));
            } else {
                throw DecodeError("unknown field transform");
            }
            assign(out.fields, fp, result);
            out.transformResults.push_back(result);
        }
    }
    return out;
}

}  // namespace firebase
