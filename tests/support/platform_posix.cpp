#include "support/platform.h"

namespace orrelin::testing {

bool underWine() { return false; }

bool hasPermissionBits() { return true; }

}  // namespace orrelin::testing
