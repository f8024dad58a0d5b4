// Where a JSON text that arrives in pieces may be cut before it is handed to the reader, so
// that the reader finds exactly what it finds in the whole text: the same events, and a
// syntax fault at the same offset with the same reason.
//
// The reader looks ahead where it can: it compares a literal's letters at once, reads up to
// 33 bytes of a number in one go, decodes a \u escape with the one that may follow it. Near
// the end of what it was handed it takes the byte-by-byte path instead, which accepts the same
// texts but can place a fault elsewhere. So a text is cut only inside a string, after a run of
// kCleanRun bytes that holds no quote and no backslash: every look-ahead before the cut then
// ends before it, and the string's own bytes are read the same way on both paths.
//
// A text without such runs (no long strings) offers no cut; its reader waits for its end.
//
// Thread-safety: a plain value; one text at a time.
#ifndef ORRELIN_BASE_JSON_CUT_FINDER_H_
#define ORRELIN_BASE_JSON_CUT_FINDER_H_

#include <cstddef>
#include <optional>
#include <string_view>

namespace orrelin::json {

class CutFinder {
 public:
  // Longer than the reader's longest look-ahead (33 bytes, a number), with room to spare.
  static constexpr std::size_t kCleanRun = 48;

  // Places in a piece where the text may be cut, as counts of the piece's bytes before them.
  struct Cuts {
    std::optional<std::size_t> first;
    std::optional<std::size_t> last;
  };

  // Reads the next piece of the text (the pieces so far, in order, are the text so far) and
  // returns the first and the last place in it where the text may be cut; not every such
  // place is found, but at least one in every run of kCleanRun + 32 clean bytes.
  Cuts scan(std::string_view piece);

 private:
  void step(char c);

  bool inString_ = false;
  bool escaped_ = false;   // in a string, right after a backslash
  std::size_t clean_ = 0;  // bytes of the current string before here: no quote, no backslash
};

}  // namespace orrelin::json

#endif  // ORRELIN_BASE_JSON_CUT_FINDER_H_
