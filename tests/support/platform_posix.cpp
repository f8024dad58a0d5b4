/*
 * Constant answers, settled by the build target and not probed at run time.
 */
#include "support/platform.h"

namespace orrelin::testing {

bool underWine() { return false; }

bool hasPermissionBits() { return true; }

bool removalWaitsForOpenHandles() { return false; }

}  // namespace orrelin::testing
