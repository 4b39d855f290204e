// The host's packed result sets: the codec, the packer protocol, the
// unpacker's conversions, and the rejection of malformed or truncated bytes.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "hostsim/sim_host.h"

namespace velmora::hostsim {
namespace {

// Covers the four column types and the cells that are easy to lose: empty text, empty raw bytes,
// no value at all, and a raw cell with a zero byte inside. The last row puts text in an 'I' column
// and an integer in an 'S' column, since a cell carries its own kind, apart from its column's
// type.
ResultSet EveryColumnType() {
  ResultSet set;
  set.columns = {{"branch_no", 'I', 255, 4},
                 {"fund_account", 'S', 255, 4},
                 {"noreport_flag", 'C', 1, 0},
                 {"futu_hb_raw", 'R', 10240, 4}};
  set.rows = {
      {Item::Int(8), Item::Text("1001"), Item::Text("1"), Item::Raw(std::string("a\0b", 3))},
      {Item::Int(-1), Item::Text(""), Item(), Item::Raw("")},
      {Item::Text("9"), Item::Int(3), Item::Text("0"), Item::Raw("x")}};
  return set;
}

void ExpectSameSet(const ResultSet& actual, const ResultSet& expected) {
  // Guards the indexing below. A failed ASSERT leaves only this helper, so the calling test goes
  // on.
  ASSERT_EQ(actual.columns.size(), expected.columns.size());
  for (size_t i = 0; i < expected.columns.size(); ++i) {
    SCOPED_TRACE(expected.columns[i].name);
    EXPECT_EQ(actual.columns[i].name, expected.columns[i].name);
    EXPECT_EQ(actual.columns[i].type, expected.columns[i].type);
    EXPECT_EQ(actual.columns[i].width, expected.columns[i].width);
    EXPECT_EQ(actual.columns[i].scale, expected.columns[i].scale);
  }
  EXPECT_EQ(actual.rows, expected.rows);
}

// Exactly `n` bytes on the heap, so that a read past them is caught under ASan.
std::unique_ptr<char[]> ExactCopy(const std::string& bytes, size_t n) {
  // For n = 0 this still gives a pointer that is not null, so the empty input is tested as a
  // length of zero and not as missing data.
  std::unique_ptr<char[]> copy(new char[n]);
  if (n > 0) std::memcpy(copy.get(), bytes.data(), n);
  return copy;
}

// A created object, taken at once and given back at the end of the scope.
template <typename T>
class Held {
 public:
  // Accepts null so that a test can wrap the result of a creation call first and check get()
  // afterwards.
  explicit Held(T* object) : object_(object) {
    // A new object has no reference yet; this takes the first one, so the Release in the
    // destructor destroys it unless someone else holds it.
    if (object_ != nullptr) object_->AddRef();
  }
  ~Held() {
    if (object_ != nullptr) object_->Release();
  }
  // A copy would release the same reference a second time.
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  T* operator->() const { return object_; }
  T* get() const { return object_; }

