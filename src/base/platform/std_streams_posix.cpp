#include "base/platform/std_streams.h"

namespace orrelin {

// POSIX streams write bytes as given.
void useBinaryStandardStreams() {}

}  // namespace orrelin
