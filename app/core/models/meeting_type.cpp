/*
 * Keeps the process-wide list of session types and turns a type into a map.
 */
#include "core/models/meeting_type.h"

QVariantMap MeetingType::toVariant() const {
    return {{QStringLiteral("id"), meetingType},
            {QStringLiteral("name"), meetingTypeName},
            {QStringLiteral("description"), meetingTypeDescription},
            {QStringLiteral("icon"), meetingTypeIcon}};
}

namespace {
QList<MeetingType> &importedList() {
    static QList<MeetingType> types;
    return types;
}
}  // namespace

const QList<MeetingType> &importedPrompts() { return importedList(); }

// Assigns into the same list object, so a reference from importedPrompts then shows the new types.
void setImportedPrompts(QList<MeetingType> types) { importedList() = std::move(types); }
