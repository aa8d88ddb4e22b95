#pragma once

// The on-device voice's sound output through Qt Multimedia. It lies in the media layer, the library
// beside the program that the App loads for its first sound (speech_chunk_player.h), with nothing
// of it in the App's own library.
#include "features/read_aloud/speech_chunk_player.h"

#include <memory>

std::unique_ptr<SpeechChunkPlayer> createQtAudioChunkPlayer();
