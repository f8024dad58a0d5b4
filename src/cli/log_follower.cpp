/*
 * Each look compares the new tail with the previous one, kept whole in seen_, to find the fresh
 * bytes, then cuts those into lines. An unfinished last line waits in partial_ until a later look
 * brings its line feed.
 */
#include "cli/log_follower.h"

#include <algorithm>

namespace orrelin::cli {

std::size_t overlapLength(std::string_view a, std::string_view b) {
  if (a.empty() || b.empty()) return 0;
  // An overlap cannot be longer than `b`, so only the last b.size() bytes of `a` matter. For
  // "ababa" and "abax" the scan covers "baba" and ends with 3 matched, "aba".
  if (a.size() > b.size()) a = a.substr(a.size() - b.size());
  // Knuth-Morris-Pratt: fail[i] is the longest proper border of b[0..i].
  std::vector<std::size_t> fail(b.size(), 0);
  for (std::size_t i = 1, k = 0; i < b.size(); ++i) {
    while (k > 0 && b[i] != b[k]) k = fail[k - 1];
    if (b[i] == b[k]) ++k;
    fail[i] = k;
  }
  std::size_t matched = 0;
  for (const char c : a) {
    while (matched > 0 && (matched == b.size() || c != b[matched])) matched = fail[matched - 1];
    if (c == b[matched]) ++matched;
  }
  return matched;
}

LogFollower::LogFollower(std::size_t tailLimit) : tailLimit_(tailLimit) {}

std::vector<std::string> LogFollower::update(std::string_view tail) {
  std::vector<std::string> lines;
  std::string_view fresh;
  const bool full = tail.size() >= tailLimit_;
  if (tail.starts_with(seen_)) {
    fresh = tail.substr(seen_.size());
  } else if (!full) {
    partial_.clear();  // another job's log
    fresh = tail;
  } else {
    // With a limit of 10, "aa\nbb\n" followed by "\nbb\ncc\ndd\n" overlaps in the 4 bytes
    // "\nbb\n", leaving "cc\ndd\n" as fresh.
    const std::size_t overlap = overlapLength(seen_, tail);
    fresh = tail.substr(overlap);
    if (overlap == 0) {
      lines.emplace_back(kMissedLines);
      // The rest of the unfinished line was among the missed bytes, so its start must not be
      // joined to a later line.
      partial_.clear();
      const std::size_t lineEnd = fresh.find('\n');
      fresh = lineEnd == std::string_view::npos ? std::string_view() : fresh.substr(lineEnd + 1);
    }
  }
  if (seen_.empty() && full && !fresh.empty() && fresh.data() == tail.data()) {
    // The first look at a full tail: it may begin inside a line.
    const std::size_t lineEnd = fresh.find('\n');
    fresh = lineEnd == std::string_view::npos ? std::string_view() : fresh.substr(lineEnd + 1);
  }
  for (std::size_t start = 0; start < fresh.size();) {
    const std::size_t end = fresh.find('\n', start);
    if (end == std::string_view::npos) {
      partial_.append(fresh.substr(start));
      break;
    }
    // "tw" kept from one look and "o\n" in the next give "two".
    lines.push_back(partial_ + std::string(fresh.substr(start, end - start)));
    partial_.clear();
    start = end + 1;
  }
  seen_.assign(tail);
  return lines;
}

}  // namespace orrelin::cli
