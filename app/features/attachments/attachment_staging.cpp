/*
 * Hands out uniquely named files and directories under one staging root and deletes them again.
 * Both ways of creating an entry first wait for a shared recovery, which finishes listed account
 * erasures and then clears leftovers, so a new entry cannot be swept away by it. Deletion goes two
 * ways: release() takes one path and checks that it lies inside the root, while empty() walks the
 * root and picks entries by name and owner. The list of pending erasures lives in the preferences,
 * and an id leaves it only after its data is gone or when it names no user.
 */
#include "features/attachments/attachment_staging.h"

#include "runtime/logger.h"
#include "runtime/preferences_store.h"
#include "runtime/task_helpers.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>
#include <QTimer>
#include <QUuid>

#include <stdexcept>

#include <unistd.h>

#include <qcoro/qcorotimer.h>

#include <stdexcept>

const QString AttachmentStaging::kPendingErasureKey = QStringLiteral("attachments.pendingLocalErasure");

namespace {

// Letters, digits, "_" and "-" alone keep the purpose a single path segment, so "../x" is refused.
// The \z anchor also refuses "extract\n", which a closing $ would let through.
void checkPurpose(const QString &purpose) {
    static const QRegularExpression segment(QStringLiteral("^[a-zA-Z0-9_-]+\\z"));
    if (!segment.match(purpose).hasMatch()) throw std::invalid_argument("Invalid staging purpose");
}

// Deletes one entry without following a link: a directory with all below it, else the entry.
bool deleteEntry(const QString &path) {
    const QFileInfo entry(path);
    // Links are tested first because isDir() follows them: a link to a directory would otherwise
    // be emptied at its target. Here only the link itself goes.
    if (entry.isSymLink()) return QFile::remove(path);
    if (entry.isDir()) return QDir(path).removeRecursively();
    // An entry already gone counts as deleted, so releasing the same path twice is no error.
    if (!entry.exists()) return true;
    return QFile::remove(path);
}

}  // namespace

AttachmentStaging::AttachmentStaging(std::shared_ptr<UserErasure> erasure, QObject *parent) : QObject(parent), erasure_(std::move(erasure)) {
    if (!erasure_) throw std::invalid_argument("attachment staging needs the account erasure");
}

AttachmentStaging::~AttachmentStaging() = default;

PreferencesStore &AttachmentStaging::preferences() { return preferences_ ? *preferences_ : PreferencesStore::instance(); }

void AttachmentStaging::setStagingRoot(const QString &root) {
    // The scratch folders were built for the earlier root and are made anew for the next one.
    folders_.reset();
    stagingOverride_ = QDir::cleanPath(root);
    // The file store gets the parent directory: for "/t/.staging" its root is "/t".
    files_.setRootForTesting(QFileInfo(*stagingOverride_).absolutePath());
}

QCoro::Task<QString> AttachmentStaging::stagingRoot() {
    if (stagingOverride_) {
        const QString root = *stagingOverride_;  // a copy: co_return would move the member out
        if (!QDir().mkpath(root)) throw AttachmentFileError("Invalid staging directory");
        co_return root;
    }
    QCoro::Task<QString> resolving = files_.stagingRoot();
    co_return co_await std::move(resolving);
}

ExtractionScratchFolders &AttachmentStaging::scratchFolders(const QString &root) {
    // The root counts only on the first call; later calls get the same object until setStagingRoot
    // drops it.
    if (!folders_) folders_ = std::make_unique<ExtractionScratchFolders>(root);
    return *folders_;
}

QStringList AttachmentStaging::pendingErasures(PreferencesStore &preferences) {
    if (!preferences.contains(kPendingErasureKey)) return {};
    const std::optional<QStringList> list = preferences.getStringList(kPendingErasureKey);
    if (!list) {
        logger().w(QStringLiteral("[Attachments] The pending attachment erasures are not a list; read as none"));
        return {};
    }
    return *list;
}

bool AttachmentStaging::delist(PreferencesStore &preferences, const QString &uid) {
    const QStringList before = pendingErasures(preferences);
    QStringList after = before;
    // Takes out one occurrence: with an id listed twice, the recovery meets it twice and removes
    // one each time.
    after.removeOne(uid);
    if (preferences.setStringList(kPendingErasureKey, after)) return true;
    // The id stays listed for this run too, so that a later recovery finishes it.
    preferences.setStringList(kPendingErasureKey, before);
    return false;
}

QCoro::Task<void> AttachmentStaging::ready() {
    if (!ready_) ready_.emplace(recover());
    // A copy is awaited because ready_ can be reset by another waiter while this one is suspended.
    SharedTask<void> running = *ready_;
    try {
        QCoro::Task<void> waiting = running.get();
        co_await std::move(waiting);
    } catch (...) {
        // The next caller runs the recovery again.
        if (ready_ && ready_->isReady() && ready_->hasFailed()) ready_.reset();
        throw;
    }
}

