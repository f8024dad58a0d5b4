// Text that came from the service, a tool or the network, made safe to put on a terminal:
// every control character is written out as a visible escape, so that none of it can move
// the cursor, overwrite a line with a carriage return, ring the bell, set the window's title,
// write the clipboard (OSC 52), make a link (OSC 8) or start any other escape sequence, on
// standard output or error, terminal or pipe. Every such text that `orrelin` shows passes
// through visible() (the commands, the table, the views); its own texts need not.
#ifndef ORRELIN_CLI_VISIBLE_TEXT_H_
#define ORRELIN_CLI_VISIBLE_TEXT_H_

#include <string>
#include <string_view>

namespace orrelin::cli {

enum class TextForm {
  // A value on one line (a name, a path, a field, a table cell): the line feed is shown as
  // "\x0a" too.
  kLine,
  // Lines of text (an error or a job's message, which may quote a tool's output over several
  // lines): line feeds stay; a carriage return right before one goes with it.
  kLines,
  // A JSON document: the escapes are JSON's own ("\u001b", "\u009b", "\ufffd"), so the
  // document means the same and stays JSON; tab and line feed stay (white space between the
  // values; a writer never puts them raw into a string).
  kJson,
};

// `text` with the C0 controls (U+0000-U+001F) other than the tab (and the line feed, as
// `form` says), DEL and the C1 controls (U+0080-U+009F) written as escapes: "\x1b", "\x7f",
// "\u009b" (kJson: "\u001b", "\u007f", "\u009b"). Bytes that are not UTF-8 become U+FFFD (a
// terminal in another encoding could take a stray 0x9b for an escape). Everything else stays
// as it is.
std::string visible(std::string_view text, TextForm form = TextForm::kLine);

}  // namespace orrelin::cli

#endif  // ORRELIN_CLI_VISIBLE_TEXT_H_
