/*
 * Turns the raw text of a token file into the token, or into an error that names the file. The
 * size limit applies before trimming, so blanks count towards it.
 */
#include "cli/token_file.h"

#include <algorithm>

#include "base/text.h"

namespace orrelin::cli {

Result<std::string> tokenFromFileText(std::string_view text, std::string_view shownPath) {
  const std::string prefix = "файл токена " + std::string(shownPath);
  if (text.size() > kMaxTokenFileSize) {
    return Error(prefix + " больше " + std::to_string(kMaxTokenFileSize) + " байт: это не токен");
  }
  const std::string_view token = trimSpace(text);
  if (token.empty()) return Error(prefix + " пуст");
  const bool oneWord = std::all_of(token.begin(), token.end(), [](char c) {
    // The blank and control characters lie at or below 0x20, DEL is 0x7F, and the bytes of
    // non-ASCII UTF-8 lie above it, so each of them fails here.
    return static_cast<unsigned char>(c) > 0x20 && static_cast<unsigned char>(c) < 0x7F;
  });
  if (!oneWord) {
    return Error(prefix + " должен содержать только токен: одно слово из видимых символов ASCII");
  }
  return std::string(token);
}

}  // namespace orrelin::cli