 private:
  T* object_;
};

// Copies the bytes out, so the result stays valid after FreePackBuf or the next BeginPack. The
// length comes from GetPackLen, which keeps zero bytes in the data. Call it after EndPack, while
// there is a buffer.
std::string Packed(IPacker* packer) {
  return std::string(static_cast<const char*>(packer->GetPackBuf()),
                     static_cast<size_t>(packer->GetPackLen()));
}

TEST(ResultSetTest, EncodingRoundTripKeepsColumnsRowsAndCells) {
  const std::string bytes = EncodeResultSet(EveryColumnType());
  const auto decoded = DecodeResultSet(bytes.data(), bytes.size());
  ASSERT_TRUE(decoded.has_value());
  ExpectSameSet(*decoded, EveryColumnType());
}

TEST(ResultSetTest, EncodingOfOneIntegerCellHasTheDocumentedBytes) {
  ResultSet set;
  set.columns = {{"a", 'I', 255, 4}};
  set.rows = {{Item::Int(1)}};
  // The length is given because the text contains zero bytes: 4 + 4 + 4 + 1 + 1 + 8 + 4 + 5 = 31.
  // The pieces must stay apart where a letter follows an escape: "\x00a" would be read as one
  // longer hex number. Numbers are four bytes, lowest first, so 255 is ff 00 00 00.
  const std::string expected(
      "VRS1\x01\x00\x00\x00"  // magic, one column
      "\x01\x00\x00\x00"
      "a"
      "I"                                 // its name and type
      "\xff\x00\x00\x00\x04\x00\x00\x00"  // width 255, scale 4
      "\x01\x00\x00\x00"                  // one row
      "\x01\x01\x00\x00\x00",             // integer 1
      31);
  EXPECT_EQ(EncodeResultSet(set), expected);
}

TEST(ResultSetTest, EveryTruncationOfAValidEncodingIsRejected) {
  SimContext context;
  const std::string bytes = EncodeResultSet(EveryColumnType());
  // Starts at 0 and stops one short of the full size, so each proper prefix is tried, cuts in the
  // middle of a number or a text included.
  for (size_t n = 0; n < bytes.size(); ++n) {
    const auto copy = ExactCopy(bytes, n);
    EXPECT_FALSE(DecodeResultSet(copy.get(), n).has_value()) << "length " << n;
    // The unpacker is tried on the same bytes because it is the way a caller meets bad data: it
    // gets null, not a half-read set.
    EXPECT_EQ(context.CreateUnpacker(copy.get(), static_cast<int>(n)), nullptr) << "length " << n;
  }
  // The complete bytes, copied the same way, must be accepted; this shows that the refusals above
  // come from the cut and not from the copy.
  const auto whole = ExactCopy(bytes, bytes.size());
  Held<IUnpacker> set(context.CreateUnpacker(whole.get(), static_cast<int>(bytes.size())));
  ASSERT_NE(set.get(), nullptr);
  EXPECT_EQ(set->GetRowCount(), 3);
}

TEST(ResultSetTest, MalformedEncodingsAreRejected) {
  const std::string good = EncodeResultSet(EveryColumnType());
  // Offsets: 0 magic, 4 column count, 8 first name's length, 12 the name
  // "branch_no", 21 its type.
  static const struct {
    const char* what;
    // Positions depend on the first column of the set: 4 + 4 + 4 + 9 letters of "branch_no" = 21
    // for the type. Changing that name moves it.
    size_t offset;
    std::string bytes;
  } cases[] = {
      {"magic", 0, "VRS2"},
      {"column count beyond the bytes", 4, "\xff\xff\xff\xff"},
      {"name length beyond the bytes", 8, "\xff\xff\xff\x7f"},
      {"unknown column type", 21, "D"},
  };
  for (const auto& c : cases) {
    std::string bytes = good;
    // Overwrites as many bytes as it inserts, so the size stays the same and what follows keeps
    // its place. A refusal is then due to the changed value alone.
    bytes.replace(c.offset, c.bytes.size(), c.bytes);
    EXPECT_FALSE(DecodeResultSet(bytes.data(), bytes.size()).has_value()) << c.what;
  }

  ResultSet one;
  one.columns = {{"a", 'S', 255, 4}};
  one.rows = {{Item::Text("abc")}};
  const std::string base = EncodeResultSet(one);
  // Adds up to 22, where the row count stands. The first cell follows at 26 with its kind, and its
  // text length at 27.
  const size_t rows_at = 4 + 4 + 4 + 1 + 1 + 4 + 4;  // after the one column "a"
  const size_t cell_at = rows_at + 4;
  static const struct {
    const char* what;
    size_t offset;
    // Built from a plain literal, this ends at the first zero byte. For the text length only the
    // low byte is replaced, turning 3 into 4; the other three are already zero in the base. The
    // cell then claims one byte more than the "abc" that is there.
    std::string bytes;
  } cell_cases[] = {
      {"row count beyond the bytes", rows_at, "\xff\xff\xff\x0f"},
      {"unknown cell kind", cell_at, "\x07"},
      {"text length beyond the bytes", cell_at + 1, "\x04\x00\x00\x00"},
  };
  for (const auto& c : cell_cases) {
    std::string bytes = base;
    bytes.replace(c.offset, c.bytes.size(), c.bytes);
    EXPECT_FALSE(DecodeResultSet(bytes.data(), bytes.size()).has_value()) << c.what;
  }
  // The decoder must use up its input exactly; a complete set followed by one more byte is no set.
  const std::string longer = base + '\0';
  EXPECT_FALSE(DecodeResultSet(longer.data(), longer.size()).has_value()) << "a byte after the set";
  // A row without columns takes no bytes, so five of them never run past the end of the data.
  // Checks on the remaining length cannot catch this one, and it needs a rule of its own.
  const std::string rows_without_columns("VRS1\x00\x00\x00\x00\x05\x00\x00\x00", 12);
  EXPECT_FALSE(DecodeResultSet(rows_without_columns.data(), rows_without_columns.size()))
      << "rows without columns";
}

TEST(ResultSetTest, CreateUnpackerRejectsNullDataAndNegativeLength) {
  SimContext context;
  const std::string bytes = PackOneRow({Col("a", 1)});
  EXPECT_EQ(context.CreateUnpacker(nullptr, 12), nullptr);
  // A negative length has to be refused before it is turned into a size, where -1 would become a
  // huge number.
  EXPECT_EQ(context.CreateUnpacker(bytes.data(), -1), nullptr);
  EXPECT_EQ(context.CreateUnpacker(bytes.data(), 0), nullptr);
}

TEST(ResultSetTest, PackOneRowMakesOneColumnPerCol) {
  const std::string bytes =
      PackOneRow({Col("branch_no", 8), Col("fund_account", "1001"),
                  Col("position_str", std::string("20261222")), Col::Char("noreport_flag", '1'),
                  Col::Raw("futu_hb_raw", std::string("\0r", 2)), Col::Double("price", -1234.5)});
  const auto set = DecodeResultSet(bytes.data(), bytes.size());
  ASSERT_TRUE(set.has_value());
  ResultSet expected;
  // The column type follows from how the Col was made: a number gives 'I', either kind of string
  // 'S', Char 'C' and Raw 'R' with its greater width. Double gives an 'S' column holding text, so
  // no floating-point cell exists in the format.
  expected.columns = {{"branch_no", 'I', 255, 4},     {"fund_account", 'S', 255, 4},
                      {"position_str", 'S', 255, 4},  {"noreport_flag", 'C', 255, 4},
                      {"futu_hb_raw", 'R', 10240, 4}, {"price", 'S', 255, 4}};
  expected.rows = {{Item::Int(8), Item::Text("1001"), Item::Text("20261222"), Item::Text("1"),
                    Item::Raw(std::string("\0r", 2)), Item::Text("-1234.500000")}};
  ExpectSameSet(*set, expected);
}

TEST(ResultSetTest, PackNoRowsGivesTheColumnsAndNoRow) {
  SimContext context;
  const std::string bytes = PackNoRows({{"a", 'S', 255, 4}, {"b", 'I', 255, 4}});
  Held<IUnpacker> set(context.CreateUnpacker(bytes.data(), static_cast<int>(bytes.size())));
  ASSERT_NE(set.get(), nullptr);
  // A set without rows is valid and differs from a refused one: the unpacker exists and finds its
  // columns, and the getters fall back to null and zero because there is no current row.
  EXPECT_EQ(set->GetRowCount(), 0);
  EXPECT_EQ(set->FindColumn("b"), 1);
  EXPECT_EQ(set->GetStr("a"), nullptr);
  EXPECT_EQ(set->GetInt("b"), 0);
}

TEST(ResultSetTest, ColDoublePrintsSixDecimalsWhateverTheLocale) {
  const char* previous = std::setlocale(LC_ALL, nullptr);
  // The pointer from setlocale may be overwritten by the next call to it, so the name is copied
  // before the locale is changed.
  const std::string saved = previous != nullptr ? previous : "C";
  if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr &&
      std::setlocale(LC_ALL, "de_DE.utf8") == nullptr &&
      std::setlocale(LC_ALL, "German_Germany.1252") == nullptr) {  // the Windows name
    // Leaving here needs no restoring, since a setlocale call that fails leaves the locale as it
    // was.
    GTEST_SKIP() << "no comma-decimal locale on this machine";
  }
  // From here to the restoring call the comma locale is in force, so the values are computed first
  // and compared later. An ASSERT in between could leave the test early and pass the locale on to
  // other tests.
  const Col price = Col::Double("price", 12.5);
  const Col tiny = Col::Double("tiny", 0.0000004);
  SimContext context;
  const std::string bytes = PackOneRow({Col("text", "2,5"), Col("dot", "2.5")});
  Held<IUnpacker> set(context.CreateUnpacker(bytes.data(), static_cast<int>(bytes.size())));
  // Parsing by the locale would give 2.5 here and 2 for the text with the dot. The expected 2.0
  // and 2.5 show that the dot is the decimal sign regardless.
  const double comma = set->GetDouble("text");
  const double dot = set->GetDouble("dot");
  std::setlocale(LC_ALL, saved.c_str());
  EXPECT_EQ(price.cell, Item::Text("12.500000"));
  // Six decimals are too few for 0.0000004, which rounds to zero and keeps the fixed form, without
  // an exponent.
  EXPECT_EQ(tiny.cell, Item::Text("0.000000"));
  EXPECT_EQ(comma, 2.0);
  EXPECT_EQ(dot, 2.5);
}

// Names the packer call that stores the value, apart from the column's type, so that the table can
// combine them freely, such as a string put in an 'I' column.
enum class Put { kInt, kStr, kChar, kRaw, kNullStr };

int PutValue(IPacker* packer, Put put, const char* text, int number) {
  switch (put) {
    case Put::kInt:
      return packer->AddInt(number);
    case Put::kStr:
      return packer->AddStr(text);
    case Put::kChar:
      // Takes the first character, so a row that uses this needs a text that is not empty.
      return packer->AddChar(text[0]);
    case Put::kRaw:
      // The length is measured up to the first zero byte, so raw values in the table cannot
      // contain one.
      return packer->AddRaw(text, static_cast<int>(std::strlen(text)));
    case Put::kNullStr:
      return packer->AddStr(nullptr);
  }
  // Reached for no listed value. It is not 0, so the caller's check would fail if a new one were
  // left out of the switch.
  return -1;
}

TEST(ResultSetTest, ValuesReadBackWithTheConversionsThePlugInReliesOn) {
  // Each row stores one value and reads it in four ways. The result depends on the stored text and
  // not on the column's type: "42" in an 'R' column still reads as the number 42, and an integer
  // in an 'S' column reads as its digits.
  static const struct {
    char column;
    Put put;
    const char* text;
    int number;
    const char* str;  // what GetStr gives
    // Reading stops at the first character that cannot belong to an integer: " -3e2 " gives -3 and
    // "12.5" gives 12. Text without leading digits gives 0.
    int integer;      // GetInt
    // Exponents are understood here, so " -3e2 " gives -300, and "1e999" overflows to HUGE_VAL. A
    // comma ends the number, so "1,5" gives 1.
    double real;      // GetDouble
    // The first character of the text as it stands, be it a space or a sign; empty text gives the
    // zero character.
    char character;   // GetChar
  } cases[] = {
      {'I', Put::kInt, "", 42, "42", 42, 42.0, '4'},
      {'I', Put::kInt, "", -5, "-5", -5, -5.0, '-'},
      {'I', Put::kInt, "", 0, "0", 0, 0.0, '0'},
      {'I', Put::kStr, "17", 0, "17", 17, 17.0, '1'},
      {'S', Put::kStr, "12.5", 0, "12.5", 12, 12.5, '1'},
      {'S', Put::kStr, " -3e2 ", 0, " -3e2 ", -3, -300.0, ' '},
      {'S', Put::kStr, "+.25", 0, "+.25", 0, 0.25, '+'},
      {'S', Put::kStr, "1,5", 0, "1,5", 1, 1.0, '1'},
      {'S', Put::kStr, "abc", 0, "abc", 0, 0.0, 'a'},
      {'S', Put::kStr, "1e999", 0, "1e999", 1, HUGE_VAL, '1'},
      {'S', Put::kStr, "", 0, "", 0, 0.0, '\0'},
      {'S', Put::kNullStr, "", 0, "", 0, 0.0, '\0'},
      {'S', Put::kChar, "Y", 0, "Y", 0, 0.0, 'Y'},
      {'S', Put::kChar, "7", 0, "7", 7, 7.0, '7'},
      {'S', Put::kInt, "", 8, "8", 8, 8.0, '8'},
      {'C', Put::kChar, "1", 0, "1", 1, 1.0, '1'},
      {'C', Put::kStr, "B", 0, "B", 0, 0.0, 'B'},
      {'R', Put::kRaw, "raw", 0, "raw", 0, 0.0, 'r'},
      {'R', Put::kRaw, "42", 0, "42", 42, 42.0, '4'},
  };
  SimContext context;
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "'" << c.column << "' column, value \"" << c.text << "\" / " << c.number);
    Held<IPacker> packer(context.CreatePacker(32));
    ASSERT_EQ(packer->BeginPack(), 0);
    ASSERT_EQ(packer->AddField("v", c.column, 255, 4), 0);
    ASSERT_EQ(PutValue(packer.get(), c.put, c.text, c.number), 0);
    ASSERT_EQ(packer->EndPack(), 0);
    Held<IUnpacker> set(context.CreateUnpacker(packer->GetPackBuf(), packer->GetPackLen()));
    ASSERT_NE(set.get(), nullptr);
    EXPECT_STREQ(set->GetStr("v"), c.str);
    EXPECT_EQ(set->GetInt("v"), c.integer);
    // An exact comparison works because the finite values in the table, such as 12.5 and 0.25,
    // have exact binary forms.
    EXPECT_EQ(set->GetDouble("v"), c.real);
    EXPECT_EQ(set->GetChar("v"), c.character);
    // Comes after the last read, so the test does not depend on whether the unpacker keeps its own
    // copy of the bytes.
    packer->FreePackBuf(packer->GetPackBuf());
  }
}

