// RoziSpeechWorker: the on-device voice's worker process, with this build's speech engine.
#include "features/read_aloud/speech_worker_main.h"

int main(int argc, char **argv) {
    return speechWorkerMain(argc, argv, {{"library", &AnswerSpeechWorker::libraryEngine}});
}
