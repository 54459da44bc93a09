// The window pair offscreen, built from the real launcher's bundle: shape, hit mask, languages,
// the buttons through a run, and the actions.

#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QMouseEvent>
#include <QTimer>
#include <QUrl>

#include <cstdlib>
#include <future>
#include <mutex>

#include "core/png_pack_format.h"
#include "core/settings_block.h"
#include "core/text.h"
#include "engine/base/resources.h"
#include "engine/base/settings.h"
#include "gui/image.h"
#include "gui/image_button.h"
#include "gui/main_form.h"
#include "gui/progress_bar.h"
#include "gui/qt_ports.h"
#include "gui/skin_qt.h"
#include "support/fixtures.h"

namespace gatehouse::test {
namespace {

// Runs the GUI thread's events until the predicate holds (or the deadline passes).
bool Pump(const std::function<bool()>& predicate, int ms = 10000) {
  QElapsedTimer timer;
  timer.start();
  while (!predicate()) {
    if (timer.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

class TRecordingDialogs : public TDialogs {
 public:
  void MessageBox(const std::u16string& text, const std::u16string& caption, TMsgIcon) override {
    std::lock_guard lock(FMutex);
    Boxes.push_back(Utf16ToUtf8(caption) + ": " + Utf16ToUtf8(text));
  }
  std::vector<std::string> Boxes;

 private:
  std::mutex FMutex;
};

// A run that shows the manifest status with the buttons off, waits to be released, then ends the
// way a real run does: status 7, buttons on.
class TFakeRun : public TThread {
 public:
  TFakeRun(const DownloadSettings& settings, std::shared_future<void> release)
      : FSettings(settings), FRelease(std::move(release)) {}
  ~TFakeRun() override { TerminateAndWait(); }
  DownloadSettings FSettings;

 protected:
  void Execute() override {
    FSettings.ui->Synchronize([this] {
      FSettings.start_button->SetEnabled(false);
      FSettings.check_button->SetEnabled(false);
      FSettings.status_label->SetTag(8);
      FSettings.status_label->SetCaption((*FSettings.texts)[8]);
    });
    while (FRelease.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready)
      if (Terminated()) return;
    FSettings.ui->Synchronize([this] {
      FSettings.status_label->SetTag(7);
      FSettings.status_label->SetCaption((*FSettings.texts)[7]);
      FSettings.total_bar->SetPosition(FSettings.total_bar->Max());
      FSettings.start_button->SetEnabled(true);
      FSettings.check_button->SetEnabled(true);
    });
  }

 private:
  std::shared_future<void> FRelease;
};

const std::vector<TResource>& LauncherResources() {
  static const std::vector<TResource> resources = ReadBundleOf(BinDir() / "launcher").resources;
  return resources;
}

QImage PackImage(int id) {
  TPngPack pack;
  pack.Assign(FindResource(LauncherResources(), TResourceType::RawData, 1u)->data);
  QImage image;
  pack.GetImage(id, image);
  return image;
}

struct FormTest : ::testing::Test {
  TSandbox sandbox;
  TQtUiThread ui;
  TRecordingDialogs dialogs;
  TFormServices services;
  std::vector<int> exits;
  std::vector<DownloadSettings> runs;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  FormLayout layout;
  std::unique_ptr<TMainForm> mainForm;
  std::unique_ptr<TMainForm> mainFormFG;
  std::string oldHome = std::getenv("HOME") ? std::getenv("HOME") : "";

  void SetUp() override {
    setenv("HOME", sandbox.Path().c_str(), 1);  // a desktop entry never lands in the real home
    services.resources = LauncherResources();
    services.ui = &ui;
    services.dialogs = &dialogs;
    services.launcherPath = sandbox / "launcher";
    services.exit = [this](int status) { exits.push_back(status); };
    services.taskbar = [] { return TTaskbarHolder(); };
    services.runFactory = [this](const DownloadSettings& s, std::int64_t*, const TTaskbarHolder*) {
      runs.push_back(s);
      return std::make_unique<TFakeRun>(s, released);
    };
    layout = ParseLayout(FindResource(services.resources, TResourceType::Layout, "TMAINFORM")->data);
  }
  void Release() {
    if (released.wait_for(std::chrono::seconds(0)) != std::future_status::ready) release.set_value();
  }
  void TearDown() override {
    Release();
    mainFormFG.reset();
    mainForm.reset();
    setenv("HOME", oldHome.c_str(), 1);
  }

  // A configuration that writes the desktop shortcut at every start.
  void Configure(const std::u16string& shortcutName, const std::u16string& gameName = {}) {
    SettingsFields fields;
    fields.update_url = u"http://127.0.0.1:9/";
    fields.shortcut_name = shortcutName;
    fields.skip_shortcut = u"0";
    fields.make_backup = u"0";
    fields.run_custom = u"game\\run";
    fields.game_name = gameName;
    PutResource(services.resources,
                {TResourceType::RawData, SettingsResourceId, {}, EncodeSettingsBlock(fields)});
  }
  void CreatePair() {
    mainForm = std::make_unique<TMainForm>(layout, services);
    mainForm->FormCreate();
    mainFormFG = std::make_unique<TMainForm>(layout, services, mainForm.get());
    mainFormFG->FormCreate();
  }
  TMainForm& fg() { return *mainFormFG; }
  // The image pack the windows are given.
  std::string& PackBytes() {
    const auto pack = std::find_if(
        services.resources.begin(), services.resources.end(),
        [](const TResource& r) { return r.type == TResourceType::RawData && r.name.empty() && r.id == 1; });
    if (pack == services.resources.end()) throw std::runtime_error("the launcher has no image pack");
    return pack->data;
  }
};

// A mouse event of the left button at a point of a widget, as the window system delivers it.
void SendMouse(QWidget* widget, QEvent::Type type, QPoint at) {
  const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
  const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
  QMouseEvent event(type, QPointF(at), QPointF(widget->mapToGlobal(at)), button, held, Qt::NoModifier);
  QCoreApplication::sendEvent(widget, &event);
}
void Click(QWidget* widget) {
  SendMouse(widget, QEvent::MouseButtonPress, widget->rect().center());
  SendMouse(widget, QEvent::MouseButtonRelease, widget->rect().center());
}

// The background shows the skin premultiplied and is shaped to its visible pixels: where the image
// has alpha 0 a press goes through to whatever lies behind the launcher.
TEST_F(FormTest, BackgroundIsPremultipliedShapedToItsVisiblePixelsAndKeepsNoControls) {
  CreatePair();
  EXPECT_TRUE(dialogs.Boxes.empty()) << dialogs.Boxes[0];
  EXPECT_TRUE(mainForm->findChildren<QWidget*>().isEmpty());
  const QImage source = PackImage(-1).convertToFormat(QImage::Format_ARGB32);
  const QImage& backdrop = mainForm->Backdrop();
  const QRegion shape = mainForm->mask();
  ASSERT_EQ(backdrop.size(), source.size());
  int partial = 0, clear = 0;
  for (int y = 0; y < source.height(); y += 3)
    for (int x = 0; x < source.width(); x += 3) {
      const QRgb s = source.pixel(x, y);
      const QRgb* row = reinterpret_cast<const QRgb*>(backdrop.constScanLine(y));
      const int a = qAlpha(s);
      if (a > 0 && a < 255) ++partial;
      if (a == 0) ++clear;
      ASSERT_EQ(row[x], qRgba((qRed(s) * a * 2 + 255) / 510, (qGreen(s) * a * 2 + 255) / 510,
                              (qBlue(s) * a * 2 + 255) / 510, a))
          << x << "," << y;
      ASSERT_EQ(shape.contains(QPoint(x, y)), a != 0) << x << "," << y;
    }
  EXPECT_GT(partial, 0) << "the skin should have soft edges to blend";
  EXPECT_GT(clear, 0) << "the skin should have fully transparent corners";
}

TEST_F(FormTest, ShapeHoldsPanelAndVisibleControlsWithoutTransparentButtonPixels) {
  CreatePair();
  const QRegion& shape = fg().Shape();
  EXPECT_TRUE(shape.contains(QRect(784, 50, 465, 17))) << "Panel1, though hidden";
  EXPECT_TRUE(shape.contains(fg().total_progress->geometry()));
  EXPECT_TRUE(shape.contains(fg().lblStatus->geometry()));
  for (QWidget* hidden : {static_cast<QWidget*>(fg().file_progress), static_cast<QWidget*>(fg().ForumBtn),
                          static_cast<QWidget*>(fg().CpBtn), static_cast<QWidget*>(fg().engBtn)})
    EXPECT_FALSE(shape.intersects(hidden->geometry())) << hidden->objectName().toStdString();
  EXPECT_FALSE(shape.contains(QPoint(300, 200))) << "the bare backdrop is left to the background window";

  const QImage picture = fg().WebsiteBtn->Picture().convertToFormat(QImage::Format_ARGB32);
  int transparent = 0;
  for (int y = 0; y < picture.height(); ++y)
    for (int x = 0; x < picture.width(); ++x) {
      const QPoint p = fg().WebsiteBtn->pos() + QPoint(x, y);
      EXPECT_EQ(shape.contains(p), qAlpha(picture.pixel(x, y)) != 0) << x << "," << y;
      transparent += qAlpha(picture.pixel(x, y)) == 0;
    }
  EXPECT_GT(transparent, 0);
}

TEST(WindowShape, LaterButtonsDecideWhereButtonsOverlap) {
  QWidget form;
  form.resize(20, 20);
  const auto button = [&](QPoint at, QPoint transparent) {
    QImage picture(4, 4, QImage::Format_ARGB32);
    picture.fill(qRgba(10, 20, 30, 255));
    picture.setPixel(transparent, 0);
    auto* b = new TImgBtn(&form);
    b->resize(4, 4);
    b->SetAutoSize(true);
    b->SetPicture(picture);
    b->move(at);
  };
  button({0, 0}, {3, 3});  // its see-through corner ...
  button({3, 3}, {1, 1});  // ... lies under this one's opaque corner
  const QRegion shape = WindowShape(form, nullptr, nullptr);
  EXPECT_TRUE(shape.contains(QPoint(3, 3))) << "cut by the first, put back by the second";
  EXPECT_FALSE(shape.contains(QPoint(4, 4)));
  EXPECT_TRUE(shape.contains(QPoint(2, 2)));
  EXPECT_FALSE(shape.contains(QPoint(0, 5)));
}

TEST_F(FormTest, HitMaskMarksLabelsAndTheTotalBarOnly) {
  CreatePair();
  const QImage& mask = fg().HitMask();
  ASSERT_EQ(mask.size(), QSize(800, 600));
  const auto white = [&](QPoint p) { return qGray(mask.pixel(p)) == 255; };
  for (QWidget* drag : {static_cast<QWidget*>(fg().total_progress), static_cast<QWidget*>(fg().lblStatus),
                        static_cast<QWidget*>(fg().downloadStatus), static_cast<QWidget*>(fg().speedStatus)})
    EXPECT_TRUE(white(drag->geometry().center())) << drag->objectName().toStdString();
  for (QWidget* other : {static_cast<QWidget*>(fg().StartBtn), static_cast<QWidget*>(fg().CloseBtn),
                         static_cast<QWidget*>(fg().file_progress)})
    EXPECT_FALSE(white(other->geometry().center())) << other->objectName().toStdString();
  EXPECT_FALSE(white(QPoint(400, 100)));
}

TEST_F(FormTest, LanguageSwitchCarriesTheVariablePartOver) {
  CreatePair();
  ASSERT_EQ(fg().lblStatus->Caption(), u"Checking files");
  EXPECT_EQ(fg().lblStatus->font().family(), QStringLiteral("DejaVu Sans"));
  const std::u16string path = u"data\\maps\\town.map";
  struct Case {
    int tag;
    std::u16string caption;  // before the switch
    std::u16string arabic;   // after switching to the second language
  } cases[] = {
      {-4, u"Downloading " + path, u"تحميل " + path},
      {1, u"Checking files", u"فحص الملفات"},
      {0, u"set by hand", u"set by hand"},
  };
  for (const auto& c : cases) {
    fg().lblStatus->SetTag(c.tag);
    fg().lblStatus->SetCaption(c.caption);
    fg().secondlangBtnClick();
    EXPECT_EQ(fg().Language(), 100);
    EXPECT_EQ(fg().lblStatus->Caption(), c.arabic) << c.tag;
    EXPECT_EQ(fg().Texts()[4], u"تحميل ");
    fg().engBtnClick();
    EXPECT_EQ(fg().lblStatus->Caption(), c.caption) << c.tag;
  }
  // The current language again: not even a reload.
  fg().lblStatus->SetTag(1);
  fg().lblStatus->SetCaption(u"edited");
  fg().engBtnClick();
  EXPECT_EQ(fg().lblStatus->Caption(), u"edited");
}

TEST_F(FormTest, ButtonsShowTheLanguagePicturesDuringAndAfterARun) {
  CreatePair();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_FALSE(runs[0].full_check);
  ASSERT_TRUE(Pump([&] { return fg().lblStatus->Tag() == 8; }));
  EXPECT_FALSE(fg().StartBtn->Enabled());
  EXPECT_EQ(fg().StartBtn->Picture(), PackImage(53));
  EXPECT_EQ(fg().FullCheckBtn->Picture(), PackImage(50));
  fg().secondlangBtnClick();  // while disabled: the new language's disabled pictures
  EXPECT_EQ(fg().StartBtn->Picture(), PackImage(153));
  EXPECT_EQ(fg().lblStatus->Caption(), u"تحميل قائمة التحديثات");

  Release();
  ASSERT_TRUE(Pump([&] { return fg().Updater()->Finished(); }));
  EXPECT_TRUE(fg().StartBtn->Enabled());
  EXPECT_EQ(fg().StartBtn->Picture(), PackImage(154));
  EXPECT_EQ(fg().FullCheckBtn->Picture(), PackImage(151));
  EXPECT_EQ(fg().StartBtn->OverPict(), ToBitmap(PackImage(155)));
  EXPECT_EQ(fg().lblStatus->Caption(), u"جميع الملفات محدثة");
}

TEST_F(FormTest, FullCheckDisablesTheButtonsAndReplacesTheRun) {
  Release();
  CreatePair();
  ASSERT_TRUE(Pump([&] { return fg().Updater()->Finished(); }));
  const TThread* first = fg().Updater();
  fg().FullCheckBtnClick();
  EXPECT_FALSE(fg().StartBtn->Enabled());
  EXPECT_FALSE(fg().FullCheckBtn->Enabled());
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_TRUE(runs[1].full_check);
  EXPECT_FALSE(runs[1].make_backup);
  EXPECT_EQ(runs[1].texts, &fg().Texts());
  EXPECT_NE(fg().Updater(), first);
  ASSERT_TRUE(Pump([&] { return fg().Updater()->Finished() && fg().StartBtn->Enabled(); }));
}

// A game that does not start is named in a box and the window stays, to try again; one that
// starts runs in its own folder, and the window closes.
TEST_F(FormTest, StartRunsTheGameInItsOwnFolderAndClosesTheWindowOnlyWhenItStarted) {
  CreatePair();
  mainForm->show();
  mainFormFG->show();
  AppSettings.run_custom = u"game\\run";
  fg().StartBtnClick();
  ASSERT_EQ(dialogs.Boxes.size(), 1u);
  EXPECT_NE(dialogs.Boxes[0].find("The game cannot be started: game\\run: "), std::string::npos)
      << dialogs.Boxes[0];
  EXPECT_TRUE(mainForm->isVisible());

  WriteAll(sandbox / "game" / "run", "#!/bin/sh\npwd > \"$(dirname \"$0\")/started\"\n");
  fs::permissions(sandbox / "game" / "run", fs::perms::owner_all);
  fg().StartBtnClick();
  EXPECT_FALSE(mainForm->isVisible());
  ASSERT_TRUE(waitFor([&] { return !ReadAll(sandbox / "game" / "started").empty(); }));
  EXPECT_EQ(ReadAll(sandbox / "game" / "started"), (sandbox / "game").string() + "\n");
}

// A configured game path that leaves the launcher's folder: the standard error box says so, the
// update still runs, but the start button stays off and the file outside is never touched.
TEST_F(FormTest, AGamePathOutsideTheFolderIsShownAndNothingOutsideIsTouched) {
  fs::create_directories(sandbox / "install");
  services.launcherPath = sandbox / "install" / "launcher";
  SettingsFields fields;
  fields.update_url = u"http://127.0.0.1:9/";
  fields.skip_shortcut = u"1";
  fields.make_backup = u"0";
  fields.run_custom = u"..\\evil.sh";
  PutResource(services.resources,
              {TResourceType::RawData, SettingsResourceId, {}, EncodeSettingsBlock(fields)});
  WriteAll(sandbox / "evil.sh", "#!/bin/sh\necho started > \"$(dirname \"$0\")/started\"\n");
  const auto readWrite = fs::perms::owner_read | fs::perms::owner_write;
  fs::permissions(sandbox / "evil.sh", readWrite);
  WriteAll(sandbox / "data.dat", "\x01\x02");  // where the folder part would place it

  Release();
  CreatePair();
  ASSERT_EQ(dialogs.Boxes.size(), 1u) << testing::PrintToString(dialogs.Boxes);
  EXPECT_NE(dialogs.Boxes[0].find(": Bad game path \"..\\evil.sh\""), std::string::npos) << dialogs.Boxes[0];
  EXPECT_EQ(AppSettings.stored_timestamp, 0) << "data.dat is read beside the launcher";
  ASSERT_EQ(runs.size(), 1u);
  ASSERT_TRUE(Pump([&] { return fg().Updater()->Finished(); }));
  EXPECT_TRUE(fg().FullCheckBtn->Enabled());
  EXPECT_FALSE(fg().StartBtn->Enabled());

  fg().FullCheckBtnClick();
  ASSERT_TRUE(Pump([&] { return fg().Updater()->Finished() && fg().FullCheckBtn->Enabled(); }));
  EXPECT_FALSE(fg().StartBtn->Enabled());
  fg().StartBtnClick();  // out of reach for the player; and had it been clicked, still nothing
  EXPECT_EQ(fs::status(sandbox / "evil.sh").permissions(), readWrite);
}

// Receives the addresses the window asks the desktop to open.
class TUrlRecorder : public QObject {
  Q_OBJECT

 public:
  QStringList Opened;

 public slots:
  void Open(const QUrl& url) { Opened << url.toString(); }
};

TEST_F(FormTest, LinksOpenTheirAddressAndAnEmptyOneNothing) {
  CreatePair();
  TUrlRecorder recorder;
  QDesktopServices::setUrlHandler(QStringLiteral("https"), &recorder, "Open");
  fg().WebsiteBtnClick();
  fg().DiscordBtnClick();  // no address in the shipped links
  fg().LbBtnClick();       // no address, and no button calls it
  QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
  EXPECT_EQ(recorder.Opened, QStringList{QStringLiteral("https://www.example.com/")});
}

TEST_F(FormTest, MinimiseTakesBothWindowsAndRestoreBringsBothBack) {
  CreatePair();
  mainForm->show();
  mainFormFG->show();
  fg().MinBtnClick();
  EXPECT_TRUE(mainForm->isMinimized());
  EXPECT_FALSE(mainFormFG->isVisible());
  mainForm->showNormal();
  EXPECT_TRUE(mainFormFG->isVisible());
  EXPECT_EQ(mainFormFG->pos(), mainForm->pos());
}

TEST_F(FormTest, CloseExitsAtOnceWithStatusZero) {
  CreatePair();
  fg().CloseBtnClick();
  EXPECT_EQ(exits, std::vector<int>{0});
}

TEST_F(FormTest, MissingFontIsAFailureThatEndsTheLauncher) {
  std::erase_if(services.resources, [](const TResource& r) { return r.name == "DEJAVUSANS"; });
  CreatePair();
  ASSERT_FALSE(dialogs.Boxes.empty());
  EXPECT_EQ(dialogs.Boxes[0], "FindResource: Failure");
  ASSERT_FALSE(exits.empty());
  EXPECT_EQ(exits[0], 1);
}

// A pack without the language pictures: the foreground's creation stops at the first one it
// cannot find, shows why in the standard error box, and the pair is still created; the rest of
// that handler (the start-up run among it) does not happen.
TEST_F(FormTest, AnErrorInACreationHandlerIsShownAndCreationGoesOn) {
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  PackImage(-1).save(&buffer, "PNG");
  PackBytes() = BuildPack({{-1, png.toStdString()}});

  CreatePair();
  ASSERT_EQ(dialogs.Boxes.size(), 1u) << testing::PrintToString(dialogs.Boxes);
  EXPECT_TRUE(dialogs.Boxes[0].ends_with(": No such image!")) << dialogs.Boxes[0];
  EXPECT_TRUE(exits.empty());
  EXPECT_TRUE(runs.empty());
  ASSERT_TRUE(mainForm && mainFormFG);
  EXPECT_EQ(mainForm->Backdrop().size(), QSize(800, 600));
}

// A desktop shortcut that cannot be written (here a folder holds its name) is reported once, and
// both windows are set up as usual: the backdrop is drawn and the start-up run goes.
TEST_F(FormTest, AShortcutThatCannotBeWrittenIsReportedAndTheWindowSetsUp) {
  Configure(u"Game");
  fs::create_directories(sandbox / "Desktop" / "Game.desktop" / "in the way");

  CreatePair();
  ASSERT_EQ(dialogs.Boxes.size(), 1u) << testing::PrintToString(dialogs.Boxes);
  EXPECT_NE(dialogs.Boxes[0].find("Game.desktop"), std::string::npos) << dialogs.Boxes[0];
  EXPECT_TRUE(exits.empty());
  EXPECT_EQ(mainForm->Backdrop().size(), QSize(800, 600));
  EXPECT_FALSE(mainForm->mask().isEmpty());
  EXPECT_TRUE(mainForm->findChildren<QWidget*>().isEmpty());
  EXPECT_EQ(runs.size(), 1u);
}

// The community's game name, set with configsmith, names the shortcut's description and the
// window's title; without one both keep their defaults.
TEST_F(FormTest, TheGameNameTitlesTheWindowAndDescribesTheShortcut) {
  EXPECT_EQ(WindowTitle(services.resources, layout, u"fallback"), u"KORVANTEL");
  Configure(u"Game", u"Ældre Sagaer");
  fs::create_directories(sandbox / "Desktop");
  EXPECT_EQ(WindowTitle(services.resources, layout, u"fallback"), u"Ældre Sagaer");

  CreatePair();
  ASSERT_TRUE(dialogs.Boxes.empty()) << dialogs.Boxes[0];
  const std::string entry = ReadAll(sandbox / "Desktop" / "Game.desktop");
  EXPECT_NE(entry.find("\nComment=Play Ældre Sagaer\n"), std::string::npos) << entry;
}

// A backdrop of another size than the layout's: the pair is still centred as one window, both at
// the same place.
TEST_F(FormTest, ABackdropOfAnotherSizeKeepsThePairTogether) {
  const TPackContents pack = OpenPack(PackBytes());
  std::vector<TPackImage> images;
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  PackImage(-1).copy(0, 0, 700, 520).save(&buffer, "PNG");
  for (auto entry = pack.index.rbegin(); entry != pack.index.rend(); ++entry)
    images.push_back({entry->Id, entry->Id == -1
                                     ? png.toStdString()
                                     : pack.content.substr(static_cast<std::size_t>(entry->Offset))});
  PackBytes() = BuildPack(images);

  CreatePair();
  ASSERT_TRUE(dialogs.Boxes.empty()) << dialogs.Boxes[0];
  ASSERT_EQ(mainForm->size(), QSize(700, 520));
  mainForm->ShowCentred();
  mainFormFG->ShowCentred();
  EXPECT_EQ(mainFormFG->pos(), mainForm->pos());
}

// A pack without the second language's pictures, and a layout that shows its button: the switch
// fails in the click handler. The error is shown in the standard error box and the window goes on.
TEST_F(FormTest, AnErrorInAClickHandlerIsShownAndTheWindowGoesOn) {
  const TPackContents pack = OpenPack(PackBytes());
  std::vector<TPackImage> images;
  for (auto entry = pack.index.rbegin(); entry != pack.index.rend(); ++entry)
    if (entry->Id < 150 || entry->Id > 155)
      images.push_back({entry->Id, pack.content.substr(static_cast<std::size_t>(entry->Offset))});
  PackBytes() = BuildPack(images);
  for (ControlSpec& control : layout.controls)
    if (control.name == "secondlangBtn") control.visible = control.enabled = true;
  CreatePair();
  mainForm->show();
  mainFormFG->show();
  ASSERT_TRUE(dialogs.Boxes.empty()) << dialogs.Boxes[0];

  Click(fg().secondlangBtn);
  ASSERT_EQ(dialogs.Boxes.size(), 1u) << testing::PrintToString(dialogs.Boxes);
  EXPECT_TRUE(dialogs.Boxes[0].ends_with(": No such image!")) << dialogs.Boxes[0];
  EXPECT_TRUE(exits.empty());
  EXPECT_TRUE(mainForm->isVisible() && mainFormFG->isVisible());
  Click(fg().MinBtn);  // the other handlers still answer
  EXPECT_TRUE(mainForm->isMinimized());
}

// Where the window system cannot move a window (as offscreen), a drag holds the mouse itself. A
// modal box that opens before the button is released ends the drag and lets go of the mouse, or
// the box would take no clicks; whoever opens the box.
TEST_F(FormTest, AModalBoxEndsAManualDragAndItsHoldOnTheMouse) {
  CreatePair();
  mainForm->show();
  mainFormFG->show();
  TQtDialogs qtDialogs(ui);
  const struct {
    const char* opener;
    std::function<void()> open;
  } cases[] = {
      {"the dialogs port", [&] { qtDialogs.MessageBox(u"text", u"caption", TMsgIcon::Error); }},
      {"a box of its own",
       [] {
         QMessageBox box(QMessageBox::NoIcon, QStringLiteral("caption"), QStringLiteral("text"),
                         QMessageBox::Ok);
         box.exec();
       }},
  };
  for (const auto& c : cases) {
    const QPoint opaque(400, 250), at = mainForm->pos();
    SendMouse(mainForm.get(), QEvent::MouseButtonPress, opaque);
    ASSERT_EQ(QWidget::mouseGrabber(), mainForm.get()) << c.opener;
    QWidget* grabberWhileUp = mainForm.get();
    QTimer::singleShot(0, [&] {
      grabberWhileUp = QWidget::mouseGrabber();
      if (QWidget* box = QApplication::activeModalWidget()) box->close();
    });
    c.open();
    EXPECT_EQ(grabberWhileUp, nullptr) << c.opener;
    EXPECT_EQ(QWidget::mouseGrabber(), nullptr) << c.opener;
    // The drag is over: the pointer moving on no longer takes the window along.
    SendMouse(mainForm.get(), QEvent::MouseMove, opaque + QPoint(30, 20));
    EXPECT_EQ(mainForm->pos(), at) << c.opener;
    SendMouse(mainForm.get(), QEvent::MouseButtonRelease, opaque + QPoint(30, 20));
  }
}

TEST(QtUiThread, SynchronizeRunsOnTheGuiThreadAndRemoveQueuedDiscards) {
  TQtUiThread ui;
  const auto gui = std::this_thread::get_id();
  std::thread::id ranOn;
  bool threw = false;
  std::atomic<bool> done{false};
  std::thread worker([&] {
    ui.Synchronize([&] { ranOn = std::this_thread::get_id(); });
    try {
      ui.Synchronize([] { throw TError("boom"); });
    } catch (const TError&) {
      threw = true;
    }
    done = true;
  });
  EXPECT_TRUE(Pump([&] { return done.load(); }));
  worker.join();
  EXPECT_EQ(ranOn, gui);
  EXPECT_TRUE(threw) << "an error on the GUI thread reaches the waiting worker";

  int owner = 0, other = 0, queued = 0;
  ui.Queue(&owner, [&] { queued += 1; });
  ui.Queue(&other, [&] { queued += 10; });
  ui.RemoveQueued(&owner);
  ui.Queue(&owner, [&] { queued += 100; });  // queued after the removal: kept
  ui.RunPending();
  EXPECT_EQ(queued, 110);
}

}  // namespace
}  // namespace gatehouse::test

#include "form_test.moc"
