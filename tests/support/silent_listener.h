// A service that has stopped answering, for tests of what a client does then: a listener on
// 127.0.0.1 that accepts every connection, reads whatever comes and never answers (or sends
// only the start of an answer, then nothing). Connections stay open until it goes.
//
// Thread-safety: all methods may be called from any thread while it serves on its own.
#ifndef ORRELIN_TESTS_SUPPORT_SILENT_LISTENER_H_
#define ORRELIN_TESTS_SUPPORT_SILENT_LISTENER_H_

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace orrelin::testing {

class SilentListener {
 public:
  // `start`: what each connection is sent as soon as it is accepted ("" for nothing).
  explicit SilentListener(std::string start = "");
  ~SilentListener();
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;

  std::uint16_t port() const;
  // "http://127.0.0.1:<port>"
  std::string url() const;
  // Waits until `n` connections have been accepted (false after `bound`, a safety net only).
  bool waitForConnections(int n, std::chrono::milliseconds bound = std::chrono::seconds(30));

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orrelin::testing

#endif  // ORRELIN_TESTS_SUPPORT_SILENT_LISTENER_H_
