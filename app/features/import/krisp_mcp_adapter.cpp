/*
 * Lists and fetches Krisp meetings by calling its MCP tools and handing the answers to the Krisp
 * parser. A listing walks the search pages by offset and yields refs; `fetch` takes such refs and
 * returns the meetings whose documents came back. Both go through one helper that turns a tool
 * error into an exception, so the code after it sees successful results only. They share one tool
 * caller, which closing the adapter closes for listings still in use too.
 */
#include "features/import/krisp_mcp_adapter.h"

#include "features/import/krisp_parser.h"
#include "features/import/meeting_import_parse_exception.h"

#include <map>
#include <set>

namespace {

using Json = nlohmann::ordered_json;

}  // namespace

// Held by shared pointer, so a listing or a running fetch can outlive the adapter without losing
// the caller.
struct KrispMcpAdapter::State {
    explicit State(OpenClient open) : caller(std::move(open)) {}
    McpToolCaller caller;
};

namespace {

using State = KrispMcpAdapter::State;

// The error check comes before the result is returned. For a successful result the code is none
// and `throwForKrispToolError` simply returns.
QCoro::Task<McpToolResult> call(std::shared_ptr<State> s, QString name, Json arguments) {
    QCoro::Task<McpToolResult> calling = s->caller.call(std::move(name), std::move(arguments));
    const McpToolResult result = co_await std::move(calling);
    const Json structured = result.structuredContent.value_or(Json::object());
    throwForKrispToolError(krispToolErrorCode(result.textContent, structured, result.isError), structured);
    co_return result;
}

struct Listing : MeetingListing {
    std::shared_ptr<State> s;
    qint64 offset = 0;
    // Meeting ids from all pages so far, since pages read by offset can overlap when the list
    // changes between requests.
    std::set<QString> seen;
    bool ended = false;

    explicit Listing(std::shared_ptr<State> state) : s(std::move(state)) {}

    QCoro::Task<std::optional<std::vector<SourceMeetingRef>>> next() override {
        if (ended) co_return std::nullopt;
        Json arguments = Json::object();
        arguments["limit"] = KrispMcpAdapter::kSearchPage;
        arguments["offset"] = offset;
        arguments["fields"] = Json::array({"name", "date", "duration_seconds", "url"});
        QCoro::Task<McpToolResult> searching = call(s, QStringLiteral("search_meetings"), std::move(arguments));
        const McpToolResult result = co_await std::move(searching);
        const Json structured = result.structuredContent.value_or(Json::object());
        const auto meetings = structured.find("meetings");
        if (meetings == structured.end() || !meetings->is_array()) throw MeetingImportParseException(QStringLiteral("krisp_invalid_search"));
        // An empty page ends the listing, not a short one: after a page of 20 entries one more
        // request is made.
        if (meetings->empty()) {
            ended = true;
            co_return std::nullopt;
        }
        std::vector<SourceMeetingRef> refs;
        for (const KrispMeetingRef &ref : parseKrispSearchMeetings(structured).meetings)
            if (seen.insert(ref.meetingId).second) refs.push_back(krispSourceRef(ref));
        // The page had entries but no new usable id. Throwing here stops a server that repeats a
        // page from keeping the listing going without end.
        if (refs.empty()) throw MeetingImportParseException(QStringLiteral("krisp_search_no_progress"));
        // Counts the raw entries, including skipped and repeated ones, because the server's offset
        // counts them as well. A page of 50 with 2 repeats yields 48 refs and still moves the
        // offset by 50.
        offset += qint64(meetings->size());
        co_return refs;
    }
};

// The result follows the order of `refs` but may be shorter, so callers must match by id and not
// by position. An empty batch makes no request.
QCoro::Task<std::vector<ImportedMeeting>> fetchOn(std::shared_ptr<State> s, std::vector<SourceMeetingRef> refs) {
    std::vector<ImportedMeeting> out;
    if (refs.empty()) co_return out;
    if (refs.size() > std::size_t(MeetingSourceAdapter::kMaxFetchBatch)) throw MeetingImportParseException(QStringLiteral("krisp_invalid_batch"));
    Json ids = Json::array();
    for (const SourceMeetingRef &ref : refs) {
        if (ref.source != MeetingSource::Krisp) throw MeetingImportParseException(QStringLiteral("krisp_invalid_batch"));
        ids.push_back(ref.id.toStdString());
    }
    Json arguments = Json::object();
    arguments["ids"] = ids;
    arguments["include"] = Json::array({"notes", "transcript", "summary", "key_points", "action_items"});
    arguments["format"] = "json";
    QCoro::Task<McpToolResult> fetching = call(s, QStringLiteral("get_multiple_documents"), std::move(arguments));
    const McpToolResult result = co_await std::move(fetching);
    std::map<QString, KrispDocument> byId;
    // If two documents carry the same id, the later one wins.
    for (KrispDocument &doc : parseKrispDocuments(result.textContent)) byId[doc.id] = std::move(doc);
    for (const SourceMeetingRef &ref : refs) {
        // A ref whose document is missing or unreadable is left out instead of failing the whole
        // batch.
        const auto found = byId.find(ref.id);
        if (found != byId.end()) out.push_back(krispImportedMeeting(ref, found->second));
    }
    co_return out;
}

}  // namespace

KrispMcpAdapter::KrispMcpAdapter(OpenClient open) : state_(std::make_shared<State>(std::move(open))) {}

KrispMcpAdapter::~KrispMcpAdapter() { close(); }

std::unique_ptr<MeetingListing> KrispMcpAdapter::listMeetings() { return std::make_unique<Listing>(state_); }

QCoro::Task<std::vector<ImportedMeeting>> KrispMcpAdapter::fetch(std::vector<SourceMeetingRef> refs) {
    std::shared_ptr<State> s = state_;
    QCoro::Task<std::vector<ImportedMeeting>> fetching = fetchOn(s, std::move(refs));
    co_return co_await std::move(fetching);
}

void KrispMcpAdapter::close() { state_->caller.close(); }
