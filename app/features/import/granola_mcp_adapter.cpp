/*
 * Lists, fetches and describes through remote tools, with each request going through call(), which
 * raises tool errors before any parsing. The adapter, its listings and its running coroutines
 * share one State through shared_ptr, so work in flight keeps the caller object alive after the
 * adapter is gone. A listing walks the pages by cursor, and its refs later go to fetch() in
 * batches for the full text.
 */
#include "features/import/granola_mcp_adapter.h"

#include "features/import/granola_markup_parser.h"
#include "features/import/meeting_import_parse_exception.h"

#include <map>
#include <set>

namespace {

using Json = nlohmann::ordered_json;

}  // namespace

// The skipped count lives here and not in the listing, so the adapter can still report it once the
// listing is gone.
struct GranolaMcpAdapter::State {
    State(OpenClient open, QString range) : caller(std::move(open)), timeRange(std::move(range)) {}
    McpToolCaller caller;
    QString timeRange;
    int skippedNotCaptured = 0;
};

namespace {

using State = GranolaMcpAdapter::State;

// The tool result's text items joined, after its tool error (if any) is raised.
QCoro::Task<McpToolResult> call(std::shared_ptr<State> s, QString name, Json arguments) {
    QCoro::Task<McpToolResult> calling = s->caller.call(std::move(name), std::move(arguments));
    const McpToolResult result = co_await std::move(calling);
    // Absent structured content becomes an empty object, which the error helpers treat as carrying
    // no code.
    const Json structured = result.structuredContent.value_or(Json::object());
    throwForGranolaToolError(granolaToolErrorCode(structured, result.isError), structured, result.textContent);
    co_return result;
}

// One walk over the pages. The seen sets span the whole walk, not a single page.
struct Listing : MeetingListing {
    std::shared_ptr<State> s;
    std::set<QString> seenCursors;
    std::set<QString> seenIds;
    std::optional<QString> cursor;
    bool ended = false;

    // The count is reset on construction, so creating a second listing also clears what the first
    // one counted.
    explicit Listing(std::shared_ptr<State> state) : s(std::move(state)) { s->skippedNotCaptured = 0; }

    QCoro::Task<std::optional<std::vector<SourceMeetingRef>>> next() override {
        // None marks the end. A page may yield an empty vector when its meetings were all skipped,
        // and that does not end the listing.
        if (ended) co_return std::nullopt;
        Json arguments = Json::object();
        arguments["time_range"] = s->timeRange.toStdString();
        arguments["limit"] = GranolaMcpAdapter::kListLimit;
        if (cursor) arguments["cursor"] = cursor->toStdString();
        QCoro::Task<McpToolResult> listing = call(s, QStringLiteral("list_meetings"), std::move(arguments));
        const McpToolResult result = co_await std::move(listing);
        const GranolaListPage page = parseGranolaListMeetings(result.textContent.join(u'\n'));
        std::vector<SourceMeetingRef> refs;
        for (const GranolaMeetingRef &ref : page.meetings) {
            // Checked before the capture test, so a meeting repeated on a later page is neither
            // returned nor counted twice.
            if (!seenIds.insert(ref.id).second) continue;
            if (ref.capturedByMe) refs.push_back(granolaSourceRef(ref));
            else ++s->skippedNotCaptured;
        }
        if (!page.hasMore) {
            // This page's refs are still returned; the following call gives none.
            ended = true;
        } else {
            // A cursor seen before would send the walk round the same pages forever. With cursors
            // A, B, A the third page throws, and its refs are not returned. The parser guarantees
            // nextCursor whenever hasMore is set.
            if (!seenCursors.insert(*page.nextCursor).second) throw MeetingImportParseException(QStringLiteral("granola_repeated_cursor"));
            cursor = page.nextCursor;
        }
        co_return refs;
    }
};

// Results follow the order of refs and may be fewer, so callers must match them by id and not by
// position.
QCoro::Task<std::vector<ImportedMeeting>> fetchOn(std::shared_ptr<State> s, std::vector<SourceMeetingRef> refs) {
    std::vector<ImportedMeeting> out;
    if (refs.empty()) co_return out;
    if (refs.size() > std::size_t(MeetingSourceAdapter::kMaxFetchBatch)) throw MeetingImportParseException(QStringLiteral("granola_invalid_batch"));
    Json ids = Json::array();
    for (const SourceMeetingRef &ref : refs) {
        // One ref from another source refuses the whole batch before any request is sent.
        if (ref.source != MeetingSource::Granola) throw MeetingImportParseException(QStringLiteral("granola_invalid_batch"));
        ids.push_back(ref.id.toStdString());
    }
    QCoro::Task<McpToolResult> fetching = call(s, QStringLiteral("get_meetings"), Json{{"meeting_ids", ids}});
    const McpToolResult result = co_await std::move(fetching);
    const GranolaMeetingsResult details = parseGranolaGetMeetings(result.textContent.join(u'\n'));
    const std::set<QString> omitted(details.omittedIds.begin(), details.omittedIds.end());
    std::map<QString, GranolaMeetingDetail> byId;
    // If an id appears twice in the answer, the later detail replaces the earlier.
    for (const GranolaMeetingDetail &d : details.meetings) byId[d.id] = d;
    for (const SourceMeetingRef &ref : refs) {
        const auto found = byId.find(ref.id);
        // An id reported as omitted is left out even if details for it were also sent.
        if (!omitted.count(ref.id) && found != byId.end()) out.push_back(granolaImportedMeeting(ref, found->second));
    }
    co_return out;
}

QCoro::Task<SourceAccount> describeOn(std::shared_ptr<State> s) {
    QCoro::Task<McpToolResult> asking = call(s, QStringLiteral("get_account_info"), Json::object());
    const McpToolResult result = co_await std::move(asking);
    QString text = result.textContent.join(u'\n');
    // Without text items the structured content is parsed in their place. If that is absent too,
    // the text becomes "null", which the parser refuses because it is not an object.
    if (result.textContent.isEmpty()) text = QString::fromStdString(result.structuredContent.value_or(Json()).dump());
    co_return SourceAccount{parseGranolaAccountInfo(text).email};
}

}  // namespace

GranolaMcpAdapter::GranolaMcpAdapter(OpenClient open, QString timeRange)
    : state_(std::make_shared<State>(std::move(open), std::move(timeRange))) {}

// Running coroutines may hold State beyond this point, so the caller is closed here and not left
// to State's own destruction.
GranolaMcpAdapter::~GranolaMcpAdapter() { close(); }

std::unique_ptr<MeetingListing> GranolaMcpAdapter::listMeetings() { return std::make_unique<Listing>(state_); }

QCoro::Task<std::vector<ImportedMeeting>> GranolaMcpAdapter::fetch(std::vector<SourceMeetingRef> refs) {
    // The coroutine holds its own reference and does not touch the adapter after it suspends.
    std::shared_ptr<State> s = state_;
    QCoro::Task<std::vector<ImportedMeeting>> fetching = fetchOn(s, std::move(refs));
    co_return co_await std::move(fetching);
}

QCoro::Task<SourceAccount> GranolaMcpAdapter::describeAccount() {
    std::shared_ptr<State> s = state_;
    QCoro::Task<SourceAccount> asking = describeOn(s);
    co_return co_await std::move(asking);
}

void GranolaMcpAdapter::close() { state_->caller.close(); }

int GranolaMcpAdapter::skippedNotCaptured() const { return state_->skippedNotCaptured; }