QCoro::Task<void> AttachmentStaging::recover() {
    QPointer<AttachmentStaging> self(this);
    // A QCoro task starts running when it is called. The zero timer hands control back first, so
    // ready() has stored the shared task before any recovery step runs.
    QTimer yield;
    yield.setSingleShot(true);
    yield.start(0);
    co_await yield;
    if (!self) co_return;
    // The loop walks this copy while delist rewrites the stored list.
    const QStringList pending = pendingErasures(preferences());
    for (const QString &uid : pending) {
        // An entry that is no user id names no data to erase; kept, it would fail every recovery
        // and with it all staging and intake.
        bool userId = true;
        try {
            IoAttachmentFiles::validateSegment(uid);
        } catch (const std::invalid_argument &) {
            userId = false;
        }
        if (!userId) {
            logger().w(QStringLiteral("[Attachments] A pending attachment erasure names no user; dropped"));
            if (!delist(preferences(), uid)) throw std::logic_error("Could not persist attachment erasure");
            continue;
        }
        // The order matters: the account's data, then the staged entries, then the listing. If the
        // run breaks off in between, the id is still listed and the next recovery repeats the
        // work. Staged names carry no user id, so all of them go.
        QCoro::Task<void> erasing = erasure_->eraseUser(uid);
        co_await std::move(erasing);
        if (!self) co_return;
        QCoro::Task<void> emptying = eraseAll();
        co_await std::move(emptying);
        if (!self) co_return;
        if (!delist(preferences(), uid)) throw std::logic_error("Could not persist attachment erasure");
    }
    QCoro::Task<QString> resolving = stagingRoot();
    const QString root = co_await std::move(resolving);
    if (!self) co_return;
    // Another running App owns what lies in staging: only without one is it emptied.
    if (scratchFolders(root).sweepAtStart() < 0) co_return;
    // Leftovers that cannot be deleted are counted and logged here, and do not fail the recovery
    // that staging waits for.
    const int failures = empty(root, true);
    if (failures > 0)
        logger().w(QStringLiteral("Attachment staging recovery: ") + QString::number(failures) + QStringLiteral(" cleanup failures"));
    auto *app = QCoreApplication::instance();
    // The stored connection keeps the quit handler from being added twice.
    if (app && !quitSweep_)
        quitSweep_ = connect(app, &QCoreApplication::aboutToQuit, this, [this] {
            if (folders_) folders_->sweepOwn();
        });
}

int AttachmentStaging::empty(const QString &directory, bool bestEffort) {
    const QFileInfo info(directory);
    if (!info.exists() || info.isSymLink() || !info.isDir()) return 0;
    // Matches the names create() gives: a lower-case version 4 UUID, with "4" opening the third
    // group and 8, 9, a or b the fourth.
    static const QRegularExpression pasteName(QStringLiteral("^paste-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\\.png\\z"));
    int failures = 0;
    const QFileInfoList entries = QDir(directory).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo &entry : entries) {
        // Only what the App itself stages goes: its pastes and its extraction scratch folders, as
        // real files and directories of this user. A link is never followed nor removed, and
        // anything else someone put here stays.
        if (entry.isSymLink() || entry.ownerId() != ::geteuid()) continue;
        const bool paste = entry.isFile() && pasteName.match(entry.fileName()).hasMatch();
        const bool scratch = entry.isDir() && ExtractionScratchFolders::isScratchName(entry.fileName());
        if (!paste && !scratch) continue;
        if (deleteEntry(entry.filePath())) continue;
        ++failures;
        if (!bestEffort) throw AttachmentFileError("Cannot delete staged entry");
    }
    return failures;
}

QCoro::Task<void> AttachmentStaging::eraseAll() {
    QCoro::Task<QString> resolving = stagingRoot();
    const QString root = co_await std::move(resolving);
    // Without best effort the first failure throws, so the recovery does not delist an account
    // whose staged files remain.
    empty(root, false);
}

QCoro::Task<StagedFile> AttachmentStaging::create() {
    checkPurpose(QStringLiteral("paste"));
    QPointer<AttachmentStaging> self(this);
    QCoro::Task<void> recovering = ready();
    co_await std::move(recovering);
    if (!self) throw std::runtime_error("Attachment staging is gone");
    QCoro::Task<QString> resolving = stagingRoot();
    const QString root = co_await std::move(resolving);
    if (!self) throw std::runtime_error("Attachment staging is gone");
    const QString path = root + QStringLiteral("/paste-") + QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".png");
    QFile file(path);
    // NewOnly fails when the path already exists, so no earlier file is overwritten; the empty
    // file then holds the name.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) throw AttachmentFileError("Cannot create staged file");
    file.close();
    co_return StagedFile(path, [self](const QString &staged) {
        // Nobody awaits this release, so a failure is logged. If the staging is gone by then, the
        // file stays until a later recovery clears it by its name.
        if (self) fireAndForget(self->release(staged), QStringLiteral("[Attachments] releaseStaged failed"), FailureLogLevel::Warning);
    });
}

QCoro::Task<QString> AttachmentStaging::createDir(QString purpose) {
    checkPurpose(purpose);
    QPointer<AttachmentStaging> self(this);
    QCoro::Task<void> recovering = ready();
    co_await std::move(recovering);
    if (!self) throw std::runtime_error("Attachment staging is gone");
    QCoro::Task<QString> resolving = stagingRoot();
    const QString root = co_await std::move(resolving);
    if (!self) throw std::runtime_error("Attachment staging is gone");
    const QString path = root + QLatin1Char('/') + purpose + QLatin1Char('-') + QUuid::createUuid().toString(QUuid::WithoutBraces);
    // mkdir fails for a directory that already exists, so the caller gets a new one.
    if (!QDir().mkdir(path)) throw AttachmentFileError("Cannot create staging directory");
    scratchFolders(root).created(path);
    co_return path;
}

QCoro::Task<void> AttachmentStaging::release(QString path) {
    QCoro::Task<QString> resolving = stagingRoot();
    const QString root = co_await std::move(resolving);
    const QString clean = QDir::cleanPath(path);
    // The slash keeps out the root itself and siblings such as "/t/.staging2". The path was
    // cleaned first, so "/t/.staging/../x" has become "/t/x" and is left alone.
    if (!clean.startsWith(root + QLatin1Char('/'))) co_return;  // no share root on this platform
    if (folders_) folders_->released(clean);
    if (!IoAttachmentFiles::isWithin(root, clean)) co_return;
    if (!deleteEntry(clean)) throw AttachmentFileError("Cannot delete staged entry");
}
