#pragma once

// The shared playback's players, scripted with the old member names: an unset answer makes no
// player and finds no file. The script converts to the service's players.
#include "features/recordings/audio_playback_service.h"

#include <functional>
#include <memory>

namespace rozi::test {

struct AudioPlayersTwin final : AudioPlayers {
    struct Script {
        std::function<AudioPlayer *()> makePlayer;
        std::function<bool(const QString &path)> fileExists;
        operator std::shared_ptr<AudioPlayers>() const { return std::make_shared<AudioPlayersTwin>(*this); }
    };
    explicit AudioPlayersTwin(Script script) : s(std::move(script)) { }

    AudioPlayer *makePlayer() override { return s.makePlayer ? s.makePlayer() : nullptr; }
    bool fileExists(const QString &path) override { return s.fileExists && s.fileExists(path); }

    Script s;
};

}  // namespace rozi::test
