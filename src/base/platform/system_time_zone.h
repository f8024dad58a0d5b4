// Local time as the system keeps it, whatever the environment inherited. On Windows the C
// runtime would read a TZ variable in its own way (an IANA name such as Europe/Moscow, which
// a POSIX shell or Wine passes on, reads as UTC), so the variable is dropped from the process
// and the runtime takes the system's time zone with its daylight-saving rules. On POSIX, TZ
// is how the system sets a process's time zone: nothing changes.
#ifndef ORRELIN_BASE_PLATFORM_SYSTEM_TIME_ZONE_H_
#define ORRELIN_BASE_PLATFORM_SYSTEM_TIME_ZONE_H_

namespace orrelin {

// Call once at start-up, before any thread starts and before the first local time is taken.
void followSystemTimeZone();

}  // namespace orrelin

#endif  // ORRELIN_BASE_PLATFORM_SYSTEM_TIME_ZONE_H_
