// Turns the successive `log` texts of a running job, as GET /api/job shows them, into the
// lines that are new since the last look.
//
// The job's log is the tail of everything the tool wrote (at most kJobLogLimit bytes, cut by
// bytes, each line ended by a line feed). Until the tail is full, a later text continues the
// earlier one. Once it is full, the new bytes are what follows the longest end of the earlier
// text that begins the later one; so when the tool repeated itself exactly across the cut,
// the repeated lines are taken for ones seen already. When no part of the earlier text is
// left in the later one, lines were missed: the next result starts with kMissedLines, and a
// line that the cut began inside is dropped. A text that neither continues the earlier one
// nor is full belongs to another job and is taken whole.
//
// Not thread-safe; one follower follows one job.
#ifndef ORRELIN_CLI_LOG_FOLLOWER_H_
#define ORRELIN_CLI_LOG_FOLLOWER_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace orrelin::cli {

// The line that stands for output that went by between two looks.
inline constexpr std::string_view kMissedLines = "…";

class LogFollower {
 public:
  explicit LogFollower(std::size_t tailLimit);

  // The complete lines (without their line feed) that `tail` adds to what was seen.
  std::vector<std::string> update(std::string_view tail);

 private:
  const std::size_t tailLimit_;
  std::string seen_;
  std::string partial_;  // a last line without its line feed yet
};

// The length of the longest end of `a` that is also a start of `b`; linear in their sizes.
std::size_t overlapLength(std::string_view a, std::string_view b);

}  // namespace orrelin::cli

#endif  // ORRELIN_CLI_LOG_FOLLOWER_H_
