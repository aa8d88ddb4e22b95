/*
 * Keeps a table of loaded players by path and counts who uses each one. acquire() finds or makes
 * an entry, counts the caller, waits for the shared load and returns a lease; giving the lease
 * back leads to release(), which keeps the entry for its owners or starts the idle timer. Removal
 * from the table goes through disposeEntry(), which marks the entry disposed because leases may
 * still point at it. Entries hold owners as raw pointers, so an owner must unlink itself before it
 * goes, as its destructor does.
 */
#include "features/recordings/audio_playback_service.h"

#include "runtime/task_helpers.h"
#include "runtime/logger.h"
#include "runtime/platform_layer.h"

#include <QFileInfo>

#include <algorithm>
#include <stdexcept>

namespace {

// Stops and disposes a player that left the table; neither failure stops the other step.
QCoro::Task<void> retirePlayer(QPointer<AudioPlayer> player) {
    if (!player) co_return;
    try {
        QCoro::Task<void> stopping = player->stop();
        co_await std::move(stopping);
    } catch (...) {
        logger().e(QStringLiteral("Error stopping retained audio player"), LogError::fromCurrentException());
    }
    // Checked again because the player, a child of the service, can be deleted while stop() is
    // awaited.
    if (!player) co_return;
    try {
        player->dispose();
    } catch (...) {
        logger().e(QStringLiteral("Error disposing retained audio player"), LogError::fromCurrentException());
    }
}

}  // namespace

// ---- owner and lease

AudioPlaybackOwner::~AudioPlaybackOwner() { dispose(); }

void AudioPlaybackOwner::dispose() {
    if (disposed_) return;
    // Set before the call so that the destructor after an explicit dispose() does nothing.
    disposed_ = true;
    if (service_) {
        service_->disposeOwner(this);
    } else {
        entries_.clear();
    }
}

AudioPlaybackLease::~AudioPlaybackLease() { release(); }

void AudioPlaybackLease::release() {
    if (finished_) return;
    finished_ = true;
    // A null owner counts as an unowned use. The lease shares ownership of its owner, so the raw
    // pointer stays valid as the key for this count.
    if (service_) service_->release(entry_, owner_.get());
}

void AudioPlaybackLease::dispose() {
    if (finished_) return;
    finished_ = true;
    // Other leases of the entry stay unfinished; their later release finds it disposed and returns
    // at once.
    if (service_) service_->disposeEntry(entry_);
}

// ---- service

namespace {

// The players come from the media layer, loaded by the first one (Qt Multimedia and the audio
// libraries it brings are not loaded at start). Without the layer no player is made, and loading a
// file fails as for a player that could not be created.
class QtAudioPlayers final : public AudioPlayers {
public:
    AudioPlayer *makePlayer() override {
        // Kept for the process, as the objects made from it are.
        static PlatformLayer *layer =
            new PlatformLayer(PlatformLayer::besideProgram(QStringLiteral("librozi_media_layer.so")), kCreateAudioPlayerSymbol);
        // Gives up ownership to the raw pointer; acquire() then sets the service as parent.
        return layer->create<CreateAudioPlayer>().release();
    }
    bool fileExists(const QString &path) override { return QFileInfo(path).isFile(); }
};

}  // namespace

std::shared_ptr<AudioPlayers> qtAudioPlayers() { return std::make_shared<QtAudioPlayers>(); }

AudioPlaybackService::AudioPlaybackService(std::shared_ptr<AudioPlayers> players, QObject *parent)
    : SharedAudioPlayback(parent), players_(std::move(players)) {
    if (!players_) throw std::invalid_argument("AudioPlaybackService needs its players");
}

AudioPlaybackService::~AudioPlaybackService() {
    // A copy, because disposeEntry() erases from entries_ during the loop.
    const std::vector<EntryPtr> entries = entries_;
    for (const EntryPtr &entry : entries) disposeEntry(entry);
}

namespace {
QPointer<AudioPlaybackService> testInstance;
}  // namespace

AudioPlaybackService &AudioPlaybackService::instance() {
    // Deleting the test service also ends the override, since the QPointer turns null.
    if (testInstance) return *testInstance;
    static AudioPlaybackService *service = new AudioPlaybackService();
    return *service;
}

void AudioPlaybackService::setInstanceForTesting(AudioPlaybackService *service) { testInstance = service; }

std::shared_ptr<AudioPlaybackOwner> AudioPlaybackService::createOwner() {
    return std::shared_ptr<AudioPlaybackOwner>(new AudioPlaybackOwner(this));
}

