/*
 * Runs the launcher window, which is a pair of top-level widgets of one class built from the same
 * layout. The one made without a partner is the background: it drops its controls and paints the
 * backdrop. The other keeps the controls and starts the update run. Construction builds the
 * controls, FormCreate then sets up the window's role, and ShowCentred places it. Each window
 * points to the other, and they use this to move, hide, restore and close together, while FForm
 * carries the run and the work of each frame.
 */
#include "gui/main_form.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QTimerEvent>
#include <QWindow>

#include "core/form_handlers.h"
#include "core/links.h"
#include "core/text.h"
#include "engine/base/settings.h"
#include "engine/run/window_run.h"
#include "gui/image.h"
#include "gui/image_button.h"
#include "gui/progress_bar.h"
#include "gui/qt_ports.h"
#include "gui/taskbar.h"

namespace gatehouse {

namespace {

// A missing control and one of another type both throw, so a member set from this is not null.
template <typename T>
T* Control(const std::map<std::string, QWidget*>& controls, const std::string& name) {
  const auto it = controls.find(name);
  T* control = it == controls.end() ? nullptr : dynamic_cast<T*>(it->second);
  if (!control) throw TError("Layout: no control " + name + " of the right kind");
  return control;
}

}  // namespace

TMainForm::TMainForm(const FormLayout& layout, TFormServices& services, TMainForm* background)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint),
      FServices(services),
      FPartner(background),
      FForm(services, [this](const std::string& message) { ShowError(message); }) {
  FIsBackground = background == nullptr;
  // The background exists first and learns of its partner here, so both pointers are set once the
  // second window is being built.
  if (FPartner) FPartner->FPartner = this;
  // The foreground has no task bar button of its own and stays above the background.
  if (!FIsBackground) setWindowFlag(Qt::Tool);
  setAttribute(Qt::WA_TranslucentBackground);
  setWindowTitle(
      !services.title.empty()
          ? QString::fromStdU16String(services.title)
          : QString::fromStdString(layout.form.count("caption") ? layout.form.at("caption") : "Gatehouse"));
  // These sizes hold for the foreground; BackgroundSetUp replaces them with the size of the
  // backdrop picture. std::stoi throws on text that is not a number, which ends the construction.
  setFixedSize(std::stoi(layout.form.count("width") ? layout.form.at("width") : "800"),
               std::stoi(layout.form.count("height") ? layout.form.at("height") : "600"));
  BuildControls(layout);
  FFrameTimer = startTimer(TFormController::FrameMilliseconds);
  if (const std::string* links = FForm.Resource(TResourceType::RawData, LinksResourceName))
    FLinks = ParseLinks(*links);
}

TMainForm::~TMainForm() {
  // The run must end while the controls it reports to still exist: Qt deletes the child widgets in
  // the QWidget destructor, after this body.
  FForm.StopRun();
  // The window that remains tests this pointer before it moves, shows or closes its partner.
  if (FPartner) FPartner->FPartner = nullptr;
}

void TMainForm::BuildControls(const FormLayout& layout) {
  std::map<std::string, QWidget*> controls;
  for (const ControlSpec& spec : layout.controls) {
    QWidget* control = BuildControl(spec);
    FTags[control] = spec.tag;
    // If a name occurs twice, the later control takes the entry; the earlier one stays on the form
    // but is not found by name.
    controls[spec.name] = control;
    if (auto* button = dynamic_cast<TImgBtn*>(control); button && !spec.handler.empty()) {
      // The handler is looked up while building, so a wrong name fails here and not at the first
      // click.
      const auto handler = FormHandlers<TMainForm>().find(spec.handler);
      if (handler == FormHandlers<TMainForm>().end()) throw TError("Layout: unknown handler " + spec.handler);
      connect(button, &TImage::clicked, this,
              [this, h = handler->second] { Guarded([this, h] { (this->*h)(); }); });
    }
  }
  // Every name from here on is required of the layout, for the background as well, although that
  // window deletes its controls later.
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
  Panel1 = Control<QWidget>(controls, "Panel1");
  // The form itself takes the presses on the backdrop: they are hit-tested against the mask.
  this->background->setAttribute(Qt::WA_TransparentForMouseEvents);
}

