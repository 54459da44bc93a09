#pragma once
// The terminal front end's controls: status, size and speed lines and a progress bar, redrawn in
// place on a terminal and printed as plain lines otherwise. Message boxes become "caption: text"
// lines on standard error.
//
// Threads: the controls are touched on the UI thread (the task loop); MessageBox may be called from
// any thread.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

#include "engine/base/ports.h"

namespace gatehouse::headless {

class TTerminalView;

class TTermLabel : public TLabelPort {
 public:
  explicit TTermLabel(TTerminalView& view) : FView(view) {}
  void SetCaption(const std::u16string& caption) override;
  std::u16string Caption() const override { return FCaption; }
  void SetVisible(bool visible) override;
  bool Visible() const override { return FVisible; }
  void SetTag(int tag) override { FTag = tag; }
  int Tag() const override { return FTag; }

 private:
  TTerminalView& FView;
  std::u16string FCaption;
  bool FVisible = true;
  int FTag = 0;
};

class TTermBar : public TProgressBarPort {
 public:
  explicit TTermBar(TTerminalView& view) : FView(view) {}
  void SetPosition(std::int64_t position) override;
  std::int64_t Position() const override { return FPosition; }
  void SetMax(std::int64_t max) override;
  std::int64_t Max() const override { return FMax; }

 private:
  TTerminalView& FView;
  std::int64_t FPosition = 0;
  std::int64_t FMax = 100;
};

using TTermButton = TButtonState;

class TTerminalView : public TDialogs {
 public:
  // interactive: redraw one line in place (a terminal); otherwise print plain lines.
  TTerminalView(std::FILE* out, std::FILE* err, bool interactive);

  TTermLabel lblStatus{*this};
  TTermLabel downloadStatus{*this};
  TTermLabel speedStatus{*this};
  TTermBar file_progress{*this};
  TTermBar total_progress{*this};
  TTermButton StartBtn;
  TTermButton FullCheckBtn;

  void MessageBox(const std::u16string& text, const std::u16string& caption, TMsgIcon icon) override;

  // Called by the controls after a change; status changes are always shown, progress is throttled.
  void Changed(bool statusChanged);
  // Ends the in-place line so that later output starts on a fresh line.
  void Finish();

 private:
  void Redraw();
  std::string StatusLine() const;
  // Prints a plain progress line unless it is empty or the last one printed.
  void PrintProgress(const std::string& progress);

  std::mutex FOutput;
  std::FILE* FOut;
  std::FILE* FErr;
  bool FInteractive;
  bool FLineOpen = false;
  std::string FLastStatus;
  std::string FLastProgress;
  std::string FHeldProgress;  // the latest progress with a size, not yet printed for the interval
  std::chrono::steady_clock::time_point FLastDraw{};
};

// True when the stream is a terminal.
bool IsTerminal(std::FILE* stream);

}  // namespace gatehouse::headless
