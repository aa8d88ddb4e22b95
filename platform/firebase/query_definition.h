#pragma once

#include <QString>

#include <optional>
#include <vector>

#include "rest_codec.h"
#include "value.h"

namespace firebase {

// A query over one collection (or every collection of one id): filters joined by AND, order,
// cursors and limit. Shared by the client's cache evaluation and the loopback server.
struct QueryDefinition {
    enum class Op { Less, LessOrEqual, Greater, GreaterOrEqual, Equal, NotEqual, ArrayContains, In, ArrayContainsAny, NotIn };
    struct Filter {
        FieldPath field;
        Op op = Op::Equal;
        Value value;
    };
    struct Order {
        FieldPath field;
        bool descending = false;
    };
    struct Cursor {
        std::vector<Value> values;
        bool before = true;  // start: inclusive when true; end: exclusive when true
    };

    QString parentPath;  // "" for top-level collections, else a document path
    QString collectionId;
    bool allDescendants = false;
    std::vector<Filter> filters;
    std::vector<Order> orderBy;
    std::optional<int> limit;
    std::optional<Cursor> startAt;
    std::optional<Cursor> endAt;

    // Explicit orders, then the first inequality field when not ordered, then the document id.
    std::vector<Order> normalizedOrder() const;
    // Whether the document at `path` belongs to the queried collection(s).
    bool inScope(const QString &path) const;
    // Filters and cursors (not the limit).
    bool matches(const QString &path, const Map &data) const;
    // The same for a document known to be in scope, with normalizedOrder() computed once.
    bool matchesInScope(const QString &path, const Map &data, const std::vector<Order> &order) const;
    // Sort order of two matching documents under normalizedOrder().
    int compare(const QString &pathA, const Map &a, const QString &pathB, const Map &b) const;

    // The wire form ("structuredQuery") and back; fromJson throws rest::DecodeError.
    rest::Json toJson(const QString &documentsRoot) const;
    static QueryDefinition fromJson(const rest::Json &structuredQuery, const QString &parentPath, const QString &documentsRoot);
    // A stable text that identifies the query (listener de-duplication, logs).
    QString canonicalId() const;
};

// The value a document has at `field` for ordering and filtering (the document id as a reference).
std::optional<Value> fieldValue(const QString &path, const Map &data, const FieldPath &field);

// Applies one write (the wire form of the commit request) to a document's fields.
// `exists` tells whether the document exists before; returns nullopt when the write deletes it,
// or leaves it missing (an update of a missing document). Transforms use `now` for the server
// time (clients pass their local estimate flag: when `estimateServerTime` is false the field is null).
struct WriteOutcome {
    bool exists = false;
    Map fields;
    std::vector<Value> transformResults;
};
// Throws rest::DecodeError on a malformed write.
WriteOutcome applyWrite(const rest::Json &write, bool exists, const Map &fields, Timestamp now, bool estimateServerTime,
                        const QString &documentsRoot);
// The document path a write targets.
QString writePath(const rest::Json &write, const QString &documentsRoot);

}  // namespace firebase
