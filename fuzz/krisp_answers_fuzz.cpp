// Krisp's tool answers as they arrive: the first byte picks the reader (search page, documents
// split at NUL bytes into text items, tool error). Reading never fails on any bytes; every kept
// meeting and document has a non-blank id, every due date is a real hyphenated day, and a meeting
// built from a document is ready only with something to show.
#include "support/fuzz_input.h"
#include "support/quiet_qt.h"

#include "features/import/krisp_parser.h"
#include "features/import/meeting_import_parse_exception.h"
#include "json/json_parse_text.h"

#include <QDate>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    rozi_fuzz::quietQt();
    rozi_fuzz::FuzzInput in(data, size);
    const uint8_t selector = in.byte();
    const std::string_view rest = in.rest();
    const auto json = JsonVariant::parseText<nlohmann::ordered_json>(rest).value_or(nlohmann::ordered_json());
    switch (selector % 3) {
    case 0:
        for (const KrispMeetingRef &ref : parseKrispSearchMeetings(json).meetings) {
            if (ref.meetingId.trimmed().isEmpty()) __builtin_trap();
            if (ref.durationSeconds && *ref.durationSeconds < 0) __builtin_trap();
        }
        break;
    case 1: {
        QStringList items;
        for (const QByteArray &part : QByteArray(rest.data(), qsizetype(rest.size())).split('\0')) items << QString::fromUtf8(part);
        for (const KrispDocument &doc : parseKrispDocuments(items)) {
            if (doc.id.trimmed().isEmpty()) __builtin_trap();
            for (const KrispActionItem &item : doc.actionItems) {
                if (item.title.isEmpty()) __builtin_trap();
                if (item.dueDate && !QDate::fromString(*item.dueDate, Qt::ISODate).isValid()) __builtin_trap();
            }
            SourceMeetingRef ref;
            ref.source = MeetingSource::Krisp;
            ref.id = doc.id;
            const ImportedMeeting m = krispImportedMeeting(ref, doc);
            if (m.readiness == ImportReadiness::Ready && m.summary.isEmpty() && m.turns.empty()) __builtin_trap();
        }
        break;
    }
    default: {
        const std::optional<QString> code = krispToolErrorCode({QString::fromUtf8(rest.data(), qsizetype(rest.size()))}, json, selector & 4);
        try {
            throwForKrispToolError(code, json);
        } catch (const std::exception &) {
        }
        break;
    }
    }
    return 0;
}
