#pragma once

#include "features/import/mcp_tool_caller.h"
#include "features/import/meeting_source_adapter.h"

#include <memory>

// Granola's recent meetings through its MCP tools: `list_meetings` pages by cursor (only the
// meetings the user captured), `get_meetings` for up to 10 meetings with summaries and private
// notes, and `get_account_info` for the account's e-mail address.
class GranolaMcpAdapter : public MeetingSourceAdapter {
public:
    static constexpr int kListLimit = 100;
    using OpenClient = McpToolCaller::OpenClient;

    explicit GranolaMcpAdapter(OpenClient open, QString timeRange = QStringLiteral("last_30_days"));
    ~GranolaMcpAdapter() override;

    MeetingSource source() const override { return MeetingSource::Granola; }
    std::unique_ptr<MeetingListing> listMeetings() override;
    QCoro::Task<std::vector<ImportedMeeting>> fetch(std::vector<SourceMeetingRef> refs) override;
    QCoro::Task<SourceAccount> describeAccount();
    void close() override;
    // Listed meetings left out because the user did not capture them (reset when a listing starts).
    int skippedNotCaptured() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};
