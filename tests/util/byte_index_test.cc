#include "util/byte_index.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace velmora {
namespace {

struct Value {
  int n;
};

// A key is found only by its own bytes: not by a prefix, an extension with a
// zero byte, another case or a neighbouring number, in an empty index or in
// one that has grown.
TEST(ByteIndexTest, FindsOnlyTheKeyOfTheSameBytes) {
  using namespace std::string_literals;
  static const struct {
    std::string held, asked;
  } cases[] = {
      {"80012345"s, "8001234"s},
      {"8001234"s, "80012345"s},
      {"abc"s, "abc\0"s},
      {"abc\0"s, "abc"s},
      {"abc"s, "ABC"s},
      {""s, "\0"s},
      {"80012345"s, "80012346"s},
      {std::string(31, '3'), std::string(32, '3')},
      {"\xD5\xCB\xBB\xA7"s, "\xD5\xCB\xBB\xA8"s},
  };
  for (const int extra : {0, 100}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(::testing::Message() << "[" << c.held << "] asked as [" << c.asked << "], "
                                        << extra << " other keys");
      ByteIndex<Value> index;
      Value held{1};
      EXPECT_EQ(index.Find(c.asked), nullptr);
      std::vector<std::string> others;
      others.reserve(extra);
      std::vector<Value> other_values(extra);
      for (int i = 0; i < extra; ++i) {
        others.push_back("other-" + std::to_string(i));
        index.Add(others.back(), &other_values[i]);
      }
      index.Add(c.held, &held);
      EXPECT_EQ(index.Find(c.held), &held);
      EXPECT_EQ(index.Find(c.asked), nullptr);
      for (int i = 0; i < extra; ++i) EXPECT_EQ(index.Find(others[i]), &other_values[i]);
    }
  }
}

// Keys of every length a short-key comparison reads in words (up to 8, up
// to 16) and past them: a key that differs from the held one in any single
// byte, however the words overlap, is not found.
TEST(ByteIndexTest, EveryByteOfAKeyCounts) {
  for (size_t n = 1; n <= 24; ++n) {
    std::string held(n, '0');
    for (size_t i = 0; i < n; ++i) held[i] = static_cast<char>('a' + i);
    ByteIndex<Value> index;
    Value value{1};
    index.Add(held, &value);
    ASSERT_EQ(index.Find(std::string(held)), &value) << n;
    for (size_t i = 0; i < n; ++i) {
      std::string asked = held;
      asked[i] = '\x01';
      EXPECT_EQ(index.Find(asked), nullptr) << "length " << n << ", byte " << i;
    }
  }
}

// Pairs of keys of one length whose hashes agree in the half a slot keeps
// and in the low eight bits (so in their first slot up to 256 slots), found
// by a search: only their bytes tell them apart, compared in one word, or
// in two words that overlap, as the first eight bytes alike.
TEST(ByteIndexTest, KeysOfOneSlotAndOneHashHalfAreToldApartByTheirBytes) {
  static const struct {
    const char* a;
    const char* b;
  } cases[] = {
      {"168182", "949670"},
      {"00220817", "00831564"},
      {"800123450692432", "800123451870226"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.a << " and " << c.b);
    const uint64_t a = HashBytes(c.a), b = HashBytes(c.b);
    // Else the hash has changed: search for another pair.
    ASSERT_EQ(a >> 32, b >> 32);
    ASSERT_EQ(a & 255, b & 255);
    ByteIndex<Value> index;
    Value va{1}, vb{2};
    index.Add(c.a, &va);
    EXPECT_EQ(index.Find(c.b), nullptr);
    index.Add(c.b, &vb);
    EXPECT_EQ(index.Find(c.a), &va);
    EXPECT_EQ(index.Find(c.b), &vb);
  }
}

// Keys added one by one through every growth, in the forms account numbers
// take: each is found with its own value, by a view of other bytes equal to
// its own, and a key never added is not.
TEST(ByteIndexTest, KeepsEveryKeyThroughItsGrowth) {
  static const char* const kForms[] = {"%06d", "8%09d", "ACCT-%011d"};
  for (const char* form : kForms) {
    SCOPED_TRACE(form);
    constexpr int kKeys = 5000;
    std::vector<std::unique_ptr<std::string>> keys;
    std::vector<Value> values(kKeys);
    ByteIndex<Value> index;
    for (int i = 0; i < kKeys; ++i) {
      char text[24];
      std::snprintf(text, sizeof text, form, 100000 + i * 7);
      keys.push_back(std::make_unique<std::string>(text));
      values[i].n = i;
      index.Add(*keys.back(), &values[i]);
      ASSERT_EQ(index.size(), static_cast<size_t>(i + 1));
      // The first key and the one just added, across each growth.
      ASSERT_EQ(index.Find(std::string(*keys[0])), &values[0]) << "after " << i + 1;
      ASSERT_EQ(index.Find(std::string(*keys.back())), &values[i]);
    }
    for (int i = 0; i < kKeys; ++i) {
      const std::string copy = *keys[i];
      ASSERT_EQ(index.Find(copy), &values[i]) << copy;
      char absent[24];
      std::snprintf(absent, sizeof absent, form, 100000 + i * 7 + 1);
      ASSERT_EQ(index.Find(absent), nullptr) << absent;
    }
    index.Clear();
    EXPECT_EQ(index.size(), 0u);
    EXPECT_EQ(index.Find(*keys[0]), nullptr);
    index.Add(*keys[1], &values[1]);
    EXPECT_EQ(index.Find(*keys[1]), &values[1]);
    EXPECT_EQ(index.Find(*keys[0]), nullptr);
  }
}

}  // namespace
}  // namespace velmora
