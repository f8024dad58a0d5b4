/*
 * Reports a failed thread start as a value: the std::system_error that std::jthread's constructor
 * throws becomes a kUnavailable Error carrying its what() text. One stateless launcher serves the
 * process.
 */
#include "base/env/threads.h"

#include <system_error>

namespace orrelin {
namespace {

class SystemThreads final : public ThreadLauncher {
 public:
  Result<std::jthread> startThread(std::function<void()> body) override {
    try {
      return std::jthread(std::move(body));
    } catch (const std::system_error& e) {
      return Error(ErrorKind::kUnavailable, std::string("cannot start a thread: ") + e.what());
    }
  }
};

}  // namespace

ThreadLauncher& realThreadLauncher() {
  static SystemThreads threads;
  return threads;
}

}  // namespace orrelin