TEST(ResultSetTest, AnAbsentColumnGivesNullZeroAndTheCharacterZero) {
  SimContext context;
  const std::string bytes = PackOneRow({Col("a", 1)});
  Held<IUnpacker> set(context.CreateUnpacker(bytes.data(), static_cast<int>(bytes.size())));
  ASSERT_NE(set.get(), nullptr);
  // The cast gives the null the same type as the two literals; with a bare nullptr the list would
  // have no common type and would not compile.
  for (const char* name : {"b", "", static_cast<const char*>(nullptr)}) {
    SCOPED_TRACE(name == nullptr ? "null name" : name);
    EXPECT_EQ(set->FindColumn(name), -1);
    EXPECT_EQ(set->GetStr(name), nullptr);
    EXPECT_EQ(set->GetInt(name), 0);
    EXPECT_EQ(set->GetDouble(name), 0.0);
    EXPECT_EQ(set->GetChar(name), '\0');
  }
  // The one column that does exist is found, so the -1 results above are not simply what
  // FindColumn gives for any name.
  EXPECT_EQ(set->FindColumn("a"), 0);
}

TEST(ResultSetTest, AnEmptyCellReadsLikeAnAbsentColumn) {
  ResultSet s;
  s.columns = {{"a", 'S', 255, 4}};
  // A cell with no value, unlike Item::Text(""), which reads back as an empty string and not as
  // null.
  s.rows = {{Item()}};
  const std::string bytes = EncodeResultSet(s);
  SimContext context;
  Held<IUnpacker> set(context.CreateUnpacker(bytes.data(), static_cast<int>(bytes.size())));
  ASSERT_NE(set.get(), nullptr);
  // The column is still found, so FindColumn is what tells an empty cell from an absent column;
  // the getters give the same for both.
  EXPECT_EQ(set->FindColumn("a"), 0);
  EXPECT_EQ(set->GetStr("a"), nullptr);
  EXPECT_EQ(set->GetChar("a"), '\0');
}

