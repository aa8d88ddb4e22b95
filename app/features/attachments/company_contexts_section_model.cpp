/*
 * Turns the contexts published by the service into QVariant maps that QML can show. The
 * constructor connects to the service's change signal and builds the list at once; each later
 * signal replaces the whole list. For a file, fileRow decides whether there is a tile at all and
 * passes a temporary attachment from displayAttachment to the session card's detail line helper.
 * contextById searches the list built last and does not ask the service.
 */
#include "features/attachments/company_contexts_section_model.h"

#include "features/attachments/company_context_service.h"
#include "features/attachments/session_attachments_card_model.h"
#include "l10n/localization_manager.h"

CompanyContextsSectionModel::CompanyContextsSectionModel(QObject *parent) : CompanyContextsSectionModel(registeredEnvironment(), parent) {}

CompanyContextsSectionModel::CompanyContextsSectionModel(Environment environment, QObject *parent)
    : QObject(parent), env_(std::move(environment)) {
    service_ = env_.service;
    // The guarded pointer turns null when the service is destroyed, so rebuild tests it before
    // use. The first rebuild is called directly because contexts loaded before this connection
    // raise no signal here.
    if (service_) connect(service_.data(), &CompanyContextService::contextsChanged, this, &CompanyContextsSectionModel::rebuild);
    rebuild();
}

ContextAttachment CompanyContextsSectionModel::displayAttachment(const CompanyContextFile &file) {
    ContextAttachment a;
    a.id = file.id;
    a.ownerScope = AttachmentOwnerScope::org;
    a.parentKind = AttachmentParentKind::orgContext;
    a.displayName = file.displayName;
    a.mimeType = file.mimeType;
    a.byteSize = 0;
    a.contentSha256 = file.revision;
    // With two unread units the file counts as partial and its detail line gets the unread count;
    // with none it is ready.
    a.status = file.unreadUnits.isEmpty() ? AttachmentStatus::ready : AttachmentStatus::partial;
    a.progressDone = 0;
    a.progressTotal = file.pageCount;
    a.extractorVersion = 0;
    a.createdAt = file.updatedAt.toMSecsSinceEpoch();
    a.updatedAt = a.createdAt;
    return a;
}

std::optional<QVariantMap> CompanyContextsSectionModel::fileRow(const CompanyContextFile &file) {
    if (file.revision.isEmpty() || file.uploading || file.mimeType == CompanyContextFile::kContextTextMimeType) return std::nullopt;
    const AppLocalizations t = LocalizationManager::currentOrEnglish();
    QStringList parts;
    if (file.hasOcr) parts << t.companyContextMachineRead();
    if (!file.unreadUnits.isEmpty()) parts << t.companyContextUnreadPages(int(file.unreadUnits.size()));
    const ContextAttachment shown = displayAttachment(file);
    return QVariantMap{{"id", file.id},
                       {"name", file.displayName},
                       {"detail", SessionAttachmentsCardModel::fileDetailLine(shown, parts.join(QStringLiteral(" · ")))},
                       {"isError", false},
                       {"canRetry", false},
                       {"canRemove", false},
                       {"busy", false},
                       {"kind", SessionAttachmentsCardModel::fileKind(file.mimeType)}};
}

void CompanyContextsSectionModel::rebuild() {
    QVariantList list;
    if (service_) {
        for (const CompanyContext &c : service_->contexts()) {
            QVariantList files;
            for (const CompanyContextFile &f : c.files)
                if (std::optional<QVariantMap> row = fileRow(f)) files << *row;
            // A context whose files all yield no row still gets its card, with an empty file list.
            list << QVariantMap{{"id", c.id}, {"name", c.name}, {"text", c.text}, {"files", files}};
        }
    }
    contexts_ = std::move(list);
    emit contextsChanged();
}

QVariantMap CompanyContextsSectionModel::contextById(const QString &id) const {
    for (const QVariant &c : contexts_)
        if (c.toMap().value("id").toString() == id) return c.toMap();
    return {};
}