// Each control is a child of the form from its creation, so Qt frees it with the form, even when a
// later control throws and the construction fails.
QWidget* TMainForm::BuildControl(const ControlSpec& spec) {
  QWidget* control = nullptr;
  switch (spec.kind) {
    case TControlKind::Image: {
      auto* image = new TImage(this);
      image->SetAutoSize(true);
      control = image;
      break;
    }
    case TControlKind::Bar: {
      auto* bar = new TALProgressBar(this);
      // Picture throws when a name yields no image, so a bar's four pictures are not optional as a
      // button's are.
      bar->SetBackground(Picture(spec.Property("background")));
      bar->SetBar(Picture(spec.Property("bar")));
      bar->SetDecoration(Picture(spec.Property("decoration")));
      bar->SetPeak(Picture(spec.Property("peak")));
      bar->SetMax(spec.IntProperty("max", 100));
      control = bar;
      break;
    }
    case TControlKind::Button: {
      auto* button = new TImgBtn(this);
      // Sized before its pictures arrive: the button checks them against its size.
      button->setGeometry(spec.left, spec.top, spec.width, spec.height);
      button->SetAutoSize(true);
      for (const auto& [key, set] :
           std::initializer_list<std::pair<const char*, void (TImgBtn::*)(const QImage&)>>{
               {"up", &TImgBtn::SetUpPict},
               {"over", &TImgBtn::SetOverPict},
               {"down", &TImgBtn::SetDownPict},
               {"disabled", &TImgBtn::SetDisPict},
           }) {
        // A state without a picture name is left unset; calling Picture for it would throw.
        if (const std::string name = spec.Property(key); !name.empty()) (button->*set)(Picture(name));
      }
      if (const std::string name = spec.Property("picture"); !name.empty()) button->SetPicture(Picture(name));
      // Comes after the pictures because it shows the up or disabled one at once, which may
      // replace the picture set just above.
      button->SetEnabled(spec.enabled);
      control = button;
      break;
    }
    case TControlKind::Label: {
      auto* label = new TLabel(this);
      QFont font(QString::fromStdString(spec.Property("font", "DejaVu Sans")));
      // Pixels rather than points keep the text in step with the layout's pixel sizes, whatever
      // the font DPI.
      font.setPixelSize(spec.IntProperty("font_size", 13));
      font.setBold(spec.Property("bold") == "yes");
      label->setFont(font);
      QPalette palette = label->palette();
      palette.setColor(QPalette::WindowText,
                       QColor::fromRgb(ParseColour(spec.Property("colour", "#000000"))));
      label->setPalette(palette);
      label->SetCaption(Utf8ToUtf16(spec.Property("caption")));
      label->SetTag(spec.tag);
      control = label;
      break;
    }
    case TControlKind::Panel: {
      auto* panel = new QLabel(QString::fromStdString(spec.Property("caption")), this);
      panel->setAlignment(Qt::AlignCenter);
      control = panel;
      break;
    }
  }
  control->setObjectName(QString::fromStdString(spec.name));
  // Image buttons size themselves to their pictures; everything else takes the layout's size.
  if (!dynamic_cast<TImgBtn*>(control)) control->setGeometry(spec.left, spec.top, spec.width, spec.height);
  control->setVisible(spec.visible);
  // An image button is left out because its own SetEnabled has already set both its state and the
  // widget's flag.
  if (!dynamic_cast<TImgBtn*>(control)) control->setEnabled(spec.enabled);
  return control;
}

QImage TMainForm::Picture(const std::string& name) const {
  const std::string* bytes = FForm.Resource(TResourceType::RawData, name);
  // Stays null when the resource is absent or its bytes do not decode as PNG; both cases end in
  // the same error.
  QImage image;
  if (bytes)
    image.loadFromData(reinterpret_cast<const uchar*>(bytes->data()), static_cast<int>(bytes->size()), "PNG");
  if (image.isNull()) throw TError("Missing picture " + name);
  return image;
}

int TMainForm::TagOf(const QWidget* control) const {
  // A label is asked first, so a tag changed later through SetTag counts rather than the layout's
  // value kept in FTags. A widget known to neither gives 0.
  if (const auto* label = dynamic_cast<const TLabel*>(control)) return label->Tag();
  const auto it = FTags.find(control);
  return it == FTags.end() ? 0 : it->second;
}

void TMainForm::ShowError(const std::string& message) {
  FServices.dialogs->MessageBox(Utf8ToUtf16(message),
                                QGuiApplication::applicationDisplayName().toStdU16String(), TMsgIcon::Error);
}

