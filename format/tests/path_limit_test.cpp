#include "tolm/format/path_limit.h"

#include <cerrno>
#include <cstddef>
#include <filesystem>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "fixture.h"
#include "tolm/format/reader.h"
#include "tolm/format/testing/long_path.h"

namespace tolm::format {
namespace {

namespace fs = std::filesystem;

// A file about to be made in a folder of a caller's own is judged by the rule every road opens a document by:
// a folder and a name of fixed length that give a full name of 504 bytes open, one of 505 does not, named
// directly or through a short link (the folder answered with its links resolved); and a document made there
// under such a name opens, or is refused as too long, as the verdict said.
TEST(PathLimit, AFileAboutToBeMadeIsJudgedAsOpeningItWouldJudgeIt) {
  test_support::TempDir dir;
  const fs::path base = fs::canonical(dir.path());
  const std::string name = "0123456789abcdef0123456789abcdef0123456789ab.tolm";  // 49 bytes
  EXPECT_EQ(document_path_limit(), 504u);
  for (const std::size_t length : {503, 504, 505, 506}) {
    // The folder is made so deep that the name in it gives a full name of `length` bytes.
    fs::create_directory(base / std::to_string(length));
    const fs::path folder = testing::path_of_length(base / std::to_string(length), length - 1 - name.size(), "");
    fs::create_directories(folder);
    const fs::path link = base / fmt::format("link{}", length);
    fs::create_symlink(folder, link);
    for (const fs::path& named : {folder, link}) {
      SCOPED_TRACE(fmt::format("{} bytes{}", length, named == link ? ", through a link" : ""));
      const auto judged = full_name_in(named, name.size());
      ASSERT_TRUE(judged.has_value()) << judged.error().message();
      EXPECT_EQ(judged->folder, folder);
      EXPECT_EQ(judged->length, length);
      EXPECT_EQ(judged->opens, length <= 504);
      test_support::write_file(named / name, test_support::current_document());
      const auto opened = open_path(named / name);
      EXPECT_EQ(opened.has_value(), judged->opens);
      if (!opened) {
        EXPECT_EQ(opened.error().path_limit(), 504u) << opened.error().message();
      }
      fs::remove(named / name);
    }
  }
  // A folder whose links never end cannot be judged: the system's reason.
  fs::create_symlink(base / "loop", base / "loop");
  const auto looping = full_name_in(base / "loop", name.size());
  ASSERT_FALSE(looping.has_value());
  EXPECT_EQ(looping.error().os_errno(), ELOOP) << looping.error().message();
  EXPECT_EQ(looping.error().path_limit(), 0u);
}

}  // namespace
}  // namespace tolm::format