QCoro::Task<std::shared_ptr<SharedPlayerLease>> AudioPlaybackService::leasePlayer(QString path,
                                                                                 std::shared_ptr<AudioPlaybackOwner> owner) {
    QCoro::Task<std::shared_ptr<AudioPlaybackLease>> acquiring = acquire(std::move(path), std::move(owner));
    std::shared_ptr<AudioPlaybackLease> lease = co_await std::move(acquiring);
    co_return lease;
}

SharedAudioPlayback &recordings::appPlayback() { return AudioPlaybackService::instance(); }

QObject *recordings::makePlaybackOwnerHandle(std::shared_ptr<AudioPlaybackOwner> owner, QObject *parent) {
    return new AudioPlaybackOwnerHandle(std::move(owner), parent);
}

QStringList AudioPlaybackService::loadedPaths() const {
    QStringList paths;
    for (const EntryPtr &entry : entries_) paths << entry->path;
    return paths;
}

AudioPlaybackService::EntryPtr AudioPlaybackService::entryFor(const QString &path) const {
    for (const EntryPtr &entry : entries_) {
        // Paths are compared as plain text, so two spellings of one file get two players.
        if (entry->path == path) return entry;
    }
    return nullptr;
}

QCoro::Task<std::shared_ptr<AudioPlaybackLease>> AudioPlaybackService::acquire(QString audioFilePath,
                                                                               std::shared_ptr<AudioPlaybackOwner> owner) {
    // Both refusals come before any count or table change, so they leave nothing to undo.
    if (owner && owner->service_ != this) throw std::invalid_argument("Audio playback owner belongs to another service");
    if (owner && owner->disposed_) throw std::logic_error("Audio playback owner is already disposed");

    EntryPtr entry = entryFor(audioFilePath);
    bool isNewPlayer = false;
    if (!entry || entry->disposed) {
        isNewPlayer = true;
        entry = std::make_shared<AudioPlaybackEntry>();
        entry->path = audioFilePath;
        entry->player = players_->makePlayer();
        if (entry->player) entry->player->setParent(this);
        // In the table before loading starts, so that a failing initialize() can take it out again
        // through disposeEntry().
        entries_.push_back(entry);
        // Loading runs on its own; every acquisition of this path waits on the same result.
        entry->ready = SharedTask<void>(initialize(QPointer<AudioPlaybackService>(this), entry));
    }
    // A new use within the idle delay rescues the player.
    if (entry->idleTimer) entry->idleTimer->stop();

    // Counted before the wait; otherwise another acquisition could dispose the entry as idle while
    // it loads.
    ++entry->references;
    AudioPlaybackOwner *ownerKey = owner.get();
    if (!ownerKey) {
        ++entry->unownedReferences;
    } else if (!entry->disposed) {
        // `owners` lists a screen once, while ownerReferences counts its leases: two leases of one
        // path give one owner with a count of 2. An entry whose load has already failed is not
        // linked to the owner.
        if (std::find(entry->owners.begin(), entry->owners.end(), ownerKey) == entry->owners.end()) entry->owners.push_back(ownerKey);
        ++entry->ownerReferences[ownerKey];
        if (std::find(owner->entries_.begin(), owner->entries_.end(), entry) == owner->entries_.end()) owner->entries_.push_back(entry);
    }

    // The service can be destroyed during the wait, so the code after it tests `self` before
    // touching members.
    QPointer<AudioPlaybackService> self(this);
    std::exception_ptr failure;
    try {
        disposeIdleEntriesExcept(audioFilePath, ownerKey);
        QCoro::Task<void> loading = entry->ready.get();
        co_await std::move(loading);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // Takes back the use counted above, as no lease will exist to release it.
        if (self) self->decrementReference(entry, ownerKey);
        std::rethrow_exception(failure);
    }
    // Loading can succeed and the entry still be gone, for example when another holder called
    // dispose() meanwhile.
    if (!self || entry->disposed || !entry->player) {
        if (self) self->decrementReference(entry, ownerKey);
        throw AudioPlayerError(("The audio player of " + audioFilePath + " was disposed while loading").toStdString());
    }
    co_return std::shared_ptr<AudioPlaybackLease>(new AudioPlaybackLease(this, entry, owner, isNewPlayer));
}

QCoro::Task<void> AudioPlaybackService::initialize(QPointer<AudioPlaybackService> self, EntryPtr entry) {
    std::exception_ptr failure;
    try {
        if (!self || !self->fileExistsWithRetry(entry->path)) {
            throw AudioPlayerError(("Audio file not found at path: " + entry->path).toStdString());
        }
        logger().i(QStringLiteral("Attempting to load audio file: ") + entry->path);
        QPointer<AudioPlayer> player = entry->player;
        if (!player) throw AudioPlayerError("The audio player could not be created");
        QCoro::Task<std::optional<AudioPlayer::Duration>> opening = player->open(entry->path);
        co_await std::move(opening);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // Removes the failed entry, so the next acquire() of this path tries afresh instead of
        // sharing the old error.
        if (self) self->disposeEntry(entry);
        std::rethrow_exception(failure);
    }
}