TEST(ResultSetTest, ValuesFillTheRowColumnByColumnAndThenStartTheNext) {
  SimContext context;
  Held<IPacker> packer(context.CreatePacker(32));
  packer->BeginPack();
  packer->AddField("n", 'I', 255, 4);
  packer->AddField("s", 'S', 255, 4);
  // Five values for two columns leave the third row half full. Odd numbers go in as integers and
  // even ones as strings, which matches the types of "n" and "s".
  for (int i = 1; i <= 5; ++i) {
    if (i % 2 == 1) {
      packer->AddInt(i);
    } else {
      packer->AddStr(std::to_string(i).c_str());
    }
  }
  packer->EndPack();
  const std::string bytes = Packed(packer.get());
  const auto set = DecodeResultSet(bytes.data(), bytes.size());
  ASSERT_TRUE(set.has_value());
  // The packer fills the missing second cell of the last row with an empty item; the value 5 is
  // neither dropped nor refused.
  const std::vector<std::vector<Item>> expected = {
      {Item::Int(1), Item::Text("2")}, {Item::Int(3), Item::Text("4")}, {Item::Int(5), Item()}};
  EXPECT_EQ(set->rows, expected);
  Held<IUnpacker> unpacker(context.CreateUnpacker(bytes.data(), static_cast<int>(bytes.size())));
  EXPECT_EQ(unpacker->GetRowCount(), 3);
  EXPECT_EQ(unpacker->GetInt("n"), 1);  // the first row is the current one
  packer->FreePackBuf(packer->GetPackBuf());
}

