// RoziExtractionWorker: reads attached documents for the App in a process of its own.
//
//   RoziExtractionWorker [--factory=document]   length-prefixed JSON frames on stdin, replies on
//                                               stdout, diagnostics on stderr
//   RoziExtractionWorker --ocr=<image path>     recognises one image, one JSON object on stdout
//
// Exit codes: 0 input ended, 64 bad arguments, 74 output closed, 75 read failed, 76 bad frame.
#include "ocr_recognizer.h"

#include "features/attachments/extraction/extraction_worker_io.h"

#include <QString>

#include <cstring>

int main(int argc, char **argv) {
    if (argc == 2 && std::strncmp(argv[1], "--ocr=", 6) == 0) {
        if (!applyWorkerLimits()) return 0;
        return ocrMain(QString::fromLocal8Bit(argv[1] + 6));
    }
    return extractionWorkerMain(argc, argv, {{"document", &documentSessionFactory}});
}
