/*
 * Holds the plug-in's record layouts against tables written out separately in report_samples.cc.
 * One test compares each layout field by field, with TypeOf turning field kinds into the tables'
 * letters; another marks the bytes the fields take to find overlaps; the last checks which layout
 * an issue type and report kind select. Each test asks FindRecordLayout afresh, so they can run in
 * any order.
 */
#include "report/report_layouts.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/report/report_samples.h"

namespace velmora {
namespace {

using report_test::ExpectedField;
using report_test::ExpectedLayout;
using report_test::ExpectedLayouts;

char TypeOf(FieldKind kind) {
  switch (kind) {
    case FieldKind::kInt32:
      return 'i';
    case FieldKind::kDouble:
      return 'd';
    case FieldKind::kIntAsDouble:
      return 'f';
    case FieldKind::kChar:
      return 'c';
    case FieldKind::kText:
      return 's';
    case FieldKind::kCodeText:
      return 'k';
    case FieldKind::kBusinessId:
      return 'b';
  }
  // Reached only by a value outside the cases above; no table uses '?', so the type comparison
  // then fails.
  return '?';
}

TEST(ReportLayouts, EveryFieldLiesWhereTheRecordTablePutsIt) {
  for (const ExpectedLayout& expected : ExpectedLayouts()) {
    SCOPED_TRACE(expected.name);
    const RecordLayout* layout = FindRecordLayout(expected.issue_type, expected.kind);
    ASSERT_NE(layout, nullptr);
    EXPECT_STREQ(layout->name, expected.name);
    EXPECT_EQ(layout->size, expected.size);
    // Equal counts, together with finding each expected column below, rule out a column that the
    // table lacks.
    ASSERT_EQ(layout->field_count, static_cast<int>(expected.fields.size()));
    for (const ExpectedField& e : expected.fields) {
      SCOPED_TRACE(e.column);
      const RecordField* found = nullptr;
      for (const RecordField& f : *layout) {
        if (std::string(f.column) == e.column) found = &f;
      }
      ASSERT_NE(found, nullptr);
      EXPECT_EQ(found->offset, e.offset);
      EXPECT_EQ(found->width, e.width);
      EXPECT_EQ(TypeOf(found->kind), e.type);
      EXPECT_EQ(found->text_field, e.text_field);
      // Only these types have a cut length; the tables hold 0 in `kept` for the others, so their
      // limit is not compared.
      if (e.type == 's' || e.type == 'b' || e.type == 'k') {
        EXPECT_EQ(found->limit, e.kept);
      }
    }
  }
}

TEST(ReportLayouts, FieldsDoNotOverlapAndTextsLeaveRoomForTheirNul) {
  for (const ExpectedLayout& expected : ExpectedLayouts()) {
    SCOPED_TRACE(expected.name);
    const RecordLayout* layout = FindRecordLayout(expected.issue_type, expected.kind);
    ASSERT_NE(layout, nullptr);
    // One mark per record byte: NUL while free, 'x' once a field has claimed it.
    std::string owner(layout->size, '\0');
    for (const RecordField& f : *layout) {
      SCOPED_TRACE(f.column);
      ASSERT_GE(f.offset, 0);
      // Must stop the test on failure, since the loop below indexes `owner` with these bounds.
      ASSERT_LE(f.offset + f.width, layout->size);
      for (int i = f.offset; i < f.offset + f.width; ++i) {
        EXPECT_EQ(owner[i], '\0') << "byte " << i << " already belongs to another field";
        owner[i] = 'x';
      }
      const bool text = f.kind == FieldKind::kText || f.kind == FieldKind::kBusinessId ||
                        f.kind == FieldKind::kCodeText;
      if (text) {
        // Strictly less: a text cut to 20 bytes in a slot of 21 still leaves one byte for the NUL.
        EXPECT_LT(f.limit, f.width);
      }
    }
  }
}

TEST(ReportLayouts, IssueTypeAndReportKindChooseTheLayout) {
  // Any kind but exactly 'B' gives the entrust layout, even NUL and lower-case 'b'; an issue type
  // other than 17 or 23 gives none.
  static const struct {
    int issue_type;
    char kind;
    const char* name;  // nullptr: no layout
  } cases[] = {
      {17, 'B', "DealRecord17"},     {17, 'A', "EntrustRecord17"},
      {17, '\0', "EntrustRecord17"}, {17, 'b', "EntrustRecord17"},
      {23, 'B', "DealRecord23"},     {23, 'C', "EntrustRecord23"},
      {33101, 'B', nullptr},         {0, 'B', nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.issue_type << " '" << c.kind << "'");
    const RecordLayout* layout = FindRecordLayout(c.issue_type, c.kind);
    if (c.name == nullptr) {
      EXPECT_EQ(layout, nullptr);
    } else {
      ASSERT_NE(layout, nullptr);
      EXPECT_STREQ(layout->name, c.name);
    }
  }
}

}  // namespace
}  // namespace velmora
