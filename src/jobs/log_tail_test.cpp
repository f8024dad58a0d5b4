#include "jobs/log_tail.h"

#include <gtest/gtest.h>

#include <string>

namespace orrelin {
namespace {

TEST(LogTailTest, KeepsExactlyTheLastBytesAfterManyAppends) {
  // Appends of many sizes, against a plain string cut after every append.
  LogTail tail;
  std::string reference;
  for (int i = 0; i < 20000; ++i) {
    const std::string line = "progress: " + std::to_string(i % 8) + " " +
                             std::string(static_cast<std::size_t>(i % 97), 'x') + "\n";
    tail.append(line);
    reference += line;
    if (reference.size() > kJobLogLimit) reference.erase(0, reference.size() - kJobLogLimit);
    if (i % 1000 == 0) {
      ASSERT_EQ(tail.view(), reference) << i;
    }
  }
  EXPECT_EQ(tail.view(), reference);
  EXPECT_EQ(tail.view().size(), kJobLogLimit);
}

TEST(LogTailTest, EdgeSizes) {
  LogTail tail;
  EXPECT_EQ(tail.view(), "");
  tail.append(std::string(kJobLogLimit, 'a'));
  EXPECT_EQ(tail.view(), std::string(kJobLogLimit, 'a'));
  tail.append("b");
  EXPECT_EQ(tail.view(), std::string(kJobLogLimit - 1, 'a') + "b");
  tail.append(std::string(kJobLogLimit * 3, 'c') + "d");  // larger than the limit at once
  EXPECT_EQ(tail.view(), std::string(kJobLogLimit - 1, 'c') + "d");
  tail.append("");
  EXPECT_EQ(tail.view().size(), kJobLogLimit);
}

TEST(LogTailTest, CutInsideAMultiByteCharacterCountsBytes) {
  LogTail tail;
  // "Ж" is two bytes: an odd number of filler bytes puts the cut inside the last-but-one.
  std::string text;
  for (std::size_t i = 0; i < kJobLogLimit; ++i) text += "Ж";
  tail.append(text + "!");
  EXPECT_EQ(tail.view().size(), kJobLogLimit);
  EXPECT_EQ(tail.view().front(), text[text.size() - kJobLogLimit + 1]);
  EXPECT_EQ(static_cast<unsigned char>(tail.view().front()), 0x96);  // a continuation byte
  EXPECT_EQ(tail.view().back(), '!');
}

TEST(LogTailTest, CopiesCarryOnlyTheVisibleBytes) {
  LogTail tail;
  for (int i = 0; i < 3; ++i) tail.append(std::string(30000, static_cast<char>('a' + i)));
  const LogTail copy = tail;
  EXPECT_EQ(copy, tail);
  EXPECT_EQ(copy.view(), tail.view());
  LogTail assigned;
  assigned = tail;
  EXPECT_EQ(assigned.view(), tail.view());
}

}  // namespace
}  // namespace orrelin
