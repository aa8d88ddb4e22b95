#include "runtime/single_instance_hold.h"

namespace single_instance_hold {

namespace {
bool heldByThisProcess = false;
}  // namespace

void setHeld(bool held) { heldByThisProcess = held; }

bool held() { return heldByThisProcess; }

}  // namespace single_instance_hold
