/*
 * Only the Wine check probes the running system; the other answers are constants.
 */
#include <windows.h>

#include "support/platform.h"

namespace orrelin::testing {

bool underWine() {
  // This lookup adds no reference to the module, so nothing is released.
  const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

bool hasPermissionBits() { return false; }

bool removalWaitsForOpenHandles() { return true; }

}  // namespace orrelin::testing
