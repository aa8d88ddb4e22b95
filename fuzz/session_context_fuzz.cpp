// Saved session contexts and the snapshots sessions store (the column
// sessions.session_context_snapshot, the cloud field sessionContextSnapshot, the personalization
// payload of kind "context"): the input is the stored text. The tolerant readers never throw and
// agree with each other; a snapshot read back from its own stored text is the same; a context
// payload reads with its defaults or is refused with the format error only.
#include "support/quiet_qt.h"

#include "core/models/session_context.h"
#include "core/models/session_context_snapshot.h"
#include "core/prompts/company_context_block.h"
#include "core/session/session_context_helpers.h"
#include "runtime/json_variant.h"

#include <cstdlib>

namespace {
// Equal but for the snapshot time: a snapshot without one reads as "now", which moves between reads.
bool sameApartFromTime(const std::optional<SessionContextSnapshot> &a, const std::optional<SessionContextSnapshot> &b) {
    if (a.has_value() != b.has_value()) return false;
    return !a || (a->contextId == b->contextId && a->title == b->title && a->content == b->content && a->isNone == b->isNone);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    rozi_fuzz::quietQt();
    const std::string bytes(reinterpret_cast<const char *>(data), size);
    const QString text = QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
    using Json = nlohmann::ordered_json;

    const std::optional<SessionContextSnapshot> snapshot = SessionContextSnapshot::fromJsonStringOrNull(text);
    if (!sameApartFromTime(SessionContextSnapshot::fromUnknown(Json(text.toStdString())), snapshot)) std::abort();
    if (snapshot) {
        const std::optional<SessionContextSnapshot> again = SessionContextSnapshot::fromJsonStringOrNull(snapshot->toJsonString());
        if (!again || again->toJsonString() != snapshot->toJsonString()) std::abort();
        if (snapshot->isNone && (snapshot->contextId != QLatin1String("none") || snapshot->referenceContextId())) std::abort();
        // The prompt block holds the content as written, between its tags.
        const QString block = SessionContextHelpers::renderUserContextBlock(snapshot);
        if (!block.isEmpty() && (snapshot->isNone || !block.endsWith(QStringLiteral("</user_context>")))) std::abort();
    }
    // The same text as a saved session's column and cloud field.
    Json session = Json::object();
    session["session_context_snapshot"] = text.toStdString();
    if (!sameApartFromTime(SessionContextHelpers::sessionContextSnapshot(session), snapshot)) std::abort();

    // A context payload.
    if (const std::optional<Json> payload = JsonVariant::parseText<Json>(bytes)) {
        try {
            const SessionContext context = SessionContext::fromMap(*payload, QStringLiteral("id"));
            if (!payload->is_object() && context.title != QLatin1String("Untitled Context")) std::abort();
            (void)SessionContextSnapshot::from(context).toJsonString();
        } catch (const SessionContextFormatError &) {
        }
        const std::optional<SessionContextSnapshot> fromMap = SessionContextSnapshot::fromUnknown(*payload);
        if (fromMap && fromMap->toJsonString().isEmpty()) std::abort();
    }
    // The company text escapes every markup character.
    const QString company = renderCompanyContextBlock(text);
    const qsizetype open = company.indexOf(QStringLiteral("<company_context>\n"));
    if (!company.isEmpty()) {
        const QString body = company.mid(open + 18, company.size() - open - 18 - 19);
        if (body.contains(u'<') || body.contains(u'>') || body.contains(u'"') || body.contains(u'\'')) std::abort();
    }
    return 0;
}
