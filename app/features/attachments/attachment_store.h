#pragma once

#include "features/attachments/reference_sources.h"

#include <QObject>

#include <qcoro/qcorotask.h>

// startup placeholder: the attachment store, standing in until its own subsystem is built. It offers only
// what start-up and sign-out call, and the source checks of the reference answers: no attachment is
// stored, so no passage is current and no parent ever changes.
class AttachmentStore : public QObject, public AttachmentSourceChecks {
    Q_OBJECT
public:
    explicit AttachmentStore(QObject *parent = nullptr) : QObject(parent) { }
    QCoro::Task<CurrentSources> captureCurrentSources(QString userId, std::vector<ReferencePassage> passages) override {
        Q_UNUSED(userId);
        Q_UNUSED(passages);
        co_return CurrentSources([]() { return QSet<SourceKey>(); });
    }
    std::unique_ptr<AttachmentParentWatch> watchParent(const QString &userId, const QString &parentId) override {
        Q_UNUSED(userId);
        Q_UNUSED(parentId);
        return std::make_unique<AttachmentParentWatch>();
    }
};