TEST(ResultSetTest, PackerRefusesValuesOutsideThePackProtocol) {
  SimContext context;
  Held<IPacker> packer(context.CreatePacker(32));
  packer->BeginPack();
  // The order is BeginPack, columns, values, EndPack, and a call out of turn returns something
  // other than 0. The test then goes on with the same packer, which shows that a refused call does
  // not spoil the pack.
  EXPECT_NE(packer->AddInt(1), 0) << "a value before any column";
  EXPECT_NE(packer->AddField("x", 'D', 255, 4), 0) << "an unknown type";
  EXPECT_NE(packer->AddField(nullptr, 'S', 255, 4), 0) << "a column without a name";
  EXPECT_EQ(packer->AddField("a", 'S', 255, 4), 0);
  EXPECT_EQ(packer->AddStr("v"), 0);
  EXPECT_NE(packer->AddField("b", 'S', 255, 4), 0) << "a column after the values";
  // A null pointer with a positive length and a negative length with real data are both refused,
  // so neither adds a cell.
  EXPECT_NE(packer->AddRaw(nullptr, 3), 0);
  EXPECT_NE(packer->AddRaw("x", -1), 0);
  EXPECT_EQ(packer->EndPack(), 0);
  EXPECT_NE(packer->AddStr("late"), 0) << "a value after EndPack";
  const std::string bytes = Packed(packer.get());
  const auto set = DecodeResultSet(bytes.data(), bytes.size());
  ASSERT_TRUE(set.has_value());
  // Just the one accepted value is in the result: the refused calls left no column and no cell
  // behind.
  EXPECT_EQ(set->rows, std::vector<std::vector<Item>>{{Item::Text("v")}});
  packer->FreePackBuf(packer->GetPackBuf());
}

