#include "util/bounded_copy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace velmora {
namespace {

// A text of known length fills a field as the search for its NUL does: cut
// to the width less one, the rest zero, whatever text, shorter, as long or
// longer, the field held.
TEST(BoundedCopyTest, ATextOfKnownLengthFillsTheFieldAsOneSearchedFor) {
  static const struct {
    size_t length;
    const char* before;  // what the field held
  } cases[] = {
      {0, ""},  {0, "an older, longer text"},  {1, ""},  {5, "an older, longer text"},  {14, "x"},
      {15, ""}, {15, "an older, longer text"}, {16, ""}, {40, "an older, longer text"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.length << " bytes over [" << c.before << "]");
    std::string text;
    for (size_t i = 0; i < c.length; ++i) text += static_cast<char>('a' + i % 26);
    char searched[16], known[16];
    std::memset(searched, 'z', sizeof searched);
    std::memset(known, 'z', sizeof known);
    CopyBounded(searched, c.before);
    CopyBounded(known, c.before);
    CopyBounded(searched, text.c_str());
    CopyBoundedText(known, text);
    EXPECT_EQ(std::memcmp(searched, known, sizeof known), 0);
    EXPECT_EQ(std::string(known), text.substr(0, 15));
    for (size_t i = std::min<size_t>(text.size(), 15); i < sizeof known; ++i) {
      EXPECT_EQ(known[i], '\0') << "byte " << i;
    }
  }
}

}  // namespace
}  // namespace velmora
