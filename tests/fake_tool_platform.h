// What the fake device tool needs from the system, per platform (fake_tool_posix.cpp,
// fake_tool_win.cpp). Texts and paths are UTF-8.
#ifndef ORRELIN_TESTS_FAKE_TOOL_PLATFORM_H_
#define ORRELIN_TESTS_FAKE_TOOL_PLATFORM_H_

#include <string>
#include <vector>

namespace orrelin::fake {

// The program's name (without folder and executable suffix) and its arguments.
std::vector<std::string> commandLine(int argc, char** argv);
long processId();
// Writes all of `data` to standard output (1) or standard error (2), bytes as given.
void writeStream(int stream, const std::string& data);
void appendToFile(const std::string& path, const std::string& data);
bool fileExists(const std::string& path);
void removeFile(const std::string& path);
bool isAbsolute(const std::string& path);
// Creates the folder `path` (its parent must exist); nothing when it exists.
void makeDir(const std::string& path);
// The separators of a path: "/" on POSIX, "\\/" on Windows.
const char* pathSeparators();
// Starts a child that holds standard output open and sleeps `ms`; with `ownSession` out of
// reach of a kill of the tool's process group (POSIX) . Returns the child's process id.
long startGrandchild(long ms, bool ownSession);
// Called first in main: when this run is such a child, sleeps and ends the process.
void runAsGrandchildIfAsked(int argc, char** argv);

}  // namespace orrelin::fake

#endif  // ORRELIN_TESTS_FAKE_TOOL_PLATFORM_H_
