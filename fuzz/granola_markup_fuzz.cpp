// Granola's tool answers as they arrive: the first byte picks the reader (list page, meeting
// details, account, tool error). Reading either answers or fails with the parser's own exception;
// every kept meeting has an id, and a page that has more always names its next cursor.
#include "support/fuzz_input.h"
#include "support/quiet_qt.h"

#include "features/import/granola_markup_parser.h"
#include "features/import/meeting_import_parse_exception.h"
#include "json/json_parse_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    rozi_fuzz::quietQt();
    rozi_fuzz::FuzzInput in(data, size);
    const uint8_t selector = in.byte();
    const std::string_view rest = in.rest();
    const QString text = QString::fromUtf8(rest.data(), qsizetype(rest.size()));
    try {
        switch (selector % 4) {
        case 0: {
            const GranolaListPage page = parseGranolaListMeetings(text);
            if (page.hasMore && (!page.nextCursor || page.nextCursor->isEmpty())) __builtin_trap();
            for (const GranolaMeetingRef &ref : page.meetings)
                if (ref.id.isEmpty()) __builtin_trap();
            break;
        }
        case 1: {
            const GranolaMeetingsResult result = parseGranolaGetMeetings(text);
            for (const GranolaMeetingDetail &d : result.meetings) {
                if (d.id.isEmpty() || d.summaryMissing != d.summary.isEmpty()) __builtin_trap();
                SourceMeetingRef ref;
                ref.id = d.id;
                granolaImportedMeeting(ref, d);
            }
            break;
        }
        case 2: parseGranolaAccountInfo(text); break;
        default: {
            const auto json = JsonVariant::parseText<nlohmann::ordered_json>(rest).value_or(nlohmann::ordered_json());
            try {
                throwForGranolaToolError(granolaToolErrorCode(json, selector & 4), json, {text});
            } catch (const GranolaNoAccount &) {
            } catch (const MeetingSourceRateLimited &e) {
                if (e.retryAfterSeconds && *e.retryAfterSeconds < 0) __builtin_trap();
            }
            break;
        }
        }
    } catch (const MeetingImportParseException &) {
    }
    return 0;
}