bool AudioPlaybackService::fileExistsWithRetry(const QString &path) const { return players_->fileExists(path); }

// Lowers counts only and leaves `owners` alone; that is what keeps a player for its screen after
// the last lease is released.
void AudioPlaybackService::decrementReference(const EntryPtr &entry, AudioPlaybackOwner *owner) {
    entry->references = std::max(0, entry->references - 1);
    if (!owner) {
        entry->unownedReferences = std::max(0, entry->unownedReferences - 1);
        return;
    }
    const auto it = entry->ownerReferences.find(owner);
    // Reached when the owner was already disposed or never linked to the entry.
    if (it == entry->ownerReferences.end()) return;
    if (it->second <= 1) {
        entry->ownerReferences.erase(it);
    } else {
        --it->second;
    }
}

void AudioPlaybackService::release(const EntryPtr &entry, AudioPlaybackOwner *owner) {
    if (entry->disposed) return;
    decrementReference(entry, owner);
    // With owners left, no timer starts: the entry stays until its owners are disposed or its sole
    // owner acquires another path.
    if (entry->references >= 1 || !entry->owners.empty()) return;
    if (!entry->idleTimer) {
        entry->idleTimer = Clock::instance().createTimer(this);
        entry->idleTimer->setSingleShot(true);
        // Weak, so the timer's connection does not keep the entry alive. The count is tested again
        // when the timer fires.
        std::weak_ptr<AudioPlaybackEntry> weak = entry;
        connect(entry->idleTimer, &ClockTimer::timeout, this, [this, weak] {
            const EntryPtr idle = weak.lock();
            if (idle && idle->references == 0) disposeEntry(idle);
        });
    }
    entry->idleTimer->start(kIdleDelay);
}

// `entry` must refer to a pointer held outside entries_ and the owners' lists, because both are
// erased from here while it is still in use. Callers pass copies or a lease's own pointer.
void AudioPlaybackService::disposeEntry(const EntryPtr &entry) {
    if (entry->disposed) return;
    entry->disposed = true;
    if (entry->idleTimer) {
        entry->idleTimer->stop();
        // Deferred, because this can run inside the timer's own timeout signal.
        entry->idleTimer->deleteLater();
        entry->idleTimer = nullptr;
    }
    const auto it = std::find(entries_.begin(), entries_.end(), entry);
    if (it != entries_.end()) entries_.erase(it);
    for (AudioPlaybackOwner *owner : entry->owners) {
        auto &owned = owner->entries_;
        owned.erase(std::remove(owned.begin(), owned.end(), entry), owned.end());
    }
    entry->owners.clear();
    // Stopping runs detached; callers do not wait for it.
    fireAndForget(retirePlayer(entry->player), QStringLiteral("Error disposing retained audio player"));
}

void AudioPlaybackService::disposeIdleEntriesExcept(const QString &path, AudioPlaybackOwner *owner) {
    std::vector<EntryPtr> idle;
    for (const EntryPtr &entry : entries_) {
        // Example: a screen releases a.m4a and then acquires b.m4a. The first entry has 0
        // references and that screen as sole owner, so it goes now; a second owner would keep it.
        // An unowned acquisition clears only entries without owners.
        if (entry->path == path || entry->references != 0) continue;
        const bool unneeded = owner ? (entry->owners.size() == 1 && entry->owners.front() == owner) : entry->owners.empty();
        if (unneeded) idle.push_back(entry);
    }
    for (const EntryPtr &entry : idle) disposeEntry(entry);
}

void AudioPlaybackService::disposeOwner(AudioPlaybackOwner *owner) {
    // Moved out first, so the loop runs over a list that disposeEntry() cannot change.
    const std::vector<EntryPtr> entries = std::move(owner->entries_);
    owner->entries_.clear();
    for (const EntryPtr &entry : entries) {
        entry->owners.erase(std::remove(entry->owners.begin(), entry->owners.end(), owner), entry->owners.end());
        entry->ownerReferences.erase(owner);
        // `references` still includes this owner's unreleased leases, so the other uses are summed
        // apart. With 2 leases here and 1 unowned, references is 3 but others is 1, and the player
        // stays.
        int others = entry->unownedReferences;
        for (const auto &[key, count] : entry->ownerReferences) others += count;
        if (entry->owners.empty() && others == 0) disposeEntry(entry);
    }
}
