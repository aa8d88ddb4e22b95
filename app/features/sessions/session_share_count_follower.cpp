/*
 * Shares one listener per identifier among any number of holders and publishes its latest count.
 * The first follow starts the listener, whose callback stores a new count, bumps the revision and
 * emits changed. The last unfollow deletes the listener's token and forgets the count.
 */
#include "features/sessions/session_share_count_follower.h"

#include "features/sessions/transcript_screen.h"

#include <algorithm>
#include <limits>

SessionShareCountFollower::SessionShareCountFollower(std::shared_ptr<SessionShareCounts> counts, QObject *parent)
    : QObject(parent), counts_(std::move(counts)) { }

SessionShareCountFollower::~SessionShareCountFollower() {
    for (const Watch &watch : std::as_const(watches_)) delete watch.token.data();
}

void SessionShareCountFollower::follow(const QString &identifier) {
    if (identifier.isEmpty() || !counts_) return;
    Watch &watch = watches_[identifier];
    if (++watch.holders == 1) start(identifier);
}

void SessionShareCountFollower::unfollow(const QString &identifier) {
    auto watch = watches_.find(identifier);
    if (watch == watches_.end() || --watch->holders > 0) return;
    delete watch->token.data();
    watches_.erase(watch);
}

int SessionShareCountFollower::countOf(const QString &identifier) const {
    const auto watch = watches_.constFind(identifier);
    return watch == watches_.cend() ? -1 : watch->count;
}

void SessionShareCountFollower::start(const QString &identifier) {
    QPointer<SessionShareCountFollower> self(this);
    QObject *token = counts_->follow(identifier, this, [self, identifier](qint64 count) {
        if (!self) return;
        auto watch = self->watches_.find(identifier);
        // Clamping at 0 keeps -1 free to mean no answer yet: a count of -5 is stored as 0.
        const int shown = int(std::clamp<qint64>(count, 0, std::numeric_limits<int>::max()));
        if (watch == self->watches_.end() || watch->count == shown) return;
        watch->count = shown;
        ++self->revision_;
        emit self->changed();
    });
    // Looked up again, since a callback that runs during follow could lead a changed handler to
    // unfollow; the token then has no entry and is deleted.
    auto watch = watches_.find(identifier);
    if (watch != watches_.end()) watch->token = token;
    else delete token;
}

void SessionShareCountFollower::restart() {
    for (auto watch = watches_.begin(); watch != watches_.end(); ++watch) {
        delete watch->token.data();
        watch->count = -1;
    }
    // keys() is a copy, so entries may come or go while the listeners start.
    for (const QString &identifier : watches_.keys()) start(identifier);
    ++revision_;
    emit changed();
}
