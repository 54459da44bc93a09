#pragma once
// TMainForm: the launcher window. Two instances of the same layout make one window: MainForm, the
// background (the skin's backdrop with per-pixel alpha, no controls), and MainFormFG, the
// foreground (the controls, its shape cut down to them) kept exactly on top of it. A press on a
// drag area of either window drags the pair; the foreground drives the update runs.
// UI thread only.

#include <QImage>
#include <QPoint>
#include <QRegion>
#include <QWidget>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/bundle.h"
#include "core/form_layout.h"
#include "engine/base/download_settings.h"
#include "engine/base/ports.h"
#include "engine/base/thread.h"
#include "engine/run/form_controller.h"
#include "engine/run/window_run.h"
#include "gui/png_pack.h"

namespace gatehouse {

class TALProgressBar;
class TImage;
class TImgBtn;
class TLabel;
class TQtUiThread;

// What the windows are given rather than reach for, so that tests can hand in their own.
struct TFormServices : TFormContext {
  std::function<TTaskbarHolder()> taskbar;  // empty: MakeTaskbar
};

class TMainForm : public QWidget {
  Q_OBJECT

 public:
  // background: null for MainForm, MainForm for MainFormFG. Builds the controls of the layout.
  // Throws TError for a layout that names a missing picture or lacks a control the form needs.
  TMainForm(const FormLayout& layout, TFormServices& services, TMainForm* background = nullptr);
  // Asks a running update run to stop and waits for it.
  ~TMainForm() override;

  // The creation handler: the background or the foreground set-up. An error is shown in the
  // standard error box and the rest of the set-up is skipped.
  void FormCreate();
  bool IsBackground() const { return FIsBackground; }
  // Shows the window at the centre of the screen, or where its partner already shows.
  void ShowCentred();

  // The controls of the layout (null in MainForm once its set-up has freed them).
  TImage* background = nullptr;
  TLabel* downloadStatus = nullptr;
  TALProgressBar* file_progress = nullptr;
  TImgBtn* CloseBtn = nullptr;
  TALProgressBar* total_progress = nullptr;
  TImgBtn* MinBtn = nullptr;
  TImgBtn* WebsiteBtn = nullptr;
  TImgBtn* ForumBtn = nullptr;
  TImgBtn* FbBtn = nullptr;
  TImgBtn* CpBtn = nullptr;
  TImgBtn* engBtn = nullptr;
  TImgBtn* secondlangBtn = nullptr;
  TImgBtn* StartBtn = nullptr;
  TImgBtn* FullCheckBtn = nullptr;
  TLabel* lblStatus = nullptr;
  TLabel* speedStatus = nullptr;
  QWidget* Panel1 = nullptr;

  // The text list of the current language, its base (0 or 100), and the language switch.
  const std::vector<std::u16string>& Texts() const { return FForm.Texts(); }
  int Language() const { return FForm.Language(); }
  void ApplyLanguage(const std::u16string& variablePart);
  void SwitchLanguage(TImgBtn* button);
  // The layout tag of a control (language buttons carry their base).
  int TagOf(const QWidget* control) const;

  const QImage& HitMask() const { return FHitMask; }
  const QImage& Backdrop() const { return FBackdrop; }
  const QRegion& Shape() const { return FShape; }
  TThread* Updater() const { return FForm.Updater(); }
  const TTaskbarHolder& Taskbar() const { return FForm.Taskbar(); }
  QWidget* NewsPanel() const { return FNews; }

  // The button handlers. A click reaches them through Guarded: an error is shown, not thrown on.
  void StartBtnClick();
  void FullCheckBtnClick();
  void MinBtnClick();
  void CloseBtnClick();
  void WebsiteBtnClick() { OpenLink("website"); }
  void DiscordBtnClick() { OpenLink("discord"); }
  void FbBtnClick() { OpenLink("facebook"); }
  void ForumBtnClick() { OpenLink("forum"); }
  void CpBtnClick() { OpenLink("cp"); }
  void LbBtnClick() { OpenLink("lb"); }
  void engBtnClick() { SwitchLanguage(engBtn); }
  void secondlangBtnClick() { SwitchLanguage(secondlangBtn); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void changeEvent(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  bool event(QEvent* event) override;
  void timerEvent(QTimerEvent* event) override;

 private:
  void BuildControls(const FormLayout& layout);
  QWidget* BuildControl(const ControlSpec& spec);
  QImage Picture(const std::string& name) const;

  void BackgroundSetUp();
  void ForegroundSetUp();
  void LoadPack();
  void LoadFonts();
  TFormController::TLanguageView LanguageView();
  void StartRun(bool fullCheck, bool makeBackup);
  // Once a frame: what the controller has to show, or the launcher's end on a stop signal.
  void Frame();
  void OpenLink(const std::string& key);
  void ShowError(const std::string& message);
  // Runs a handler of the window; an error it throws is shown in the standard error box and ends
  // there, and the window goes on.
  void Guarded(const std::function<void()>& handler);

  // A press on a drag area: the window system moves the window, or we do while the button is held.
  void BeginDrag(QMouseEvent* event);
  // Ends a drag that holds the mouse, and lets the mouse go.
  void EndDrag();
  // Whether the pair's update run is still going.
  bool RunActive() const;
  // False while the window is disabled or a modal box is up: such a window neither drags nor pulls.
  bool Interactive() const;

  TFormServices& FServices;
  TMainForm* FPartner = nullptr;  // the other window of the pair
  bool FIsBackground = true;
  std::map<const QWidget*, int> FTags;
  std::map<std::string, std::string> FLinks;

  TFormController FForm;
  TPngPack FPack;
  QImage FHitMask;
  QImage FBackdrop;  // MainForm's premultiplied content
  QRegion FShape;
  QWidget* FNews = nullptr;
  bool FPageLoaded = false;

  bool FDragByForeground = false;  // the foreground's last press found a drag area
  bool FManualDrag = false;
  QPoint FDragOffset;
  bool FHiddenWithPartner = false;
  int FFrameTimer = 0;
};

// The skin's image with its colours premultiplied by alpha (c * a / 255, rounded to nearest).
QImage Premultiplied(const QImage& image);
// The pixels of the backdrop that are not fully transparent: the background window's shape, so
// that a press where the image has alpha 0 reaches whatever lies behind the launcher.
QRegion VisiblePixels(const QImage& image);
// Pure white made see-through: the foreground's colour key.
QImage WhiteKeyed(const QImage& image);
// The foreground's shape: Panel1's bounds, every visible control but `background`, and the
// alpha-0 pixels of image buttons toggled by exclusive-or.
QRegion WindowShape(const QWidget& form, const QWidget* panel, const QWidget* background);
// Drag areas: white where a visible control with a non-zero tag that is not an image button lies.
QImage BuildHitMask(const QWidget& form, const std::map<const QWidget*, int>& tags);

}  // namespace gatehouse
