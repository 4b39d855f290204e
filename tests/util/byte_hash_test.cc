#include "util/byte_hash.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace velmora {
namespace {

// Texts that differ in one place only: by length with zero bytes, in each
// byte of a whole word and of the tail, or by bytes swapped across words.
// The 32-bit DLL keeps only the low half, so that half must differ too.
TEST(ByteHashTest, TextsThatDifferAnywhereHashApart) {
  using namespace std::string_literals;
  static const struct {
    std::string a, b;
  } cases[] = {
      {""s, "\0"s},
      {"abc"s, "abc\0"s},
      {"abcdefgh"s, "abcdefgh\0"s},
      {"abc"s, "ABC"s},
      {"80012345"s, "80012346"s},
      {"80012345"s, "90012345"s},
      {"8001234567890"s, "8001234567891"s},
      {"12345678abcdefgh"s, "abcdefgh12345678"s},
      {"\xD5\xCB\xBB\xA7"s, "\xD5\xCB\xBB\xA8"s},
      {std::string(31, '3'), std::string(32, '3')},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(::testing::Message() << "[" << k.a << "] against [" << k.b << "]");
    const uint64_t a = HashBytes(k.a), b = HashBytes(k.b);
    EXPECT_NE(a, b);
    EXPECT_NE(static_cast<uint32_t>(a), static_cast<uint32_t>(b));
  }
}

// A text of each length up to three words, changed in one byte anywhere:
// the short texts and the tails are read in overlapping parts, which must
// still take in every byte.
TEST(ByteHashTest, EveryByteOfEveryLengthCounts) {
  for (size_t n = 1; n <= 24; ++n) {
    std::string text(n, '0');
    for (size_t i = 0; i < n; ++i) text[i] = static_cast<char>('a' + i);
    for (size_t i = 0; i < n; ++i) {
      std::string changed = text;
      changed[i] = '\x01';
      EXPECT_NE(static_cast<uint32_t>(HashBytes(text)), static_cast<uint32_t>(HashBytes(changed)))
          << "length " << n << ", byte " << i;
    }
  }
}

TEST(ByteHashTest, EqualBytesHashAlikeWhereverTheyLie) {
  const std::string text = "xx80012345678901234yy";
  const std::string copy = "80012345678901234";
  EXPECT_EQ(HashBytes(std::string_view(text).substr(2, copy.size())), HashBytes(copy));
  EXPECT_EQ(ByteHash()(copy), static_cast<size_t>(HashBytes(copy)));
}

// Account numbers of one back office differ in a few digits: over a table's
// prime bucket count their low 32 bits spread about evenly.
TEST(ByteHashTest, AccountNumbersSpreadOverTheBuckets) {
  constexpr uint32_t kBuckets = 5087;
  static const char* const kForms[] = {"%06d", "8%09d", "ACCT-%011d"};
  for (const char* form : kForms) {
    SCOPED_TRACE(form);
    std::vector<int> buckets(kBuckets);
    for (int i = 0; i < 5000; ++i) {
      char account[24];
      std::snprintf(account, sizeof account, form, 100000 + i * 7);
      ++buckets[static_cast<uint32_t>(HashBytes(account)) % kBuckets];
    }
    // Even hashing puts at most 7 or so in one bucket here.
    EXPECT_LE(*std::max_element(buckets.begin(), buckets.end()), 9);
  }
}

}  // namespace
}  // namespace velmora
