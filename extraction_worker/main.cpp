// RoziExtractionWorker: reads attached documents for the App in a process of its own.
//
//   RoziExtractionWorker [--factory=document]
//
// Length-prefixed JSON frames on stdin, replies on stdout, diagnostics on stderr.
// Exit codes: 0 input ended, 64 bad arguments, 74 output closed, 75 read failed, 76 bad frame.
#include "services/attachment_extraction/extraction_worker_io.h"

int main(int argc, char **argv) {
    return extractionWorkerMain(argc, argv, {{"document", &documentSessionFactory}});
}
