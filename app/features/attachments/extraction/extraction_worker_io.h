#pragma once

#include "document_extractor.h"

#include <map>
#include <string>

// The worker's side of the extraction protocol: length-prefixed JSON frames on `inFd`, replies
// on `outFd`. "ready" is its first frame. One engine thread runs the session; the reading thread
// answers "cancel" at once by setting the document's token, and refuses any other request that
// arrives while one is being handled with {"failure": 7}. Returns when the input ends.
int runExtractionWorker(const SessionFactory &factory, int inFd, int outFd);

// Killed with its parent, no core files, a bounded address space. False when the parent is
// already gone.
bool applyWorkerLimits();

// The main of RoziExtractionWorker: `--factory=NAME` picks one of `factories` ("document" is the
// system's). Sets the process limits (address space, no core files, killed with its parent).
int extractionWorkerMain(int argc, char **argv, const std::map<std::string, SessionFactory> &factories);
