#pragma once
// TMainForm: the launcher window over Win32. Two instances of the same layout make one window:
// MainForm, the background (a layered window filled with the skin's premultiplied backdrop by
// UpdateLayeredWindow, shaped to its visible pixels, on the taskbar), and MainFormFG, the
// foreground (owned by MainForm, so above it, minimised with it and without a taskbar button of
// its own; shaped by a region to its controls, pure white see-through). A press on a drag area of
// either window drags the pair; the foreground drives the update runs.
// UI thread only.

#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/bundle.h"
#include "core/form_layout.h"
#include "engine/base/download_settings.h"
#include "engine/base/ports.h"
#include "engine/base/thread.h"
#include "engine/run/form_controller.h"
#include "engine/run/window_run.h"
#include "win32gui/controls.h"
#include "win32gui/dib.h"
#include "win32gui/dpi.h"
#include "win32gui/image_button.h"
#include "win32gui/png_pack.h"
#include "win32gui/window.h"

namespace gatehouse::win32gui {

class TWin32UiThread;

// What the windows are given rather than reach for.
struct TFormServices : TFormContext {};

class TMainForm : private TWindow, private TControlHost {
 public:
  // The frame timer's id; the image buttons' timers take their own addresses, never this.
  static constexpr UINT_PTR FrameTimerId = 1;

  // background: null for MainForm, MainForm for MainFormFG. Creates the window (hidden) and the
  // controls of the layout. Throws TError for a layout that names a missing picture or lacks a
  // control the form needs.
  TMainForm(const FormLayout& layout, TFormServices& services, TMainForm* background = nullptr);
  // Asks a running update run to stop and waits for it, then destroys the window.
  ~TMainForm() override;

  // The creation handler: the background or the foreground set-up. An error is shown in the
  // standard error box and the rest of the set-up is skipped.
  void FormCreate();
  // Shows the window at the centre of the work area, or where its partner already shows.
  void ShowCentred();
  using TWindow::Handle;
  bool IsBackground() const { return FIsBackground; }
  // The DPI the window is drawn at (TControlHost).
  int Dpi() const override { return FDpi; }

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
  TPanel* Panel1 = nullptr;

  const std::vector<std::u16string>& Texts() const { return FForm.Texts(); }
  const TTaskbarHolder& Taskbar() const { return FForm.Taskbar(); }
  void ApplyLanguage(const std::u16string& variablePart);
  void SwitchLanguage(TImgBtn* button);

  // The button handlers; a click reaches them through Guarded.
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

 private:
  // Building (main_form.cpp).
  void BuildControls(const FormLayout& layout);
  std::unique_ptr<TControl> BuildControl(const ControlSpec& spec);
  Bitmap Picture(const std::string& name) const;
  void BackgroundSetUp();
  void ForegroundSetUp();
  // The background's backdrop at the window's DPI: its content, and its shape.
  void MakeBackdrop();
  // The foreground's shape at the window's DPI: its region, the backdrop it shows and its drag areas.
  void MakeShape();
  void LoadPack();
  void LoadIcon();
  void UpdateLayered();
  // The foreground's taskbar object for MainForm's button, made anew: the shell takes calls for a
  // button only once it has said the button exists (TaskbarButtonCreated), again after a restart.
  void MakeTaskbarObject();
  void StartRun(bool fullCheck, bool makeBackup);
  bool RunActive() const;
  void ShowError(const std::string& message);
  void Guarded(const std::function<void()>& handler);
  TMainForm* MainForm() { return FIsBackground ? this : FPartner; }

  // Languages (main_form_language.cpp).
  void LoadFonts();
  TFormController::TLanguageView LanguageView();

  // Actions (main_form_actions.cpp).
  void OpenLink(const std::string& key);

  // Messages (main_form_window.cpp).
  LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
  void Paint();
  // Composes the controls over white on the canvas of the window's size, within area: each control
  // that reaches into it is drawn whole, so the canvas is up to date inside area only.
  TDib& Compose(const Rect& area);
  // The foreground's content within area: the composed canvas with pure white and what lies
  // outside its shape see-through, into the frame the window system is given; only area is sent.
  void Render(const Rect& area);
  void Render() { Render(Rect{0, 0, FWidth, FHeight}); }
  // Once a frame (FrameTimerId): what the controller has to show, or the end on a stop signal.
  void Frame();
  LRESULT HitTest(WPARAM wParam, LPARAM lParam);
  // The window is drawn at a new DPI (moved to another monitor, or the monitor's scale changed):
  // everything is scaled anew and the window takes the size the DPI gives it at the place the
  // system suggests, or over its partner.
  void DpiChanged(int dpi, const RECT& suggested);
  void Moved();
  void MouseMove(int x, int y);
  void MouseLeft();
  void ButtonDown(int x, int y);
  void ButtonUp(bool left, int x, int y);
  TImgBtn* ButtonAt(int x, int y) const;
  void Close();
  // TControlHost.
  void InvalidateArea(const Rect& area, bool now) override;
  void SetControlTimer(UINT_PTR id, UINT interval) override;
  TDialogs& Dialogs() override { return *FServices.dialogs; }

  TFormServices& FServices;
  TMainForm* FPartner = nullptr;  // the other window of the pair
  bool FIsBackground = true;
  int FDpi = LogicalDpi;   // what the window is drawn at
  int FLayoutWidth = 800;  // in logical pixels
  int FLayoutHeight = 600;
  int FWidth = 800;  // in the window's pixels, as every other coordinate here
  int FHeight = 600;
  std::vector<std::unique_ptr<TControl>> FControls;  // in stacking order
  std::vector<TImgBtn*> FButtons;
  std::map<std::string, std::string> FLinks;
  std::vector<TFontMemResource> FFonts;
  TIcon FIcon;  // MainForm's, on its taskbar button

  TFormController FForm;
  TPngPack FPack;
  Mask FHitMask;
  std::unique_ptr<TDib> FBackdrop;  // MainForm's premultiplied content
  std::unique_ptr<TDib> FCanvas;    // the foreground's picture, composed where it changes
  std::unique_ptr<TDib> FFrame;     // what the window system shows of the foreground
  Mask FShape;                      // the foreground's window shape
  Bitmap FClearBackdrop;            // the foreground's backdrop, white keyed out, premultiplied
  bool FLayeredContent = false;     // the foreground is filled by Render, not by painting
  bool FRenderPending = false;
  Rect FDirty;  // what changed since the last render; empty when nothing did
  bool FPageLoaded = false;

  bool FDragByForeground = false;  // the foreground's last hit test found a drag area
  TImgBtn* FHover = nullptr;       // the button under the mouse
  TImgBtn* FPressedButton = nullptr;
  bool FTrackingLeave = false;
  UINT FTaskbarButtonCreated = 0;  // the shell's registered message
  bool FTaskbarButton = false;     // MainForm: the shell has made its button
};

}  // namespace gatehouse::win32gui
