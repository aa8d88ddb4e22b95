#pragma once

#include "features/attachments/company_context.h"
#include "features/attachments/context_attachment.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

class CompanyContextService;

// The company contexts an organisation member's admin published, read-only, as the personalization
// settings show them above the member's own contexts: one card per context (name, a preview of the
// text and its published files) and the full text by id for the viewer. Follows the service's
// list; shows nothing without the service or without contexts.
class CompanyContextsSectionModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool shown READ shown NOTIFY contextsChanged)
    // One map per context, by name: id, name, text, files (the file rows: id, name, detail, kind).
    Q_PROPERTY(QVariantList contexts READ contexts NOTIFY contextsChanged)
public:
    // The company contexts' service the section follows; none: the section stays away.
    struct Environment {
        CompanyContextService *service = nullptr;
    };
    static Environment registeredEnvironment();

    explicit CompanyContextsSectionModel(QObject *parent = nullptr);
    CompanyContextsSectionModel(Environment environment, QObject *parent = nullptr);

    bool shown() const { return !contexts_.isEmpty(); }
    QVariantList contexts() const { return contexts_; }
    // The context's map as in `contexts`; empty once the context is gone.
    Q_INVOKABLE QVariantMap contextById(const QString &id) const;

    // The read-only attachment a file tile shows, and the tile's row (none for a file that is
    // still uploading, has no published revision or carries the context's own text).
    static ContextAttachment displayAttachment(const CompanyContextFile &file);
    static std::optional<QVariantMap> fileRow(const CompanyContextFile &file);

signals:
    void contextsChanged();

private:
    void rebuild();

    Environment env_;
    QPointer<CompanyContextService> service_;
    QVariantList contexts_;
};
