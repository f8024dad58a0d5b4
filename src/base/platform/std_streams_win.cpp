/*
 * Puts the C runtime's descriptors under stdout and stderr into binary mode.
 */
#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include "base/platform/std_streams.h"

namespace orrelin {

void useBinaryStandardStreams() {
  ::_setmode(::_fileno(stdout), _O_BINARY);
  ::_setmode(::_fileno(stderr), _O_BINARY);
}

}  // namespace orrelin
