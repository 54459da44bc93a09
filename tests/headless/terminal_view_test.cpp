// The terminal front end's plain output (standard output not a terminal): status lines as they
// come, progress lines at most every two seconds.

#include "headless/terminal_view.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

namespace gatehouse::headless {
namespace {

struct TFileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

std::string Contents(std::FILE* file) {
  std::fflush(file);
  std::rewind(file);
  std::string text;
  for (int c; (c = std::fgetc(file)) != EOF;) text += static_cast<char>(c);
  return text;
}

// A payload that arrives whole within the interval after the list's own progress line still shows
// how far it got, between its status line and the next.
TEST(TerminalView, APayloadFasterThanTheIntervalStillShowsItsLastSize) {
  const std::unique_ptr<std::FILE, TFileCloser> out(std::tmpfile());
  const std::unique_ptr<std::FILE, TFileCloser> err(std::tmpfile());
  ASSERT_TRUE(out && err);
  TTerminalView view(out.get(), err.get(), false);
  view.lblStatus.SetCaption(u"Downloading updates list");
  view.downloadStatus.SetCaption(u"0.1 MB of 0.1 MB");
  view.downloadStatus.SetVisible(false);
  view.lblStatus.SetCaption(u"");

  view.downloadStatus.SetVisible(true);
  view.lblStatus.SetCaption(u"Downloading big.bin");
  view.downloadStatus.SetCaption(u"0 MB of 12 MB (0%)");
  view.downloadStatus.SetCaption(u"12 MB of 12 MB (100%)");
  view.speedStatus.SetCaption(u"40.0 MB/s");
  view.lblStatus.SetCaption(u"You may start the game");
  view.downloadStatus.SetCaption(u"");
  view.downloadStatus.SetVisible(false);
  view.Finish();

  const std::string text = Contents(out.get());
  const auto file = text.find("Downloading big.bin\n");
  const std::string sizeLine = "  12 MB of 12 MB (100%)  40.0 MB/s\n";
  const auto size = text.find(sizeLine);
  const auto end = text.find("You may start the game\n");
  ASSERT_NE(file, std::string::npos) << text;
  ASSERT_NE(size, std::string::npos) << text;
  ASSERT_NE(end, std::string::npos) << text;
  EXPECT_LT(file, size) << text;
  EXPECT_LT(size, end) << text;
  EXPECT_EQ(text.find("(100%)", size + sizeLine.size()), std::string::npos) << text;  // once
}

}  // namespace
}  // namespace gatehouse::headless
