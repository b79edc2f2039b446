#include "tolm/format/vector.h"

#include <gtest/gtest.h>

namespace tolm::format {
namespace {

TEST(VectorDtype, TextsAndSizes) {
  struct Case {
    VectorDtype dtype;
    std::string_view text;
    std::size_t size;
  };
  const Case cases[] = {{VectorDtype::F32, "f32", 4}, {VectorDtype::F16, "f16", 2}, {VectorDtype::I8, "i8", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(vector_dtype_text(c.dtype), c.text);
    EXPECT_EQ(vector_dtype_size(c.dtype), c.size);
    EXPECT_EQ(parse_vector_dtype(c.text), c.dtype);
  }
  for (std::string_view unknown : {"F32", "f64", "", "i8 "}) {
    SCOPED_TRACE(unknown);
    auto parsed = parse_vector_dtype(unknown);
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error().message(), "vector error: unknown dtype `" + std::string(unknown) + "`");
  }
}

TEST(TargetKind, CurrentNames) {
  EXPECT_EQ(target_kind_text(TargetKind::Fragment), "fragment");
  EXPECT_EQ(target_kind_text(TargetKind::Unit), "unit");
  EXPECT_EQ(target_kind_text(TargetKind::Figure), "figure");
  struct Case {
    std::string_view text;
    std::string_view current;
  };
  const Case cases[] = {{"unidad", "unit"}, {"fragmento", "fragment"}, {"figura", "figure"}, {"unit", "unit"},
                        {"Unidad", "Unidad"}, {"unidad ", "unidad "}, {"", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(current_target_name(c.text), c.current);
  }
}

}  // namespace
}  // namespace tolm::format
