// A stand-in for the libimobiledevice tools in end-to-end tests. Installed into the test's
// bin/ under each tool's name, it behaves as the test scripted it, so a test can change a
// tool's behaviour without restarting the service.
//
// ORRELIN_FAKE_DIR names the script folder. A run of tool T whose first argument is A
// (dashes removed) follows the script "T.A" if present, else "T". Without a script the
// tool behaves like a real one with nothing attached: "ERROR: Unable to connect to device"
// on standard error, exit status 255. Every run appends "<pid> start T <args...>" to
// calls.log (arguments separated by tabs) and, when it ends by itself, "<pid> end".
//
// Script lines (TEXT understands \n, \r, \t and \\):
//   out TEXT         TEXT and a line feed to standard output
//   put TEXT         TEXT to standard output, nothing added
//   err TEXT         TEXT and a line feed to standard error
//   cat FILE         the file's bytes to standard output (relative to the script folder)
//   repeat N TEXT    N lines of TEXT to standard output, as fast as possible
//   sleep MS         pause
//   wait-for FILE    pause until FILE exists in the script folder (at most 60 s)
//   touch FILE       create FILE in the script folder
//   write-cwd FILE   create FILE in the working directory
//   remove PATH      delete a file (an absolute path, or one in the script folder)
//   grandchild MS    start a child that keeps standard output open and sleeps MS
//   session-helper MS  the same, in a session of its own (out of reach of a group kill);
//                    its process id goes to the file "helper.pid"
//   exit CODE        end with that status (default 0)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string dir() {
  const char* d = std::getenv("ORRELIN_FAKE_DIR");
  return d ? d : ".";
}

void writeAll(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

void appendTo(const std::string& file, const std::string& line) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (fd < 0) return;
  writeAll(fd, line);
  ::close(fd);
}

std::string unescape(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 == s.size()) {
      out.push_back(s[i]);
      continue;
    }
    const char c = s[++i];
    out.push_back(c == 'n' ? '\n' : c == 'r' ? '\r' : c == 't' ? '\t' : c);
  }
  return out;
}

bool readFile(const std::string& path, std::string* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::stringstream ss;
  ss << in.rdbuf();
  *out = ss.str();
  return true;
}

bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string name = argv[0];
  name = name.substr(name.find_last_of('/') + 1);
  const std::string pid = std::to_string(::getpid());

  std::string call = pid + " start " + name;
  for (int i = 1; i < argc; ++i) call += std::string("\t") + argv[i];
  appendTo(dir() + "/calls.log", call + "\n");

  std::string script;
  std::string first = argc > 1 ? argv[1] : "";
  while (!first.empty() && first[0] == '-') first.erase(0, 1);
  if (!readFile(dir() + "/" + name + "." + first, &script) &&
      !readFile(dir() + "/" + name, &script)) {
    writeAll(2, "ERROR: Unable to connect to device\n");
    appendTo(dir() + "/calls.log", pid + " end\n");
    return 255;
  }

  int status = 0;
  std::istringstream lines(script);
  std::string line;
  while (std::getline(lines, line)) {
    const std::size_t blank = line.find(' ');
    const std::string verb = line.substr(0, blank);
    const std::string rest = blank == std::string::npos ? "" : line.substr(blank + 1);
    if (verb == "out") {
      writeAll(1, unescape(rest) + "\n");
    } else if (verb == "put") {
      writeAll(1, unescape(rest));
    } else if (verb == "err") {
      writeAll(2, unescape(rest) + "\n");
    } else if (verb == "cat") {
      std::string data;
      if (readFile(rest[0] == '/' ? rest : dir() + "/" + rest, &data)) writeAll(1, data);
    } else if (verb == "repeat") {
      const std::size_t blank2 = rest.find(' ');
      const long n = std::atol(rest.substr(0, blank2).c_str());
      const std::string text = unescape(rest.substr(blank2 + 1)) + "\n";
      std::string chunk;
      for (long i = 0; i < n; ++i) {
        chunk += text;
        if (chunk.size() >= 64 * 1024) {
          writeAll(1, chunk);
          chunk.clear();
        }
      }
      writeAll(1, chunk);
    } else if (verb == "sleep") {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::atol(rest.c_str())));
    } else if (verb == "wait-for") {
      for (int i = 0; i < 6000 && !exists(dir() + "/" + rest); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    } else if (verb == "write-cwd") {
      appendTo(rest, "written\n");
    } else if (verb == "touch") {
      appendTo(dir() + "/" + rest, "");
    } else if (verb == "remove") {
      ::unlink((rest[0] == '/' ? rest : dir() + "/" + rest).c_str());
    } else if (verb == "grandchild") {
      if (::fork() == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atol(rest.c_str())));
        ::_exit(0);
      }
    } else if (verb == "session-helper") {
      const pid_t helper = ::fork();
      if (helper == 0) {
        ::setsid();
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atol(rest.c_str())));
        ::_exit(0);
      }
      appendTo(dir() + "/helper.pid", std::to_string(helper) + "\n");
    } else if (verb == "exit") {
      status = std::atoi(rest.c_str());
      break;
    }
  }
  appendTo(dir() + "/calls.log", pid + " end\n");
  return status;
}
