#pragma once

// What the reference answers ask of the attachment store and the attachment run state: run tokens,
// the passages that are still current, and the change stream of a parent's attachments.
#include "features/attachments/ports.h"

#include <QObject>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <qcoro/qcorotask.h>

// The attachment work of one user in one run of the attachment service.
struct AttachmentRunToken {
    QString userId;
    quint64 generation = 0;
    bool operator==(const AttachmentRunToken &) const = default;
};

class AttachmentRunTokens {
public:
    virtual ~AttachmentRunTokens() = default;
    // A token for the user; none when the attachment work is stopped or the uid is empty.
    virtual std::optional<AttachmentRunToken> begin(const QString &userId) = 0;
    // Whether the token still matches the current run and the user.
    virtual bool isCurrent(const AttachmentRunToken &token, const QString &userId) const = 0;
};

// Fires while the attachments of one parent change; the owner ends the subscription by deleting it.
class AttachmentParentWatch : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
signals:
    void changed();
    void failed();
};

class AttachmentSourceChecks {
public:
    // (attachment id, chunk ordinal)
    using SourceKey = std::pair<QString, int>;
    // Re-reads the set of passages that are current and visible for the user.
    using CurrentSources = std::function<QSet<SourceKey>()>;

    virtual ~AttachmentSourceChecks() = default;
    // Checks which of the passages are still current and visible for the user.
    virtual QCoro::Task<CurrentSources> captureCurrentSources(QString userId, std::vector<ReferencePassage> passages) = 0;
    virtual std::unique_ptr<AttachmentParentWatch> watchParent(const QString &userId, const QString &parentId) = 0;
};
