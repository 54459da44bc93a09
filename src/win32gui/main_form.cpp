#include "win32gui/main_form.h"

#include "core/form_handlers.h"
#include "core/links.h"
#include "core/text.h"
#include "engine/base/settings.h"
#include "engine/run/window_run.h"
#include "skin/shape.h"
#include "win32gui/taskbar.h"
#include "win32gui/ui_thread.h"
#include "win32gui/wic.h"

namespace gatehouse::win32gui {

namespace {

template <typename T>
T* Control(const std::map<std::string, TControl*>& controls, const std::string& name) {
  const auto it = controls.find(name);
  T* control = it == controls.end() ? nullptr : dynamic_cast<T*>(it->second);
  if (!control) throw TError("Layout: no control " + name + " of the right kind");
  return control;
}

int FormNumber(const FormLayout& layout, const char* key, int fallback) {
  const auto it = layout.form.find(key);
  return it == layout.form.end() ? fallback : std::stoi(it->second);
}

COLORREF ColourRef(std::uint32_t rgb) {
  return RGB(rgb >> 16 & 0xff, rgb >> 8 & 0xff, rgb & 0xff);
}

}  // namespace

TMainForm::TMainForm(const FormLayout& layout, TFormServices& services, TMainForm* background)
    : FServices(services),
      FPartner(background),
      FIsBackground(background == nullptr),
      FForm(services, [this](const std::string& message) { ShowError(message); }) {
  FLayoutWidth = FormNumber(layout, "width", 800);
  FLayoutHeight = FormNumber(layout, "height", 600);
  // The background is the application's window on the taskbar; the foreground is owned by it.
  Create(L"GatehouseMainForm", FIsBackground ? WS_EX_APPWINDOW : WS_EX_TOOLWINDOW,
         FIsBackground ? WS_POPUP | WS_MINIMIZEBOX | WS_SYSMENU : WS_POPUP, FServices.title,
         FIsBackground ? nullptr : FPartner->Handle());
  FDpi = WindowDpi(Handle());
  FWidth = Scaled(FLayoutWidth, FDpi);
  FHeight = Scaled(FLayoutHeight, FDpi);
  ::SetWindowPos(Handle(), nullptr, 0, 0, FWidth, FHeight, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  if (FPartner) FPartner->FPartner = this;
  ::SetTimer(Handle(), FrameTimerId, TFormController::FrameMilliseconds, nullptr);
  if (FIsBackground) {
    FTaskbarButtonCreated = ::RegisterWindowMessageW(L"TaskbarButtonCreated");
    // Also when the launcher runs elevated and the shell does not.
    if (FTaskbarButtonCreated != 0)
      ::ChangeWindowMessageFilterEx(Handle(), FTaskbarButtonCreated, MSGFLT_ALLOW, nullptr);
  }
  BuildControls(layout);
  if (const std::string* links = FForm.Resource(TResourceType::RawData, LinksResourceName))
    FLinks = ParseLinks(*links);
}

TMainForm::~TMainForm() {
  FForm.StopRun();
  if (FPartner) FPartner->FPartner = nullptr;
  FHover = FPressedButton = nullptr;
  FButtons.clear();
  FControls.clear();
  Destroy();
}

void TMainForm::BuildControls(const FormLayout& layout) {
  std::map<std::string, TControl*> controls;
  for (const ControlSpec& spec : layout.controls) {
    std::unique_ptr<TControl> control = BuildControl(spec);
    if (auto* button = dynamic_cast<TImgBtn*>(control.get())) {
      FButtons.push_back(button);
      if (!spec.handler.empty()) {
        const auto handler = FormHandlers<TMainForm>().find(spec.handler);
        if (handler == FormHandlers<TMainForm>().end())
          throw TError("Layout: unknown handler " + spec.handler);
        button->OnClick = [this, h = handler->second] { Guarded([this, h] { (this->*h)(); }); };
      }
    }
    controls[spec.name] = control.get();
    FControls.push_back(std::move(control));
  }
  this->background = Control<TImage>(controls, "background");
  downloadStatus = Control<TLabel>(controls, "downloadStatus");
  file_progress = Control<TALProgressBar>(controls, "file_progress");
  CloseBtn = Control<TImgBtn>(controls, "CloseBtn");
  total_progress = Control<TALProgressBar>(controls, "total_progress");
  MinBtn = Control<TImgBtn>(controls, "MinBtn");
  WebsiteBtn = Control<TImgBtn>(controls, "WebsiteBtn");
  ForumBtn = Control<TImgBtn>(controls, "ForumBtn");
  FbBtn = Control<TImgBtn>(controls, "FbBtn");
  CpBtn = Control<TImgBtn>(controls, "CpBtn");
  engBtn = Control<TImgBtn>(controls, "engBtn");
  secondlangBtn = Control<TImgBtn>(controls, "secondlangBtn");
  StartBtn = Control<TImgBtn>(controls, "StartBtn");
  FullCheckBtn = Control<TImgBtn>(controls, "FullCheckBtn");
  lblStatus = Control<TLabel>(controls, "lblStatus");
  speedStatus = Control<TLabel>(controls, "speedStatus");
  Panel1 = Control<TPanel>(controls, "Panel1");
}

std::unique_ptr<TControl> TMainForm::BuildControl(const ControlSpec& spec) {
  const Rect bounds{spec.left, spec.top, spec.width, spec.height};
  TControlHost& host = *this;
  switch (spec.kind) {
    case TControlKind::Image: {
      auto image = std::make_unique<TImage>(host, spec.name, bounds, spec.visible, spec.tag);
      image->SetAutoSize(true);
      return image;
    }
    case TControlKind::Bar: {
      auto bar = std::make_unique<TALProgressBar>(host, spec.name, bounds, spec.visible, spec.tag);
      bar->SetBackground(Picture(spec.Property("background")));
      bar->SetBar(Picture(spec.Property("bar")));
      bar->SetDecoration(Picture(spec.Property("decoration")));
      bar->SetPeak(Picture(spec.Property("peak")));
      bar->SetMax(spec.IntProperty("max", 100));
      return bar;
    }
    case TControlKind::Button: {
      // Sized before its pictures arrive: the button checks them against its size.
      auto button = std::make_unique<TImgBtn>(host, spec.name, bounds, spec.visible, spec.tag);
      button->SetAutoSize(true);
      for (const auto& [key, set] :
           std::initializer_list<std::pair<const char*, void (TImgBtn::*)(const Bitmap&)>>{
               {"up", &TImgBtn::SetUpPict},
               {"over", &TImgBtn::SetOverPict},
               {"down", &TImgBtn::SetDownPict},
               {"disabled", &TImgBtn::SetDisPict},
           }) {
        if (const std::string name = spec.Property(key); !name.empty()) (button.get()->*set)(Picture(name));
      }
      if (const std::string name = spec.Property("picture"); !name.empty()) button->SetPicture(Picture(name));
      button->SetEnabled(spec.enabled);
      return button;
    }
    case TControlKind::Label:
      return std::make_unique<TLabel>(host, spec.name, bounds, spec.visible, spec.tag,
                                      Utf8ToUtf16(spec.Property("font", "Tahoma")),
                                      spec.IntProperty("font_size", 13), spec.Property("bold") == "yes",
                                      ColourRef(ParseColour(spec.Property("colour", "#000000"))));
    case TControlKind::Panel:
      return std::make_unique<TPanel>(host, spec.name, bounds, spec.visible,
                                      Utf8ToUtf16(spec.Property("caption")));
  }
  throw TError("Layout: control " + spec.name + " of an unknown kind");
}

Bitmap TMainForm::Picture(const std::string& name) const {
  const std::string* bytes = FForm.Resource(TResourceType::RawData, name);
  if (!bytes) throw TError("Missing picture " + name);
  try {
    return DecodePng(*bytes);
  } catch (const TError& e) {
    throw TError("Picture " + name + ": " + e.what());
  }
}

void TMainForm::ShowError(const std::string& message) {
  FServices.dialogs->MessageBox(Utf8ToUtf16(message), FServices.title, TMsgIcon::Error);
}

void TMainForm::Guarded(const std::function<void()>& handler) {
  // Nothing may unwind through the window procedure: an error stops at its handler.
  RunGuarded(handler, [this](const std::string& message) { ShowError(message); });
}

void TMainForm::FormCreate() {
  Guarded([this] {
    if (FIsBackground)
      BackgroundSetUp();
    else
      ForegroundSetUp();
  });
}

void TMainForm::LoadPack() {
  FForm.LoadPack([this](const std::string& bytes) { FPack.Assign(bytes); });
}

void TMainForm::LoadIcon() {
  // The bundle's icon is a PNG picture, which an icon resource may hold since Windows Vista. An
  // icon that does not load leaves the system's own: nothing else depends on it.
  const std::string* png = FForm.Resource(TResourceType::RawData, "ICON");
  if (!png || png->size() > 0xFFFFFFFFu) return;
  FIcon.Reset(::CreateIconFromResourceEx(reinterpret_cast<BYTE*>(const_cast<char*>(png->data())),
                                         static_cast<DWORD>(png->size()), TRUE, 0x00030000, 0, 0,
                                         LR_DEFAULTCOLOR));
  if (!FIcon) return;
  ::SendMessageW(Handle(), WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(FIcon.Get()));
  ::SendMessageW(Handle(), WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(FIcon.Get()));
}

void TMainForm::BackgroundSetUp() {
  FForm.PrepareBackground();
  LoadIcon();
  LoadPack();
  MakeBackdrop();
  ::SetWindowPos(Handle(), nullptr, 0, 0, FWidth, FHeight, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  ::SetWindowLongPtrW(Handle(), GWL_EXSTYLE, ::GetWindowLongPtrW(Handle(), GWL_EXSTYLE) | WS_EX_LAYERED);
  UpdateLayered();

  // MainForm keeps no controls: the foreground shows them.
  FHover = FPressedButton = nullptr;
  FButtons.clear();
  while (!FControls.empty()) FControls.pop_back();
  this->background = nullptr;
  downloadStatus = lblStatus = speedStatus = nullptr;
  file_progress = total_progress = nullptr;
  CloseBtn = MinBtn = WebsiteBtn = ForumBtn = FbBtn = CpBtn = engBtn = secondlangBtn = StartBtn =
      FullCheckBtn = nullptr;
  Panel1 = nullptr;
}

void TMainForm::MakeBackdrop() {
  const Bitmap image = FPack.GetImage(-1);
  FLayoutWidth = image.width;
  FLayoutHeight = image.height;
  FWidth = Scaled(FLayoutWidth, FDpi);
  FHeight = Scaled(FLayoutHeight, FDpi);
  const Bitmap scaled = ScaledPicture(image, FWidth, FHeight);
  // Where the backdrop has alpha 0 a press reaches whatever lies behind the launcher; the region
  // says so also where the window system draws such pixels (without a compositor).
  TRegion shape = RegionOf(VisiblePixels(scaled));
  if (!::SetWindowRgn(Handle(), shape.Get(), TRUE)) ThrowLastError("SetWindowRgn");
  shape.Release();  // the window owns it now
  FBackdrop = std::make_unique<TDib>(FWidth, FHeight);
  FBackdrop->Put(Premultiplied(scaled));
}

void TMainForm::ForegroundSetUp() {
  LoadPack();
  LoadFonts();
  ApplyLanguage({});

  // Keyed before it is resampled, so the see-through white fades out smoothly at its edges.
  this->background->SetPicture(WhiteKeyed(FPack.GetImage(-1)));
  MakeShape();

  // Pure white is see-through. The whole picture goes to the window system with white (and what
  // lies outside the shape) at alpha 0, rather than as a colour key over painted pixels: a window
  // system that shapes a colour-keyed window by its key alone (Wine does) would otherwise show the
  // unpainted pixels outside the region; on Windows both give the same picture and hit test.
  ::SetWindowLongPtrW(Handle(), GWL_EXSTYLE, ::GetWindowLongPtrW(Handle(), GWL_EXSTYLE) | WS_EX_LAYERED);
  FLayeredContent = true;
  Render();

  if (FPartner && FPartner->FTaskbarButton) MakeTaskbarObject();

  StartBtn->SetEnabled(false);
  FullCheckBtn->SetEnabled(false);

  // The news panel stays a hidden placeholder: the launcher never gives it an address.
  FPageLoaded = false;

  StartRun(false, AppSettings.make_backup);
}

void TMainForm::MakeShape() {
  FClearBackdrop = Premultiplied(this->background->Picture());
  std::vector<ShapePart> parts{{Panel1->Bounds(), nullptr}};
  for (const auto& c : FControls) {
    if (!c->Shown() || c.get() == this->background) continue;
    const auto* button = dynamic_cast<const TImgBtn*>(c.get());
    parts.push_back({c->Bounds(), button ? &button->Picture() : nullptr});
  }
  FShape = WindowShape(FWidth, FHeight, parts);
  TRegion shape = RegionOf(FShape);
  if (!::SetWindowRgn(Handle(), shape.Get(), TRUE)) ThrowLastError("SetWindowRgn");
  shape.Release();  // the window owns it now

  std::vector<Rect> dragAreas;
  for (const auto& c : FControls)
    if (c->Shown() && c->LayoutTag() != 0 && !dynamic_cast<const TImgBtn*>(c.get()))
      dragAreas.push_back(c->Bounds());
  FHitMask = DragAreas(FWidth, FHeight, dragAreas);
}

void TMainForm::MakeTaskbarObject() {
  TTaskbarHolder& taskbar = FForm.Taskbar();
  // The run looks into the holder at each use, on this thread: it sees the new object from now on.
  taskbar = MakeTaskbar(FPartner ? FPartner->Handle() : Handle());
  if (taskbar) taskbar->SetProgressState(RunActive() ? TTaskbarState::Normal : TTaskbarState::NoProgress);
}

void TMainForm::StartRun(bool fullCheck, bool makeBackup) {
  FForm.StartRun(
      {lblStatus, downloadStatus, speedStatus, file_progress, total_progress, StartBtn, FullCheckBtn},
      fullCheck, makeBackup);
}

bool TMainForm::RunActive() const {
  const TMainForm* foreground = FIsBackground ? FPartner : this;
  return foreground && foreground->FForm.RunActive();
}

void TMainForm::ShowCentred() {
  RECT area{0, 0, ::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN)};
  MONITORINFO monitor{};
  monitor.cbSize = sizeof(monitor);
  if (::GetMonitorInfoW(::MonitorFromWindow(Handle(), MONITOR_DEFAULTTOPRIMARY), &monitor))
    area = monitor.rcWork;
  int left = area.left + (area.right - area.left - FWidth) / 2;
  int top = area.top + (area.bottom - area.top - FHeight) / 2;
  // The pair is one window: the second to show takes the place of the first, whatever their sizes
  // (a backdrop need not be the layout's size).
  if (RECT partner{};
      FPartner && ::IsWindowVisible(FPartner->Handle()) && ::GetWindowRect(FPartner->Handle(), &partner)) {
    left = partner.left;
    top = partner.top;
  }
  ::SetWindowPos(Handle(), nullptr, left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  ::ShowWindow(Handle(), SW_SHOW);
  // A window system may drop the content of a hidden layered window that moves (Wine does).
  if (FLayeredContent) Guarded([this] { Render(); });
  ::UpdateWindow(Handle());
}

void TMainForm::UpdateLayered() {
  const TWindowDc screen(nullptr);
  SIZE size{FWidth, FHeight};
  POINT origin{0, 0};
  BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
  if (!::UpdateLayeredWindow(Handle(), screen.Get(), nullptr, &size, FBackdrop->Dc(), &origin, 0, &blend,
                             ULW_ALPHA))
    ThrowLastError("UpdateLayeredWindow");
}

}  // namespace gatehouse::win32gui
