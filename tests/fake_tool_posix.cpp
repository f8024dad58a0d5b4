/*
 * Gives the fake tool its system calls on POSIX. Files and standard streams share one unbuffered
 * write loop, so no text is left in a buffer when the process ends. A file that cannot be opened,
 * or a write that fails, is passed over silently and the script goes on.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "fake_tool_platform.h"

namespace orrelin::fake {
namespace {

void writeAll(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

std::vector<std::string> commandLine(int argc, char** argv) {
  std::vector<std::string> words(argv, argv + argc);
  words[0] = words[0].substr(words[0].find_last_of('/') + 1);
  return words;
}

long processId() { return static_cast<long>(::getpid()); }

void writeStream(int stream, const std::string& data) { writeAll(stream, data); }

void appendToFile(const std::string& path, const std::string& data) {
  // O_APPEND puts each write at the file's current end, so tools running side by side keep each
  // other's lines.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (fd < 0) return;
  writeAll(fd, data);
  ::close(fd);
}

bool fileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

void removeFile(const std::string& path) { ::unlink(path.c_str()); }

void makeDir(const std::string& path) { ::mkdir(path.c_str(), 0755); }

const char* pathSeparators() { return "/"; }

bool isAbsolute(const std::string& path) { return !path.empty() && path[0] == '/'; }

long startGrandchild(long ms, bool ownSession) {
  const pid_t child = ::fork();
  if (child == 0) {
    // The new session takes the child out of the tool's process group, so a kill of that group
    // misses it.
    if (ownSession) ::setsid();
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    ::_exit(0);
  }
  return static_cast<long>(child);
}

// A forked child never runs main again.
void runAsGrandchildIfAsked(int, char**) {}

}  // namespace orrelin::fake