void TMainForm::Guarded(const std::function<void()>& handler) {
  // An error thrown through Qt's event loop would end the launcher; it stops at its handler.
  RunGuarded(handler, [this](const std::string& message) { ShowError(message); });
}

void TMainForm::FormCreate() {
  // An error in set-up is shown in a box and ends the set-up at that point; the caller gets no
  // result to test.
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

void TMainForm::BackgroundSetUp() {
  FForm.PrepareBackground();
  LoadPack();
  QImage image;
  FPack.GetImage(-1, image);
  setFixedSize(image.size());
  FBackdrop = Premultiplied(image);
  setMask(VisiblePixels(image));
  // MainForm keeps no controls: the foreground shows them.
  const auto children = findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
  // Only direct children are listed because deleting a widget deletes its own children too; a
  // recursive list would delete those twice. The list is a copy, so the deletions do not disturb
  // the loop.
  for (auto it = children.rbegin(); it != children.rend(); ++it) delete *it;
  this->background = nullptr;
  downloadStatus = lblStatus = speedStatus = nullptr;
  file_progress = total_progress = nullptr;
  CloseBtn = MinBtn = WebsiteBtn = ForumBtn = FbBtn = CpBtn = engBtn = secondlangBtn = StartBtn =
      FullCheckBtn = nullptr;
  Panel1 = nullptr;
  // The keys are the widgets just deleted.
  FTags.clear();
  update();
}

void TMainForm::ForegroundSetUp() {
  LoadPack();
  LoadFonts();
  ApplyLanguage({});

  QImage image;
  FPack.GetImage(-1, image);
  this->background->SetPicture(WhiteKeyed(image));
  // Computed after the picture is set, since an auto-sized image changes its size with its
  // picture.
  FShape = WindowShape(*this, Panel1, this->background);
  setMask(FShape);

  // A reference, so the assignment below fills the holder inside FForm. The holder may end up
  // empty, hence the test before it is used.
  TTaskbarHolder& taskbar = FForm.Taskbar();
  taskbar = FServices.taskbar ? FServices.taskbar() : MakeTaskbar();
  if (taskbar) taskbar->SetProgressState(TTaskbarState::NoProgress);

  // Both buttons go off before the run starts: the run is handed them and may switch them on,
  // which a later call here would undo.
  StartBtn->SetEnabled(false);
  FullCheckBtn->SetEnabled(false);

  FHitMask = BuildHitMask(*this, FTags);

  // The news panel: a placeholder in Panel1's place that no address is ever given to.
  FPageLoaded = false;
  FNews = new QWidget(this);
  FNews->setGeometry(Panel1->geometry());
  FNews->hide();

  // Comes last because the run works on the controls prepared above. This first run is not a full
  // check.
  StartRun(false, AppSettings.make_backup);
}

void TMainForm::StartRun(bool fullCheck, bool makeBackup) {
  // The braces are filled by position: two labels or two bars swapped would still compile and show
  // their values in the wrong place.
  FForm.StartRun(
      {lblStatus, downloadStatus, speedStatus, file_progress, total_progress, StartBtn, FullCheckBtn},
      fullCheck, makeBackup);
}

void TMainForm::timerEvent(QTimerEvent* event) {
  if (event->timerId() == FFrameTimer)
    Frame();
  else
    QWidget::timerEvent(event);
}

void TMainForm::Frame() {
  // Both windows have a frame timer, and a true result in either ends the event loop.
  if (FForm.Frame()) QCoreApplication::quit();
}

// Moves before showing, so the window does not appear elsewhere first. On a free area of 1920 x
// 1080 at 0,0 an 800 x 600 window goes to 959 - 399 = 560 and 539 - 299 = 240. Without a primary
// screen no position is set.
void TMainForm::ShowCentred() {
  // The pair is one window: the second to show takes the place of the first, whatever their sizes
  // (a backdrop need not be the layout's size).
  if (FPartner && FPartner->isVisible())
    move(FPartner->pos());
  else if (const QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - rect().center());
  show();
}

void TMainForm::paintEvent(QPaintEvent*) {
  // Only BackgroundSetUp fills FBackdrop, so the foreground paints nothing of its own here.
  if (FBackdrop.isNull()) return;
  QPainter painter(this);
  // Replaces the pixels with their alpha instead of blending, so translucent edges stay
  // translucent and do not darken with each repaint.
  painter.setCompositionMode(QPainter::CompositionMode_Source);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);  // stretched on a high-DPI screen
  painter.drawImage(0, 0, FBackdrop);
}