TEST(ResultSetTest, BeginPackFreesThePreviousBuffer) {
  SimContext context;
  // The count covers the whole process, so the checks are made against its value before this
  // packer existed.
  const long before = LiveObjects().pack_buffers;
  Held<IPacker> packer(context.CreatePacker(32));
  for (int round = 0; round < 3; ++round) {
    packer->BeginPack();
    // In the first round there is nothing to free. In the later ones this fails if BeginPack keeps
    // the buffer of the round before.
    EXPECT_EQ(LiveObjects().pack_buffers, before);
    EXPECT_EQ(packer->GetPackBuf(), nullptr);
    EXPECT_EQ(packer->GetPackLen(), 0);
    packer->AddField("a", 'I', 255, 4);
    packer->AddInt(round);
    packer->EndPack();
    EXPECT_EQ(LiveObjects().pack_buffers, before + 1);
  }
  const std::string bytes = Packed(packer.get());
  const auto set = DecodeResultSet(bytes.data(), bytes.size());
  ASSERT_TRUE(set.has_value());
  // The value of the last round, 2, stands alone, so columns and rows of earlier rounds are
  // dropped along with their buffer.
  EXPECT_EQ(set->rows, std::vector<std::vector<Item>>{{Item::Int(2)}});
}

TEST(ResultSetTest, FreePackBufFreesItsOwnBufferAndIgnoresNull) {
  SimContext context;
  const long before = LiveObjects().pack_buffers;
  Held<IPacker> packer(context.CreatePacker(32));
  packer->BeginPack();
  packer->AddField("a", 'I', 255, 4);
  packer->AddInt(1);
  packer->EndPack();
  void* buffer = packer->GetPackBuf();
  ASSERT_NE(buffer, nullptr);
  // Null is accepted as nothing to do: the call succeeds and the packer keeps its buffer.
  EXPECT_EQ(packer->FreePackBuf(nullptr), 0);
  EXPECT_EQ(packer->GetPackBuf(), buffer);
  char other = 0;
  // An address the packer did not hand out is refused with a result other than 0, and the live
  // count below shows that its real buffer was not freed instead.
  EXPECT_NE(packer->FreePackBuf(&other), 0) << "not the packer's buffer";
  EXPECT_EQ(LiveObjects().pack_buffers, before + 1);
  EXPECT_EQ(packer->FreePackBuf(buffer), 0);
  EXPECT_EQ(LiveObjects().pack_buffers, before);
  // Pointer and length are cleared together, so a caller cannot get the old address or a length
  // without data.
  EXPECT_EQ(packer->GetPackBuf(), nullptr);
  EXPECT_EQ(packer->GetPackLen(), 0);
}

TEST(ResultSetTest, ReleasingAPackerFreesItsBuffer) {
  SimContext context;
  // Taken before the packer is created, because the packer itself must be gone at the end too, not
  // just its buffer.
  const LiveCounts before = LiveObjects();
  {
    Held<IPacker> packer(context.CreatePacker(32));
    packer->BeginPack();
    packer->AddField("a", 'S', 255, 4);
    packer->AddStr("x");
    packer->EndPack();
    EXPECT_EQ(LiveObjects().pack_buffers, before.pack_buffers + 1);
  }
  // No FreePackBuf was called: the last Release, at the end of the scope, gives back the buffer
  // together with the packer.
  EXPECT_EQ(LiveObjects().pack_buffers, before.pack_buffers);
  EXPECT_EQ(LiveObjects().packers, before.packers);
}

}  // namespace
}  // namespace velmora::hostsim
