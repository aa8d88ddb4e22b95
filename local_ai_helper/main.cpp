// RoziLocalAiHelper: the sandboxed local AI helper process.
//
//   RoziLocalAiHelper --helper-epoch=<n, not 0> --control-fd=<inherited stream socket> [--parent-pid=<n>]
//
// The launcher keeps the other end of the control socket (a SOCK_STREAM socketpair), writes
// length-prefixed JSON frames to it and passes each model file as an open read-only descriptor
// (SCM_RIGHTS) with or before its "load" / "embedding_load" frame. The helper opens nothing by path.
// Exit codes: 0 after "shutdown", 64 bad arguments, 70 start-up failure, 71 no process group,
// 74 peer closed, 75 receive failed, 76 protocol violation, 77 other dispatch failure.
#include "helper_main.h"

int main(int argc, char **argv) { return rozi::local_ai_helper::helper_main(argc, argv); }
