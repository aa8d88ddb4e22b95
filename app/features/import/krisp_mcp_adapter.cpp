#include "features/import/krisp_mcp_adapter.h"

#include "features/import/krisp_parser.h"
#include "features/import/meeting_import_parse_exception.h"
#include "runtime/shared_task.h"

#include <map>
#include <set>

namespace {

using Json = nlohmann::ordered_json;

}  // namespace

struct KrispMcpAdapter::State {
    OpenClient open;
    std::shared_ptr<McpHttpClient> client;
    std::optional<SharedTask<std::shared_ptr<McpHttpClient>>> opening;
    bool closed = false;
};

namespace {

using State = KrispMcpAdapter::State;

[[noreturn]] void cancelled() { throw McpException(QStringLiteral("cancelled")); }

QCoro::Task<std::shared_ptr<McpHttpClient>> openOnce(std::shared_ptr<State> s) {
    if (!s->open) throw McpException(QStringLiteral("network"));
    QCoro::Task<std::shared_ptr<McpHttpClient>> opening = s->open();
    std::shared_ptr<McpHttpClient> client = co_await std::move(opening);
    co_return client;
}

// The open client; concurrent calls share one opening, and a failed one is tried again next time.
QCoro::Task<std::shared_ptr<McpHttpClient>> clientOf(std::shared_ptr<State> s) {
    if (s->client) co_return s->client;
    if (!s->opening) s->opening.emplace(openOnce(s));
    const SharedTask<std::shared_ptr<McpHttpClient>> opening = *s->opening;
    std::shared_ptr<McpHttpClient> client;
    try {
        QCoro::Task<std::shared_ptr<McpHttpClient>> waiting = opening.get();
        client = co_await std::move(waiting);
    } catch (...) {
        s->opening.reset();
        throw;
    }
    s->opening.reset();
    if (s->closed) {
        if (client) client->close();
        cancelled();
    }
    if (!s->client) s->client = client;
    co_return s->client;
}

QCoro::Task<McpToolResult> call(std::shared_ptr<State> s, QString name, Json arguments) {
    if (s->closed) cancelled();
    McpToolResult result;
    try {
        QCoro::Task<std::shared_ptr<McpHttpClient>> opening = clientOf(s);
        std::shared_ptr<McpHttpClient> client = co_await std::move(opening);
        if (s->closed || !client) cancelled();
        QCoro::Task<McpToolResult> calling = client->callTool(name, std::move(arguments));
        result = co_await std::move(calling);
    } catch (const McpException &e) {
        if (e.code == QLatin1String("network") || e.code == QLatin1String("timeout")) throw MeetingSourceTransientFailure(e.code);
        if (e.statusCode && *e.statusCode >= 500 && *e.statusCode <= 599) throw MeetingSourceTransientFailure(QStringLiteral("server_error"));
        throw;
    }
    const Json structured = result.structuredContent.value_or(Json::object());
    throwForKrispToolError(krispToolErrorCode(result.textContent, structured, result.isError), structured);
    co_return result;
}

struct Listing : MeetingListing {
    std::shared_ptr<State> s;
    qint64 offset = 0;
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
        if (meetings->empty()) {
            ended = true;
            co_return std::nullopt;
        }
        std::vector<SourceMeetingRef> refs;
        for (const KrispMeetingRef &ref : parseKrispSearchMeetings(structured).meetings)
            if (seen.insert(ref.meetingId).second) refs.push_back(krispSourceRef(ref));
        if (refs.empty()) throw MeetingImportParseException(QStringLiteral("krisp_search_no_progress"));
        offset += qint64(meetings->size());
        co_return refs;
    }
};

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
    for (KrispDocument &doc : parseKrispDocuments(result.textContent)) byId[doc.id] = std::move(doc);
    for (const SourceMeetingRef &ref : refs) {
        const auto found = byId.find(ref.id);
        if (found != byId.end()) out.push_back(krispImportedMeeting(ref, found->second));
    }
    co_return out;
}

}  // namespace

KrispMcpAdapter::KrispMcpAdapter(OpenClient open) : state_(std::make_shared<State>()) { state_->open = std::move(open); }

KrispMcpAdapter::~KrispMcpAdapter() { close(); }

std::unique_ptr<MeetingListing> KrispMcpAdapter::listMeetings() { return std::make_unique<Listing>(state_); }

QCoro::Task<std::vector<ImportedMeeting>> KrispMcpAdapter::fetch(std::vector<SourceMeetingRef> refs) {
    std::shared_ptr<State> s = state_;
    QCoro::Task<std::vector<ImportedMeeting>> fetching = fetchOn(s, std::move(refs));
    co_return co_await std::move(fetching);
}

void KrispMcpAdapter::close() {
    if (state_->closed) return;
    state_->closed = true;
    if (state_->client) state_->client->close();
    state_->client.reset();
}
