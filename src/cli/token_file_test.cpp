/*
 * Tests the token file on two levels: the text rules of tokenFromFileText with strings alone, and
 * readTokenFile with real files. The file tests use helpers to make a file private or open, and
 * look only for wording that both platform implementations share.
 */
#include "cli/token_file.h"

#include <gtest/gtest.h>

#include "support/private_file.h"
#include "support/temp_dir.h"

namespace orrelin::cli {
namespace {

// The cases cover both line ending styles, nothing but white space, white space inside the word,
// control characters, non-ASCII letters, and a text one byte over the limit.
TEST(TokenFromFileText, OneWordWithWhiteSpaceAround) {
  const struct {
    std::string text;
    const char* token;    // nullptr: refused
    const char* refusal;  // what the refusal says after the file's name
  } cases[] = {
      {"3f9a0c\n", "3f9a0c", ""},
      {"  3f9a0c \r\n\n", "3f9a0c", ""},
      {"3f9a0c", "3f9a0c", ""},
      {"", nullptr, " пуст"},
      {" \n\t", nullptr, " пуст"},
      {"3f9a 0c\n", nullptr, " должен содержать только токен"},
      {"3f9a\n0c\n", nullptr, " должен содержать только токен"},
      {"3f9a\x1b]52;c;x\x07", nullptr, " должен содержать только токен"},
      {"токен", nullptr, " должен содержать только токен"},
      {std::string(kMaxTokenFileSize + 1, 'a'), nullptr, " больше 4096 байт"},
  };
  for (const auto& c : cases) {
    // Printed in escaped form and cut to 20 bytes, so control characters do not reach the terminal
    // and the 4097-byte case does not fill the log.
    SCOPED_TRACE(::testing::PrintToString(c.text.substr(0, 20)));
    Result<std::string> token = tokenFromFileText(c.text, "/run/t");
    if (c.token != nullptr) {
      ASSERT_TRUE(token.ok()) << token.error().text();
      EXPECT_EQ(token.value(), c.token);
    } else {
      ASSERT_FALSE(token.ok()) << token.value();
      // The refusal must follow the name directly, which is why the table's fragments start with a
      // blank.
      EXPECT_TRUE(token.error().text().starts_with(std::string("файл токена /run/t") + c.refusal))
          << token.error().text();
    }
  }
}

TEST(ReadTokenFile, APrivateFileIsReadAndOneOpenToOthersRefused) {
  testing::TempDir dir;
  const std::filesystem::path file = dir.path() / "token";
  testing::writePrivateFile(file, "3f9a0c\n");
  Result<std::string> token = readTokenFile(file);
  ASSERT_TRUE(token.ok()) << token.error().text();
  EXPECT_EQ(token.value(), "3f9a0c");

  // The same file was accepted a moment ago, so its access rights are the only difference.
  testing::openToEveryone(file);
  token = readTokenFile(file);
  ASSERT_FALSE(token.ok()) << "a file that others may read";
  EXPECT_NE(token.error().text().find("доступен"), std::string::npos) << token.error().text();
}

TEST(ReadTokenFile, AFolderAndAMissingFileAreRefused) {
  testing::TempDir dir;
  // The kind of file is checked before owner and access, so the rights of the temporary folder do
  // not affect this message.
  Result<std::string> token = readTokenFile(dir.path());
  ASSERT_FALSE(token.ok());
  EXPECT_NE(token.error().text().find("не обычный файл"), std::string::npos)
      << token.error().text();

  token = readTokenFile(dir.path() / "missing");
  ASSERT_FALSE(token.ok());
  // The open call itself fails here, and the system's reason must survive as an error kind, not
  // only as text.
  EXPECT_TRUE(token.error().is(ErrorKind::kNotFound)) << token.error().text();
}

}  // namespace
}  // namespace orrelin::cli
