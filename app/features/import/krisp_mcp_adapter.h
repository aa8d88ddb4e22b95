#pragma once

#include "features/import/mcp_tool_caller.h"
#include "features/import/meeting_source_adapter.h"

#include <functional>
#include <memory>

// Krisp's meetings through its MCP tools: pages of `search_meetings` (50 at a time, by offset) and
// `get_multiple_documents` for up to 10 meetings, with tool errors and transport failures turned
// into the failures the import run understands.
class KrispMcpAdapter : public MeetingSourceAdapter {
public:
    static constexpr int kSearchPage = 50;
    // Opens the MCP client of the Krisp connection.
    using OpenClient = McpToolCaller::OpenClient;

    explicit KrispMcpAdapter(OpenClient open);
    ~KrispMcpAdapter() override;

    MeetingSource source() const override { return MeetingSource::Krisp; }
    std::unique_ptr<MeetingListing> listMeetings() override;
    QCoro::Task<std::vector<ImportedMeeting>> fetch(std::vector<SourceMeetingRef> refs) override;
    void close() override;

    struct State;

private:
    std::shared_ptr<State> state_;
};
