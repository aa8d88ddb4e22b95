#pragma once

#include "features/import/meeting_import_models.h"

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <vector>

// One listing of a tool's meetings, read page by page. The listener asks for each page, so a
// listener that stops asking requests no further page.
class MeetingListing {
public:
    virtual ~MeetingListing() = default;
    // The next page in the tool's order, or none after the last one; a failure ends the listing.
    virtual QCoro::Task<std::optional<std::vector<SourceMeetingRef>>> next() = 0;
};

// A meeting tool's adapter, used for one run or one sheet and then closed.
class MeetingSourceAdapter {
public:
    static constexpr int kMaxFetchBatch = 10;

    virtual ~MeetingSourceAdapter() = default;
    virtual MeetingSource source() const = 0;
    virtual std::unique_ptr<MeetingListing> listMeetings() = 0;
    // 0 to 10 refs of this tool; at most one meeting per ref, in the refs' order, leaving out the
    // ones the tool did not return.
    virtual QCoro::Task<std::vector<ImportedMeeting>> fetch(std::vector<SourceMeetingRef> refs) = 0;
    // Idempotent; later calls fail with the MCP code "cancelled".
    virtual void close() = 0;
};
