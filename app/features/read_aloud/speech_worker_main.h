#pragma once

// The main of the speech worker's child process: the App writes the start message as its first
// frame on standard input, then the worker's messages; the worker's own messages go out as frames
// on standard output. `--engine=NAME` picks one of `engines` ("library" is this build's). The
// bundle directory named by the start message's "bundle" holds "native_models/…"; the process
// reads the files the manifests list (multilingual ones only when a "speak" names them in its
// "assets" list). The process ends after "dispose", or when its input ends.
#include "features/read_aloud/answer_speech_worker.h"

#include <map>
#include <string>

int speechWorkerMain(int argc, char **argv, const std::map<std::string, AnswerSpeechWorker::EngineFactory> &engines,
                     const QString &multilingualSourceSha256 = {});
