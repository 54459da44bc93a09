#pragma once
// The engine's ports over Qt: the UI thread is the GUI thread, message boxes are QMessageBox, and
// the labels are QLabels that keep a Tag.

#include <QLabel>
#include <QMessageBox>
#include <QObject>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "engine/base/ports.h"

namespace gatehouse {

// Create on the GUI thread; Synchronize and Queue may then be called from any thread.
class TQtUiThread : public TUiThread {
 public:
  TQtUiThread();
  ~TQtUiThread() override;

  // On the GUI thread itself fn runs at once; elsewhere a blocking-queued call. An exception that
  // fn throws is raised again in the caller.
  void Synchronize(std::function<void()> fn) override;
  void Queue(const void* owner, std::function<void()> fn) override;
  void RemoveQueued(const void* owner) override;

  // GUI thread: runs the calls already posted to it. A window that waits for a run to end calls
  // this while it waits, so that a worker blocked in Synchronize can finish.
  void RunPending() override;

 private:
  QObject FReceiver;  // lives on the GUI thread; the queued calls are posted to it
  std::mutex FMutex;
  // Per owner: how many queued calls are pending, and the generation RemoveQueued last started.
  // A call runs only if its owner's generation is still the one it was queued under.
  std::map<const void*, std::uint64_t> FPending;
  std::map<const void*, std::uint64_t> FGeneration;
};

// Modal boxes without owner and with one OK button, shown on the GUI thread; the caller waits.
// A notice is a box of its own beside the windows that the caller does not wait for; a later one
// takes its place.
class TQtDialogs : public TDialogs {
 public:
  explicit TQtDialogs(TUiThread& ui) : FUi(ui) {}
  ~TQtDialogs() override;
  TQtDialogs(const TQtDialogs&) = delete;
  TQtDialogs& operator=(const TQtDialogs&) = delete;
  void MessageBox(const std::u16string& text, const std::u16string& caption, TMsgIcon icon) override;
  void Notice(const std::u16string& text) override;

 private:
  TUiThread& FUi;
  std::unique_ptr<QMessageBox> FNotice;  // GUI thread only
};

// A transparent text label driven by an update run. UI thread only.
class TLabel : public QLabel, public TLabelPort {
 public:
  explicit TLabel(QWidget* parent = nullptr);

  void SetCaption(const std::u16string& caption) override;
  std::u16string Caption() const override;
  void SetVisible(bool visible) override { setVisible(visible); }
  bool Visible() const override { return !isHidden(); }
  void SetTag(int tag) override { FTag = tag; }
  int Tag() const override { return FTag; }

 private:
  int FTag = 0;
};

}  // namespace gatehouse
