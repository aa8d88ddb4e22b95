#pragma once

// The company context files' vectors on the device: the cursor that says where each file's import
// resumes, and the import that copies the cloud's vector pages into the attachment store.
#include "features/attachments/company_context.h"
#include "features/attachments/embedding_profile.h"

#include <QList>
#include <QString>

#include <firebase/value.h>
#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

class AttachmentStore;
class PreferencesStore;

// The signed-in organisation member: uid and the "orgId" claim.
struct OrgAccount {
    QString uid;
    QString orgId;
    bool operator==(const OrgAccount &) const = default;
};

// A company context run that is no longer current; it never leaves the service.
class CompanyContextStale : public std::exception {
public:
    const char *what() const noexcept override { return "stale company context run"; }
};

namespace company_context_vectors {

// The vector cursor of a file: the next vector page to fetch for (member, organisation, file,
// revision, embedding model), as "companyContexts.vectorCursor." + D(uid) + "." + D([org, file,
// revision, tag]), D being the SHA-256 of the compact JSON form.
QString cursorUserPrefix(const QString &uid);
QString cursorKey(const OrgAccount &account, const CompanyContextFile &file, const QString &profileTag);
// Removes the cursors of one uid, or of every uid; throws when a removal could not be written.
void clearCursors(PreferencesStore &preferences, const std::optional<QString> &uid);
// Whether the callable error means the member may no longer read the contexts.
bool accessLost(const std::exception &error);

}  // namespace company_context_vectors

// Copies the cloud's vectors of listed company context files into the attachment store, file by
// file and page by page, resuming from each file's cursor.
class CompanyContextVectorImport {
public:
    // What an import reads and drives of the service that runs it; once that service is gone the
    // store and the preferences answer none and no file is listed.
    class Source {
    public:
        virtual ~Source() = default;
        virtual AttachmentStore *store() const = 0;
        // Where the cursors are kept; without it no vectors are imported.
        virtual PreferencesStore *preferences() const = 0;
        // A callable team function by name; failures as FirebaseFunctionsException.
        virtual QCoro::Task<firebase::Map> call(QString name, firebase::Map data) = 0;
        // Whether the contexts shown still list this revision of the file.
        virtual bool lists(const QString &contextId, const QString &fileId, const QString &revision) const = 0;
        // Waits for the earlier local writes; the turn ends when the returned handle goes.
        virtual QCoro::Task<std::shared_ptr<void>> writeTurn() = 0;
    };

    // `source` is required (std::invalid_argument otherwise).
    explicit CompanyContextVectorImport(std::shared_ptr<Source> source);

    // Imports the vectors of `contexts`' ready files for `account` while `current` holds, and
    // removes the member's cursors of other files (all of them after a change of embedding profile).
    // Throws CompanyContextStale once `current` fails; a lost access or an unpublished revision is
    // rethrown for the refresh, any other failure of one file is logged.
    QCoro::Task<void> run(OrgAccount account, QList<CompanyContext> contexts, std::function<bool()> current);

private:
    QCoro::Task<void> importFile(OrgAccount account, QString contextId, CompanyContextFile file, EmbeddingProfile profile,
                                 quint64 profileGeneration, std::function<bool()> current);

    std::shared_ptr<Source> source_;
    // The attachment store's profile generation at the end of the last cursor clean-up.
    std::optional<quint64> seenProfileGeneration_;
};