bool TMainForm::Interactive() const {
  // Gates both presses and the moving of the partner: while a modal box is open, neither window
  // starts a drag or pulls the other along.
  return isEnabled() && QApplication::activeModalWidget() == nullptr;
}

void TMainForm::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !Interactive()) return;
  if (FIsBackground) {
    // Makes the foreground's moveEvent return early, so it follows this drag without moving the
    // background in turn.
    if (FPartner) FPartner->FDragByForeground = false;
    BeginDrag(event);
    return;
  }
  const QPoint p = event->position().toPoint();
  // A point outside the mask counts as black. A grey value of 0 starts no drag; 1 or more does.
  FDragByForeground = FHitMask.valid(p) && qGray(FHitMask.pixel(p)) != 0;
  if (FDragByForeground) BeginDrag(event);
}

void TMainForm::BeginDrag(QMouseEvent* event) {
  event->accept();
  // The window system takes over the move where it can, as Wayland requires; the code below is the
  // fallback for when it declines.
  if (windowHandle() && windowHandle()->startSystemMove()) return;
  FManualDrag = true;
  // Keeps the grabbed point under the pointer: a press at x 130 on a window at 100 stores 30, and
  // with the pointer at 150 the window goes to 120.
  FDragOffset = event->globalPosition().toPoint() - pos();
  grabMouse();
}

void TMainForm::mouseMoveEvent(QMouseEvent* event) {
  if (FManualDrag) move(event->globalPosition().toPoint() - FDragOffset);
}

void TMainForm::mouseReleaseEvent(QMouseEvent*) {
  EndDrag();
}

void TMainForm::EndDrag() {
  // Reached from a release, a blocked window and a deactivation, so it may run without a drag.
  // Only a manual drag holds the mouse grab.
  if (!FManualDrag) return;
  FManualDrag = false;
  releaseMouse();
}

bool TMainForm::event(QEvent* event) {
  // A box that opens while the button is still held, or the window losing the mouse, ends the
  // drag: the release may never come here, and a grab left behind would keep clicks from the box.
  if (event->type() == QEvent::WindowBlocked || event->type() == QEvent::WindowDeactivate) EndDrag();
  return QWidget::event(event);
}

void TMainForm::moveEvent(QMoveEvent*) {
  if (!Interactive() || !FPartner) return;
  if (!FIsBackground && !FDragByForeground) return;
  // The comparison ends the exchange: the partner's own moveEvent finds equal positions and moves
  // nothing back.
  if (FPartner->pos() != pos()) FPartner->move(pos());
  if (FIsBackground) FPartner->raise();
}

void TMainForm::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() != QEvent::WindowStateChange || !FIsBackground || !FPartner) return;
  // The foreground is minimised and restored with the background.
  if (isMinimized()) {
    if (FPartner->isVisible()) {
      FPartner->hide();
      // Notes that the foreground was hidden from here, so one that was already hidden is not
      // brought up on restoring.
      FHiddenWithPartner = true;
    }
  } else if (FHiddenWithPartner) {
    FHiddenWithPartner = false;
    FPartner->show();
    // Placed after show, as a window manager may choose a new position for a window that appears
    // again.
    FPartner->move(pos());
    FPartner->raise();
  }
}

bool TMainForm::RunActive() const {
  // Runs are started by the foreground, so the background asks its partner and answers false once
  // that is gone.
  const TMainForm* foreground = FIsBackground ? FPartner : this;
  return foreground && foreground->FForm.RunActive();
}

void TMainForm::closeEvent(QCloseEvent* event) {
  event->accept();
  // A run may wait on a server that never answers, or have minutes of payloads ahead: leaving never
  // waits for it. Like Close, the process ends at once; a payload being written stays in its
  // temporary file.
  if (RunActive()) {
    // RunGui passes std::_Exit for this, which runs no destructors, so the wait in StopRun is not
    // reached.
    FServices.exit(0);
    return;
  }
  // Closing MainForm ends the launcher in the orderly way: the loop ends, the windows go. The
  // foreground closed on its own (a window manager's close) would leave the backdrop bare.
  if (FIsBackground)
    QCoreApplication::quit();
  else if (FPartner)
    FPartner->close();
}

}  // namespace gatehouse
