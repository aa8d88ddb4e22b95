#pragma once

// One player per recording, shared by every place of a screen that plays it. Opening a file is
// slow, so the player of a path is handed out as a lease to each holder; after the last holder lets
// go it is either kept for the screens that opened it (their owner) or thrown away 32 ms later.

#include "runtime/clock.h"
#include "runtime/shared_task.h"
#include "features/recordings/audio_player_port.h"
#include "features/recordings/playback_ports.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <vector>

#include <qcoro/qcorotask.h>

class AudioPlaybackService;
class AudioPlaybackOwner;

// The shared player of one path (internal to the service; leases and owners point at it).
struct AudioPlaybackEntry {
    QString path;
    QPointer<AudioPlayer> player;
    SharedTask<void> ready;
    int references = 0;
    int unownedReferences = 0;
    std::vector<AudioPlaybackOwner *> owners;
    std::map<AudioPlaybackOwner *, int> ownerReferences;
    ClockTimer *idleTimer = nullptr;
    bool disposed = false;
};

// The leases of one screen: disposing it frees the players only this screen kept.
class AudioPlaybackOwner {
public:
    ~AudioPlaybackOwner();
    AudioPlaybackOwner(const AudioPlaybackOwner &) = delete;
    AudioPlaybackOwner &operator=(const AudioPlaybackOwner &) = delete;

    // Once; later calls do nothing.
    void dispose();
    bool isDisposed() const { return disposed_; }
    // Leases under this owner can be taken from `service` only.
    bool belongsTo(const AudioPlaybackService &service) const { return service_ == &service; }

private:
    friend class AudioPlaybackService;
    explicit AudioPlaybackOwner(AudioPlaybackService *service) : service_(service) {}

    QPointer<AudioPlaybackService> service_;
    std::vector<std::shared_ptr<AudioPlaybackEntry>> entries_;
    bool disposed_ = false;
};

// One holder's use of a shared player. Releasing (or destroying) gives it back; dispose() throws
// the player away for every holder. Only the first of release and dispose acts.
class AudioPlaybackLease : public SharedPlayerLease {
public:
    ~AudioPlaybackLease() override;
    AudioPlaybackLease(const AudioPlaybackLease &) = delete;
    AudioPlaybackLease &operator=(const AudioPlaybackLease &) = delete;

    AudioPlayer *player() const override { return entry_->player.data(); }
    // True when this acquisition made the player (the holder applies its own settings), false when
    // an already loaded player was handed out (the holder adopts its settings).
    bool isNewPlayer() const { return isNewPlayer_; }
    const QString &path() const { return entry_->path; }

    void release() override;
    void dispose();

private:
    friend class AudioPlaybackService;
    AudioPlaybackLease(AudioPlaybackService *service, std::shared_ptr<AudioPlaybackEntry> entry,
                       std::shared_ptr<AudioPlaybackOwner> owner, bool isNewPlayer)
        : service_(service), entry_(std::move(entry)), owner_(std::move(owner)), isNewPlayer_(isNewPlayer) {}

    QPointer<AudioPlaybackService> service_;
    std::shared_ptr<AudioPlaybackEntry> entry_;
    std::shared_ptr<AudioPlaybackOwner> owner_;
    bool isNewPlayer_ = false;
    bool finished_ = false;
};

// Where the shared playback gets its players and checks its files.
class AudioPlayers {
public:
    virtual ~AudioPlayers() = default;
    // A new player (the service owns it until it disposes it).
    virtual AudioPlayer *makePlayer() = 0;
    virtual bool fileExists(const QString &path) = 0;
};

// Qt Multimedia players (from the media layer, see audio_player_port.h) over the file system.
std::shared_ptr<AudioPlayers> qtAudioPlayers();

class AudioPlaybackService : public SharedAudioPlayback {
    Q_OBJECT
public:
    static constexpr Clock::Duration kIdleDelay{32};

    // A null `players` throws std::invalid_argument.
    explicit AudioPlaybackService(std::shared_ptr<AudioPlayers> players = qtAudioPlayers(), QObject *parent = nullptr);
    ~AudioPlaybackService() override;

    // The App's one service (for tests: the one set, until it is set back to none).
    static AudioPlaybackService &instance();
    static void setInstanceForTesting(AudioPlaybackService *service);

    std::shared_ptr<AudioPlaybackOwner> createOwner() override;

    // A lease on the player of `path` with the file loaded. Throws std::invalid_argument for an owner
    // of another service, std::logic_error for a disposed owner, and the loading error (a missing
    // file: AudioPlayerError "Audio file not found at path: {path}") when the file cannot be loaded.
    QCoro::Task<std::shared_ptr<AudioPlaybackLease>> acquire(QString audioFilePath,
                                                             std::shared_ptr<AudioPlaybackOwner> owner = {});
    // acquire(), as a screen of another feature takes it.
    QCoro::Task<std::shared_ptr<SharedPlayerLease>> leasePlayer(QString path, std::shared_ptr<AudioPlaybackOwner> owner) override;

    // Paths with a live player, in table order.
    QStringList loadedPaths() const;

private:
    friend class AudioPlaybackLease;
    friend class AudioPlaybackOwner;
    using EntryPtr = std::shared_ptr<AudioPlaybackEntry>;

    EntryPtr entryFor(const QString &path) const;
    static QCoro::Task<void> initialize(QPointer<AudioPlaybackService> self, EntryPtr entry);
    void release(const EntryPtr &entry, AudioPlaybackOwner *owner);
    void decrementReference(const EntryPtr &entry, AudioPlaybackOwner *owner);
    void disposeEntry(const EntryPtr &entry);
    void disposeIdleEntriesExcept(const QString &path, AudioPlaybackOwner *owner);
    void disposeOwner(AudioPlaybackOwner *owner);
    bool fileExistsWithRetry(const QString &path) const;

    std::shared_ptr<AudioPlayers> players_;  // never null
    std::vector<EntryPtr> entries_;
};

// A screen's playback owner handed to its QML elements (the compact player), which lease the
// shared players under it.
class AudioPlaybackOwnerHandle : public QObject {
    Q_OBJECT
public:
    explicit AudioPlaybackOwnerHandle(std::shared_ptr<AudioPlaybackOwner> owner, QObject *parent = nullptr)
        : QObject(parent), owner_(std::move(owner)) {}
    const std::shared_ptr<AudioPlaybackOwner> &owner() const { return owner_; }

private:
    std::shared_ptr<AudioPlaybackOwner> owner_;
};
