/*
 * Copies getenv's result into a string, with null turned into empty text.
 */
#include <cstdlib>

#include "base/platform/environment.h"

namespace orrelin {

std::string environmentVariable(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? "" : value;
}

}  // namespace orrelin
