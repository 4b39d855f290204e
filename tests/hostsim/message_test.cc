// The simulated host's messages: the image round trip, the request and answer
// operations, and the field getters and setters that the plug-in relies on.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "hostsim/sim_host.h"
#include "plugin/protocol.h"

namespace velmora::hostsim {
namespace {

// One sample with the cases an image could get wrong. It is marked as a reply, so tests that
// expect a request must see that flag change.
MessageData EveryItemKind() {
  MessageData d;
  d.is_reply = true;
  d.fields[-3] = {Item::Text("negative tag")};
  d.fields[5] = {Item::Int(620001)};
  // The lowest 32-bit integer, written as a subtraction because 2147483648 does not fit an int
  // literal.
  d.fields[7] = {Item::Int(-2147483647 - 1)};
  // Item 1 is an empty text and item 2 is no item at all; the two must stay different after a
  // round trip.
  d.fields[10] = {Item::Text("a"), Item::Text(""), Item(), Item::Text("route"), Item::Int(4)};
  // The length is given because the bytes begin with a zero, where a plain C string would end.
  d.fields[54] = {Item::Raw(std::string("\0\x01\xff raw", 7))};
  d.fields[99] = {};  // a tag without items
  return d;
}

// Exactly `n` bytes on the heap, so that a read past them is caught under ASan.
std::unique_ptr<char[]> ExactCopy(const std::string& bytes, size_t n) {
  std::unique_ptr<char[]> copy(new char[n]);
  // For n of 0 the allocation still gives a non-null pointer, so an empty image is tested as empty
  // and not as null. The caller keeps n within the size of bytes.
  if (n > 0) std::memcpy(copy.get(), bytes.data(), n);
  return copy;
}

TEST(SimMessageTest, ImageRoundTripKeepsEveryItemKindAndTheGaps) {
  MessageRef source = SimMessage::New(EveryItemKind());
  int length = 0;
  const void* image = source->GetBuffer(&length);
  MessageRef copy = SimMessage::New();
  ASSERT_EQ(copy->LoadBuffer(image, length), 0);
  // Compared with a newly built sample and not with the source, so a change made to the source by
  // GetBuffer would show as well.
  EXPECT_EQ(copy->Snapshot().fields, EveryItemKind().fields);
  EXPECT_TRUE(copy->Snapshot().is_reply);
}

TEST(SimMessageTest, ImageOfOneIntegerHasTheDocumentedBytes) {
  MessageData d;
  d.fields[5] = {Item::Int(7)};
  // 6 bytes of header, 4 of field count, 8 for the tag and its item count and 5 for the item make
  // 23. The numbers are little-endian, and the length is passed because the image contains zero
  // bytes.
  const std::string expected(
      "VMSG\x01\x00"                      // magic, version, not a reply
      "\x01\x00\x00\x00"                  // one field
      "\x05\x00\x00\x00\x01\x00\x00\x00"  // tag 5, one item
      "\x01\x07\x00\x00\x00",             // integer 7
      23);
  EXPECT_EQ(d.Serialize(), expected);
}

TEST(SimMessageTest, LoadBufferReplacesTheWholeContent) {
  MessageData request;
  request.fields[5] = {Item::Int(620002)};
  const std::string image = request.Serialize();
  // Starts with many tags and the reply flag set, so anything that survives the load is noticed.
  MessageRef m = SimMessage::New(EveryItemKind());
  ASSERT_EQ(m->LoadBuffer(image.data(), static_cast<int>(image.size())), 0);
  EXPECT_EQ(m->Snapshot().fields, request.fields);
  EXPECT_FALSE(m->Snapshot().is_reply);
}

TEST(SimMessageTest, EveryTruncationOfAnImageIsRejectedAndLeavesTheMessageUnchanged) {
  const std::string image = EveryItemKind().Serialize();
  MessageRef m = SimMessage::New();
  m->GetField(1)->SetStr("kept", 0);
  const MessageData before = m->Snapshot();
  // Runs through each proper prefix, from no bytes up to one byte short of the whole image.
  for (size_t n = 0; n < image.size(); ++n) {
    // The copy ends exactly at n, so a parser that trusts a count inside the image reads past the
    // allocation and not just into the rest of a larger buffer.
    const auto bytes = ExactCopy(image, n);
    EXPECT_NE(m->LoadBuffer(bytes.get(), static_cast<int>(n)), 0) << "length " << n;
    EXPECT_FALSE(MessageData::Deserialize(bytes.get(), n).has_value()) << "length " << n;
  }
  EXPECT_EQ(m->Snapshot().fields, before.fields);
}

TEST(SimMessageTest, MalformedImagesAreRejected) {
  // The offsets below rely on tag -3 being written first, with its single text item; adding a
  // lower tag to the sample would shift what they hit.
  const std::string good = EveryItemKind().Serialize();
  // Offsets: 0 magic, 4 version, 5 reply flag, 6 field count, 10 first tag,
  // 14 its item count, 18 its first item's kind, 19 that text's length.
  static const struct {
    const char* what;
    size_t offset;
    std::string bytes;
  } cases[] = {
      {"magic", 0, "X"},
      {"version", 4, "\x02"},
      {"reply flag", 5, "\x02"},
      {"field count beyond the bytes", 6, "\xff\xff\xff\x7f"},
      {"item count beyond the bytes", 14, "\xff\xff\xff\xff"},
      {"unknown item kind", 18, "\x04"},
      {"text length beyond the bytes", 19, "\xff\xff\xff\x7f"},
  };
  for (const auto& c : cases) {
    std::string image = good;
    // Overwrites as many bytes as it inserts, so the length stays right and the changed value is
    // the sole reason for the refusal.
    image.replace(c.offset, c.bytes.size(), c.bytes);
    EXPECT_FALSE(MessageData::Deserialize(image.data(), image.size()).has_value()) << c.what;
  }
  // A valid image with one byte after it is refused: the content must use up the length exactly.
  const std::string longer = good + '\0';
  EXPECT_FALSE(MessageData::Deserialize(longer.data(), longer.size()).has_value());
  // Header and count take 10 bytes and two empty fields of tag 5 take 8 each, 26 in all. A tag may
  // occur once in an image.
  const std::string same_tag_twice(
      "VMSG\x01\x00\x02\x00\x00\x00"
      "\x05\x00\x00\x00\x00\x00\x00\x00"
      "\x05\x00\x00\x00\x00\x00\x00\x00",
      26);
  EXPECT_FALSE(MessageData::Deserialize(same_tag_twice.data(), same_tag_twice.size()));
  MessageRef m = SimMessage::New();
  // LoadBuffer takes a signed length, so a negative one has to be refused, as is a null pointer
  // with a positive length.
  EXPECT_NE(m->LoadBuffer(nullptr, 10), 0);
  EXPECT_NE(m->LoadBuffer(good.data(), -1), 0);
}

// Prepare clears first: the seven tags and the reply flag of the sample are gone, and one integer
// item remains.
TEST(SimMessageTest, PrepareMakesAFreshRequestWithOnlyTheFunctionId) {
  MessageRef m = SimMessage::New(EveryItemKind());
  EXPECT_EQ(m->Prepare(0, 338330), 0);
  const MessageData d = m->Snapshot();
  EXPECT_FALSE(d.is_reply);
  ASSERT_EQ(d.fields.size(), 1u);
  EXPECT_EQ(d.fields.at(tag::kFunctionId), std::vector<Item>{Item::Int(338330)});
}

TEST(SimMessageTest, ChangeToReplyKeepsTheFields) {
  MessageData request = EveryItemKind();
  // The sample is already a reply; without this line the test would pass even if ChangeToReply did
  // nothing.
  request.is_reply = false;
  MessageRef m = SimMessage::New(request);
  EXPECT_EQ(m->ChangeToReply(), 0);
  EXPECT_TRUE(m->Snapshot().is_reply);
  EXPECT_EQ(m->Snapshot().fields, request.fields);
}

TEST(SimMessageTest, ResetFieldClearsOnlyThatTag) {
  MessageRef m = SimMessage::New(EveryItemKind());
  EXPECT_EQ(m->ResetField(54), 0);
  MessageData expected = EveryItemKind();
  expected.fields.erase(54);
  EXPECT_EQ(m->Snapshot().fields, expected.fields);
  // After the reset the tag reads like one never set. The length pointer may be null when the
  // caller does not need it.
  EXPECT_EQ(m->GetField(54)->GetRaw(nullptr, 0), nullptr);
}

// GetField gives an object even for an unset tag, so callers can read without a null check.
// Reading through it must not add the tag, or a snapshot would show fields nobody set.
TEST(SimMessageTest, GetFieldOfAnUnsetTagIsEmptyAndDoesNotCreateTheTag) {
  MessageRef m = SimMessage::New();
  IMessageField* field = m->GetField(77);
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(m->GetField(77), field);
  EXPECT_EQ(field->GetStr(0), nullptr);
  EXPECT_EQ(field->GetInt(0), 0);
  // Starts at a value that cannot be right, which shows that GetRaw writes 0 when there is nothing
  // to return.
  int length = 123;
  EXPECT_EQ(field->GetRaw(&length, 0), nullptr);
  EXPECT_EQ(length, 0);
  EXPECT_TRUE(m->Snapshot().fields.empty());
}

// The first tags' field objects live in the message, the rest apart: across
// both, a tag keeps one object, which reads and writes that tag only.
TEST(SimMessageTest, EveryTagKeepsOneFieldObjectOfItsOwn) {
  MessageRef m = SimMessage::New();
  std::vector<IMessageField*> fields;
  // Tags 3, 6 and so on up to 60 get the values 100 to 2000, so a mix-up between two tags would
  // show as a wrong number.
  for (int tag = 1; tag <= 20; ++tag) {
    fields.push_back(m->GetField(tag * 3));
    ASSERT_NE(fields.back(), nullptr);
    EXPECT_EQ(fields.back()->SetInt(tag * 100, 0), 0);
  }
  // Read back in reverse, so the lookup cannot succeed merely by following the order of creation.
  for (int tag = 20; tag >= 1; --tag) {
    IMessageField* field = m->GetField(tag * 3);
    EXPECT_EQ(field, fields[static_cast<size_t>(tag - 1)]) << "tag " << tag * 3;
    EXPECT_EQ(field->GetInt(0), tag * 100) << "tag " << tag * 3;
    EXPECT_STREQ(field->GetStr(0), std::to_string(tag * 100).c_str());
  }
  const MessageData d = m->Snapshot();
  EXPECT_EQ(d.fields.size(), 20u);
  EXPECT_EQ(d.Int(60), 2000);
  EXPECT_FALSE(d.Has(61));
}

// Texts are read as integers leniently: leading blanks and a sign are accepted, reading stops at
// the first other byte, no digits give 0, and values beyond 32 bits are clamped. Raw bytes never
// convert, so raw "12" gives no text and the integer 0.
TEST(SimMessageTest, FieldGettersConvertBetweenTextsAndIntegers) {
  static const struct {
    const char* what;
    Item item;
    const char* str;  // null: GetStr gives null
    int integer;
    const char* raw;  // null: GetRaw gives null
  } cases[] = {
      {"integer", Item::Int(42), "42", 42, nullptr},
      {"negative integer", Item::Int(-7), "-7", -7, nullptr},
      {"decimal text", Item::Text("123"), "123", 123, nullptr},
      {"text with blanks and a tail", Item::Text(" -45xyz"), " -45xyz", -45, nullptr},
      {"text with a plus", Item::Text("+9"), "+9", 9, nullptr},
      {"text without digits", Item::Text("abc"), "abc", 0, nullptr},
      {"text beyond 32 bits", Item::Text("99999999999"), "99999999999", 2147483647, nullptr},
      {"text below 32 bits", Item::Text("-99999999999"), "-99999999999", -2147483647 - 1, nullptr},
      {"raw bytes", Item::Raw("12"), nullptr, 0, "12"},
      {"empty item", Item(), nullptr, 0, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MessageData d;
    // The item under test sits at index 1 behind the integer 1, so a getter that ignored its index
    // would be caught.
    d.fields[11] = {Item::Int(1), c.item};
    MessageRef m = SimMessage::New(d);
    IMessageField* field = m->GetField(11);
    if (c.str == nullptr) {
      EXPECT_EQ(field->GetStr(1), nullptr);
      EXPECT_FALSE(d.Str(11, 1).has_value());
    } else {
      EXPECT_STREQ(field->GetStr(1), c.str);
      // MessageData has readers of its own, which must agree with the field object for the same
      // item.
      EXPECT_EQ(d.Str(11, 1), std::string(c.str));
    }
    EXPECT_EQ(field->GetInt(1), c.integer);
    EXPECT_EQ(d.Int(11, 1), c.integer);
    // The -1 makes sure that GetRaw sets the length to 0 for an item that is not raw.
    int length = -1;
    const void* raw = field->GetRaw(&length, 1);
    if (c.raw == nullptr) {
      EXPECT_EQ(raw, nullptr);
      EXPECT_EQ(length, 0);
    } else {
      ASSERT_NE(raw, nullptr);
      EXPECT_EQ(std::string(static_cast<const char*>(raw), static_cast<size_t>(length)), c.raw);
    }
  }
}

TEST(SimMessageTest, SettersGrowTheItemsWithEmptyOnes) {
  MessageRef m = SimMessage::New();
  IMessageField* field = m->GetField(10);
  // Writing index 3 first creates the gap: items 0 to 2 come into being empty, and the next call
  // fills item 1.
  EXPECT_EQ(field->SetStr("fourth", 3), 0);
  EXPECT_EQ(field->SetInt(5, 1), 0);
  const MessageData d = m->Snapshot();
  ASSERT_EQ(d.fields.at(10).size(), 4u);
  // ItemCount counts the items that are set, 2 here, while the stored vector has 4.
  EXPECT_EQ(d.ItemCount(10), 2);
  EXPECT_FALSE(d.Has(10, 0));
  EXPECT_FALSE(d.Has(10, 2));
  EXPECT_EQ(field->GetStr(0), nullptr);
  EXPECT_EQ(field->GetInt(1), 5);
  EXPECT_STREQ(field->GetStr(3), "fourth");
}

TEST(SimMessageTest, SetRawSetsItemZeroAndKeepsTheOthers) {
  MessageRef m = SimMessage::New();
  IMessageField* field = m->GetField(54);
  field->SetStr("first", 0);
  field->SetInt(2, 1);
  const char bytes[] = {'a', '\0', 'b'};
  // SetRaw has no index and goes to item 0, where it replaces the text. The zero byte in the
  // middle shows that the length decides and not a terminator.
  EXPECT_EQ(field->SetRaw(bytes, 3), 0);
  const MessageData d = m->Snapshot();
  EXPECT_EQ(d.Raw(54), std::string(bytes, 3));
  EXPECT_EQ(d.Int(54, 1), 2);
  // Null with length 0 is accepted and stores empty raw bytes, which differ from an absent item:
  // GetRaw then gives a non-null pointer and length 0.
  EXPECT_EQ(field->SetRaw(nullptr, 0), 0);
  int length = -1;
  EXPECT_NE(field->GetRaw(&length, 0), nullptr);  // present, and empty
  EXPECT_EQ(length, 0);
}

TEST(SimMessageTest, InvalidSettingsAreRefusedAndChangeNothing) {
  MessageRef m = SimMessage::New();
  IMessageField* field = m->GetField(10);
  EXPECT_NE(field->SetStr("x", -1), 0);
  EXPECT_NE(field->SetInt(1, -1), 0);
  EXPECT_NE(field->SetRaw("x", -1), 0);
  // Null is refused as soon as the length claims bytes behind it.
  EXPECT_NE(field->SetRaw(nullptr, 4), 0);
  // A refused call must not even create the tag.
  EXPECT_TRUE(m->Snapshot().fields.empty());
}

// A null text becomes an empty text that is present, so the item counts as set and the caller gets
// no error.
TEST(SimMessageTest, SetStrOfNullStoresAnEmptyText) {
  MessageRef m = SimMessage::New();
  EXPECT_EQ(m->GetField(20)->SetStr(nullptr, 0), 0);
  EXPECT_EQ(m->Snapshot().fields.at(20), std::vector<Item>{Item::Text("")});
}

TEST(SimMessageTest, ATextPointerStaysValidWhileOtherItemsOfItsTagChange) {
  MessageRef m = SimMessage::New();
  IMessageField* field = m->GetField(10);
  field->SetStr("first", 0);
  // The text is short enough for common std::string implementations to keep it inside the object,
  // so a pointer into an item that moves would go stale here.
  const char* text = field->GetStr(0);
  for (int i = 1; i < 64; ++i) field->SetStr("more", i);  // the items move
  EXPECT_STREQ(text, "first");
  // The address must be the same as well, so asking again does not give a new copy.
  EXPECT_EQ(field->GetStr(0), text);
}

}  // namespace
}  // namespace velmora::hostsim
