// The restore's line reader and the job's log tail against a plain model: the input, cut into
// pieces at the places its first bytes choose, must come out as the same lines as when it is
// split in one go, and the tail must be the end of all of it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "jobs/log_tail.h"
#include "restore/line_reader.h"

namespace {

// Every line ends with one line feed; a carriage return before it goes; a last line without
// one counts. Within a line, carriage returns cut it into pieces: the first piece is a line
// when it is not empty, then the last non-empty one of the others; a line whose pieces are
// all empty is an empty line when it ended with a line feed.
std::string modelLines(std::string_view text) {
  std::string out;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const bool ended = end != std::string_view::npos;
    std::string_view line = text.substr(0, end);
    if (ended && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::size_t cr = line.find('\r');
    if (cr == std::string_view::npos) {
      out.append(line);
      out.push_back('\n');
    } else {
      const std::string_view first = line.substr(0, cr);
      std::string_view newest;
      for (std::string_view rest = line.substr(cr + 1);;) {
        const std::size_t next = rest.find('\r');
        if (!rest.substr(0, next).empty()) newest = rest.substr(0, next);
        if (next == std::string_view::npos) break;
        rest.remove_prefix(next + 1);
      }
      if (!first.empty()) out.append(first).push_back('\n');
      if (!newest.empty()) {
        out.append(newest).push_back('\n');
      } else if (first.empty() && ended) {
        out.push_back('\n');
      }
    }
    if (!ended) break;
    text.remove_prefix(end + 1);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orrelin;
  if (size < 2) return 0;
  const std::size_t cut = data[0] % 64 + 1;  // piece length
  const std::size_t longest = data[1] % 2 == 0 ? kLongestLine : 32;
  const std::string_view text(reinterpret_cast<const char*>(data) + 2, size - 2);

  LineReader reader(longest);
  std::string lines;
  LogTail tail;
  const auto take = [&](std::string_view piece) {
    lines.append(piece);
    tail.append(piece);
  };
  for (std::size_t at = 0; at < text.size(); at += cut) reader.feed(text.substr(at, cut), take);
  reader.finish(take);

  const std::string expected = modelLines(text);
  if (reader.error()) {
    // Stopped at an over-long line: what came before it is a prefix of the model's lines.
    if (!std::string_view(expected).starts_with(lines)) std::abort();
  } else if (lines != expected) {
    std::abort();
  }
  const std::string_view shown = tail.view();
  if (shown.size() > kJobLogLimit || !std::string_view(lines).ends_with(shown)) std::abort();
  if (lines.size() <= kJobLogLimit && shown != lines) std::abort();
  return 0;
}
