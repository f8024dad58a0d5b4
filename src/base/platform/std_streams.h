// How the service's standard output and error carry its lines. Implemented per platform
// (std_streams_posix.cpp, std_streams_win.cpp).
#ifndef ORRELIN_BASE_PLATFORM_STD_STREAMS_H_
#define ORRELIN_BASE_PLATFORM_STD_STREAMS_H_

namespace orrelin {

// Makes standard output and standard error write bytes as given: a line ends with one line
// feed on every platform (the Windows C runtime would otherwise write CR LF). Call before
// anything is written.
void useBinaryStandardStreams();

}  // namespace orrelin

#endif  // ORRELIN_BASE_PLATFORM_STD_STREAMS_H_
