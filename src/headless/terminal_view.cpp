/*
 * Shows the run's texts and total progress as one line redrawn in place on a terminal, or as
 * separate lines elsewhere. The setters for captions, visibility and bars store their value and
 * then call Changed, which decides whether to print now, hold the text back or drop it. Finish
 * brings out what was held back, so it belongs after the last change. One mutex keeps output from
 * Changed, Finish and MessageBox from mixing.
 */
#include "headless/terminal_view.h"

#include <algorithm>
#include <utility>

#include "core/text.h"
#include "platform/terminal.h"

namespace gatehouse::headless {
namespace {

constexpr auto kRedrawInterval = std::chrono::milliseconds(100);
constexpr auto kPlainInterval = std::chrono::seconds(2);
constexpr int kBarWidth = 24;

// A caption as the terminal shows it: it may carry a file name from the server.
std::string Shown(const TTermLabel& label) {
  return Utf16ToUtf8(Displayable(label.Caption()));
}

int TerminalColumns(std::FILE* out) {
  const int columns = platform::TerminalColumns(out);
  return columns > 0 ? columns : 80;
}

// Cuts a UTF-8 line to at most `columns` characters, counting code points.
std::string FitColumns(const std::string& line, int columns) {
  int seen = 0;
  // Bytes of the form 10xxxxxx continue a character and are not counted. The cut falls before the
  // first byte of the character that is one too many, so none is split: "aéb" at 2 columns gives
  // "aé".
  for (std::size_t i = 0; i < line.size(); ++i) {
    if ((static_cast<unsigned char>(line[i]) & 0xC0) != 0x80 && ++seen > columns) return line.substr(0, i);
  }
  return line;
}

}  // namespace

bool IsTerminal(std::FILE* stream) {
  return platform::IsTerminal(stream);
}

void TTermLabel::SetCaption(const std::u16string& caption) {
  FCaption = caption;
  // All labels share this class, so the address tells the status label, whose changes skip the
  // throttling, from the others.
  FView.Changed(this == &FView.lblStatus);
}

void TTermLabel::SetVisible(bool visible) {
  FVisible = visible;
  FView.Changed(false);
}

void TTermBar::SetPosition(std::int64_t position) {
  FPosition = position;
  FView.Changed(false);
}

void TTermBar::SetMax(std::int64_t max) {
  FMax = max;
  FView.Changed(false);
}

TTerminalView::TTerminalView(std::FILE* out, std::FILE* err, bool interactive)
    : FOut(out), FErr(err), FInteractive(interactive) {}

std::string TTerminalView::StatusLine() const {
  return Shown(lblStatus);
}

void TTerminalView::Changed(bool statusChanged) {
  std::lock_guard lock(FOutput);
  const auto now = std::chrono::steady_clock::now();
  if (FInteractive) {
    // A status change is drawn at once and restarts the interval for the progress updates that
    // follow it.
    if (statusChanged || now - FLastDraw >= kRedrawInterval) {
      FLastDraw = now;
      Redraw();
    }
    return;
  }
  const std::string status = StatusLine();
  const bool sized = downloadStatus.Visible() && !downloadStatus.Caption().empty();
  // Setting the same status again prints nothing, as a plain log would only repeat the line.
  const bool newStatus = statusChanged && !status.empty() && status != FLastStatus;
  // A step that ended within the interval still shows where it got to, before what follows it.
  if (newStatus || !sized) PrintProgress(std::exchange(FHeldProgress, {}));
  if (newStatus) {
    FLastStatus = status;
    std::fprintf(FOut, "%s\n", status.c_str());
    std::fflush(FOut);
  }
  std::string progress;
  if (sized) progress = Shown(downloadStatus);
  if (speedStatus.Visible() && !speedStatus.Caption().empty())
    progress += (progress.empty() ? "" : "  ") + Shown(speedStatus);
  if (progress.empty() || progress == FLastProgress) return;
  // Within the interval a text with a size is held, each newer one replacing the last, while a
  // speed alone is dropped. Status lines do not restart this interval.
  if (now - FLastDraw >= kPlainInterval) {
    FLastDraw = now;
    FHeldProgress.clear();
    PrintProgress(progress);
  } else if (sized) {
    FHeldProgress = progress;
  }
}

void TTerminalView::PrintProgress(const std::string& progress) {
  if (progress.empty() || progress == FLastProgress) return;
  FLastProgress = progress;
  std::fprintf(FOut, "  %s\n", progress.c_str());
  std::fflush(FOut);
}

void TTerminalView::Redraw() {
  const std::int64_t max = total_progress.Max();
  // Keeps the position between 0 and the maximum, so that filled stays within the bar and neither
  // string length below turns negative. Position 150 of 200 fills 18 of the 24 cells and shows
  // 75%.
  const std::int64_t pos =
      std::clamp<std::int64_t>(total_progress.Position(), 0, std::max<std::int64_t>(max, 0));
  const int filled = max > 0 ? static_cast<int>(pos * kBarWidth / max) : 0;
  const int percent = max > 0 ? static_cast<int>(pos * 100 / max) : 0;
  std::string line = "[" + std::string(filled, '#') + std::string(kBarWidth - filled, '.') + "] ";
  line += std::to_string(percent) + "%  " + StatusLine();
  if (downloadStatus.Visible() && !downloadStatus.Caption().empty()) line += "  " + Shown(downloadStatus);
  if (speedStatus.Visible() && !speedStatus.Caption().empty()) line += "  " + Shown(speedStatus);
  // One column stays free so that the line does not wrap; the return to the line start below could
  // not clear a wrapped one.
  line = FitColumns(line, TerminalColumns(FOut) - 1);
  // Returns to the line start and erases to its end, so a shorter line leaves nothing of a longer
  // one behind.
  std::fprintf(FOut, "\r\033[K%s", line.c_str());
  std::fflush(FOut);
  FLineOpen = true;
}

void TTerminalView::Finish() {
  std::lock_guard lock(FOutput);
  if (FInteractive) {
    // Drawn regardless of the interval, so the line left on the screen shows the final values.
    Redraw();
    std::fputc('\n', FOut);
    FLineOpen = false;
  } else {
    PrintProgress(std::exchange(FHeldProgress, {}));
    const std::string status = StatusLine();
    if (!status.empty() && status != FLastStatus) std::fprintf(FOut, "%s\n", status.c_str());
  }
  std::fflush(FOut);
}

void TTerminalView::MessageBox(const std::u16string& text, const std::u16string& caption, TMsgIcon) {
  std::lock_guard lock(FOutput);
  // Ends the in-place line so that the message does not run on from the progress bar; the next
  // redraw opens a new line below it.
  if (FLineOpen) {
    std::fputc('\n', FOut);
    std::fflush(FOut);
    FLineOpen = false;
  }
  std::fprintf(FErr, "%s: %s\n", Utf16ToUtf8(Displayable(caption)).c_str(),
               Utf16ToUtf8(Displayable(text)).c_str());
  std::fflush(FErr);
}

}  // namespace gatehouse::headless
