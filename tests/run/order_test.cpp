/*
 * Checks that OrderFetchList brings entries larger than 9'437'184 to the front in their own order
 * and leaves the sentinel last, with Sized building lists from plain sizes and Sizes reading them
 * back.
 */
#include <gtest/gtest.h>

#include <vector>

#include "engine/run/downloader_thread.h"

namespace gatehouse::test {
namespace {

FileList Sized(const std::vector<std::int64_t>& sizes) {
  FileList list;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    File f;
    // Size -1 makes the sentinel with its empty path; other paths carry their index, so 0 gives fa
    // and 1 gives fb.
    f.path = sizes[i] == -1 ? u"" : u"f" + std::u16string(1, static_cast<char16_t>(u'a' + i));
    f.size = sizes[i];
    list.push_back(f);
  }
  return list;
}

std::vector<std::int64_t> Sizes(const FileList& list) {
  std::vector<std::int64_t> out;
  for (const File& f : list) out.push_back(f.size);
  return out;
}

TEST(OrderFetchList, LargeEntriesComeFirstInTheirOrderAndTheSentinelStaysLast) {
  struct Case {
    std::vector<std::int64_t> in, out;
  };
  // Small entries may change places: in the fifth case the expected order is what results when
  // 40'000'000 trades with 5, then 50'000'000 with 6.
  const Case cases[] = {
      {{10'000'000, 20, 9'437'185, 5, -1}, {10'000'000, 9'437'185, 20, 5, -1}},
      {{9'437'184, 9'437'185, -1}, {9'437'185, 9'437'184, -1}},  // exactly the limit stays behind
      {{1, 2, 3, -1}, {1, 2, 3, -1}},
      {{20'000'000, 30'000'000, -1}, {20'000'000, 30'000'000, -1}},
      {{5, 6, 40'000'000, 7, 50'000'000, -1}, {40'000'000, 50'000'000, 5, 7, 6, -1}},
      {{}, {}},
  };
  for (const Case& c : cases) {
    FileList list = Sized(c.in);
    OrderFetchList(list);
    EXPECT_EQ(Sizes(list), c.out) << ::testing::PrintToString(c.in);
    if (!list.empty()) {
      EXPECT_TRUE(list.back().IsSentinel());
    }
  }
}

TEST(OrderFetchList, LargeEntriesKeepTheirRelativeOrder) {
  // The large sizes are equal, so only the paths can show a swap among them.
  FileList list = Sized({1, 10'000'000, 2, 10'000'000, 3, 10'000'000, -1});
  OrderFetchList(list);
  EXPECT_EQ(list[0].path, u"fb");
  EXPECT_EQ(list[1].path, u"fd");
  EXPECT_EQ(list[2].path, u"ff");
}

}  // namespace
}  // namespace gatehouse::test
