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
//   grandchild MS    start a child that keeps standard output open and sleeps MS; its
//                    process id goes to the file "grandchild.pid"
//   session-helper MS  the same, in a session of its own (out of reach of a group kill);
//                    its process id goes to the file "helper.pid"
//   extract NAME     as idevicerestore extracts an image: the file NAME in the folder named
//                    after the IPSW (the last argument, its extension cut off when a letter
//                    follows the last ".") in the folder after "--cache-path"
//   exit CODE        end with that status (default 0)
//
// Arguments, paths and texts are UTF-8 on every platform (fake_tool_platform.h).
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fake_tool_platform.h"

namespace fake = orrelin::fake;

namespace {

std::string dir() {
  const char* d = std::getenv("ORRELIN_FAKE_DIR");
  return d ? d : ".";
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

std::string inScriptDir(const std::string& path) {
  return fake::isAbsolute(path) ? path : dir() + "/" + path;
}

// Writes `name` where idevicerestore extracts the images of the IPSW in `words`.
void extract(const std::vector<std::string>& words, const std::string& name) {
  std::string cache;
  for (std::size_t i = 1; i + 1 < words.size(); ++i) {
    if (words[i] == "--cache-path") cache = words[i + 1];
  }
  if (cache.empty() || words.size() < 2) return;
  std::string ipsw = words.back();
  ipsw.erase(0, ipsw.find_last_of(fake::pathSeparators()) + 1);
  const std::size_t dot = ipsw.rfind('.');
  if (dot != std::string::npos && dot + 1 < ipsw.size() &&
      std::isalpha(static_cast<unsigned char>(ipsw[dot + 1]))) {
    ipsw.erase(dot);
  }
  fake::makeDir(cache + "/" + ipsw);
  fake::appendToFile(cache + "/" + ipsw + "/" + name, "an extracted image\n");
}

}  // namespace

int main(int argc, char** argv) {
  fake::runAsGrandchildIfAsked(argc, argv);
  const std::vector<std::string> words = fake::commandLine(argc, argv);
  const std::string& name = words[0];
  const std::string pid = std::to_string(fake::processId());

  std::string call = pid + " start " + name;
  for (std::size_t i = 1; i < words.size(); ++i) call += "\t" + words[i];
  fake::appendToFile(dir() + "/calls.log", call + "\n");

  std::string script;
  std::string first = words.size() > 1 ? words[1] : "";
  while (!first.empty() && first[0] == '-') first.erase(0, 1);
  if (!readFile(dir() + "/" + name + "." + first, &script) &&
      !readFile(dir() + "/" + name, &script)) {
    fake::writeStream(2, "ERROR: Unable to connect to device\n");
    fake::appendToFile(dir() + "/calls.log", pid + " end\n");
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
      fake::writeStream(1, unescape(rest) + "\n");
    } else if (verb == "put") {
      fake::writeStream(1, unescape(rest));
    } else if (verb == "err") {
      fake::writeStream(2, unescape(rest) + "\n");
    } else if (verb == "cat") {
      std::string data;
      if (readFile(inScriptDir(rest), &data)) fake::writeStream(1, data);
    } else if (verb == "repeat") {
      const std::size_t blank2 = rest.find(' ');
      const long n = std::atol(rest.substr(0, blank2).c_str());
      const std::string text = unescape(rest.substr(blank2 + 1)) + "\n";
      std::string chunk;
      for (long i = 0; i < n; ++i) {
        chunk += text;
        if (chunk.size() >= 64 * 1024) {
          fake::writeStream(1, chunk);
          chunk.clear();
        }
      }
      fake::writeStream(1, chunk);
    } else if (verb == "sleep") {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::atol(rest.c_str())));
    } else if (verb == "wait-for") {
      for (int i = 0; i < 6000 && !fake::fileExists(dir() + "/" + rest); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    } else if (verb == "write-cwd") {
      fake::appendToFile(rest, "written\n");
    } else if (verb == "touch") {
      fake::appendToFile(dir() + "/" + rest, "");
    } else if (verb == "remove") {
      fake::removeFile(inScriptDir(rest));
    } else if (verb == "grandchild") {
      const long child = fake::startGrandchild(std::atol(rest.c_str()), false);
      fake::appendToFile(dir() + "/grandchild.pid", std::to_string(child) + "\n");
    } else if (verb == "session-helper") {
      const long helper = fake::startGrandchild(std::atol(rest.c_str()), true);
      fake::appendToFile(dir() + "/helper.pid", std::to_string(helper) + "\n");
    } else if (verb == "extract") {
      extract(words, rest);
    } else if (verb == "exit") {
      status = std::atoi(rest.c_str());
      break;
    }
  }
  fake::appendToFile(dir() + "/calls.log", pid + " end\n");
  return status;
}
