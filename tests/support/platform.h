// What the platform under test can and cannot do, for the few checks that do not apply
// everywhere; such a test says why when it skips. Per platform (platform_posix.cpp,
// platform_win.cpp).
#ifndef ORRELIN_TESTS_SUPPORT_PLATFORM_H_
#define ORRELIN_TESTS_SUPPORT_PLATFORM_H_

namespace orrelin::testing {

// True in a Windows program that Wine runs (its ntdll exports wine_get_version).
bool underWine();

// True where files and folders carry POSIX permission bits (not on Windows, whose access
// lists a folder inherits from its parent).
bool hasPermissionBits();

// True where a file removed while a handle on it is open keeps its name until the last such
// handle closes (Windows); false where the name goes at once (POSIX).
bool removalWaitsForOpenHandles();

}  // namespace orrelin::testing

#endif  // ORRELIN_TESTS_SUPPORT_PLATFORM_H_
