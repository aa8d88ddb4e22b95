// RoziLocalAiHelper: the sandboxed local AI helper process.
#include "helper_main.h"

int main(int argc, char **argv) { return rozi::local_ai_helper::helper_main(argc, argv); }
