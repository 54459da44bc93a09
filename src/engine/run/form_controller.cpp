/*
 * Holds the launcher window's logic apart from any drawing: it finds resources in the context's
 * bundle, hands fonts and pictures to callbacks, and keeps the current update run in FUpdater.
 * RunLauncherWindow gathers the start data under the folder lock, and Fill turns it into the
 * context that a controller refers to. A run publishes its progress into FFeed, from which Frame
 * takes it to update the controls in FRunTargets. StartRun passes on the texts that ApplyLanguage
 * loaded last, so a language has to be applied first.
 */
#include "engine/run/form_controller.h"

#include "core/language_texts.h"
#include "core/text.h"
#include "engine/base/resources.h"
#include "engine/base/settings.h"
#include "platform/folder_lock.h"
#include "platform/process.h"
#include "platform/stop_signal.h"

namespace gatehouse {

TFormController::TFormController(const TFormContext& context,
                                 std::function<void(const std::string&)> showError)
    : FContext(context), FShowError(std::move(showError)) {}

TFormController::~TFormController() {
  StopRun();
}

// The pointer leads into the context's resources, so it holds only while that vector stays
// unchanged.
const std::string* TFormController::Resource(TResourceType type, std::uint32_t id) const {
  const TResource* r = FindResource(FContext.resources, type, id);
  return r ? &r->data : nullptr;
}

const std::string* TFormController::Resource(TResourceType type, std::string_view name) const {
  const TResource* r = FindResource(FContext.resources, type, name);
  return r ? &r->data : nullptr;
}

std::u16string TFormController::LoadText(int number) const {
  // Checked before the cast below, which would turn -1 into a huge unsigned id.
  if (number < 0 || number > 0xFFFF) return {};
  const std::string* text = Resource(TResourceType::String, static_cast<std::uint32_t>(number));
  return text ? Utf8ToUtf16(*text) : std::u16string();
}

void TFormController::LoadPack(const std::function<void(const std::string& bytes)>& assign) {
  const std::string* pack = Resource(TResourceType::RawData, 1u);
  try {
    // Thrown only to share the catch below with a failing assign; the message is not shown.
    if (!pack) throw TError("No image pack");
    assign(*pack);
  } catch (const std::exception&) {
    FContext.exit(1);
  }
}

void TFormController::LoadFonts(const std::function<bool(const std::string& bytes)>& add) {
  const auto fail = [this](const char16_t* step) {
    FContext.dialogs->MessageBox(u"Failure", step, TMsgIcon::Error);
    FContext.exit(1);
  };
  // Each language's block starts 100 numbers after the last, and its first text names the font.
  // The first empty entry ends the search: with texts at 0 and 100 but none at 200, two fonts are
  // loaded, and a block at 300 would not be reached.
  for (int n = 0;; n += 100) {
    const std::u16string entry = LoadText(n);
    if (entry.empty()) break;
    const std::u16string name = FontResourceName(entry);
    const std::string* font = name.empty() ? nullptr : Resource(TResourceType::RawData, Utf16ToUtf8(name));
    if (!font) return fail(u"FindResource");
    if (font->empty()) return fail(u"LoadResource");
    if (!add(*font)) return fail(u"AddFontMemResourceEx");
  }
}

void TFormController::PrepareBackground() {
  PrepareLauncherWindow(*FContext.dialogs, FContext.launcherPath, FContext.resources, FShowError);
}

void TFormController::ApplyLanguage(const std::u16string& variablePart, TLabelPort& status,
                                    const TLanguageView& view) {
  // Loaded first, because the text lookups below read FTexts.
  FTexts = LanguageBlock([this](int n) { return LoadText(n); }, FLanguage);
  const auto text = [this](int k) {
    return k >= 0 && static_cast<std::size_t>(k) < FTexts.size() ? FTexts[static_cast<std::size_t>(k)]
                                                                 : std::u16string();
  };
  // The sign of the Tag selects the form: 3 shows text 3 alone, -3 shows text 3 followed by
  // variablePart, and 0 leaves the caption as it is.
  if (const int t = status.Tag(); t != 0) {
    status.SetCaption(t < 0 ? text(-t) + variablePart : text(t));
    view.setLabelFaces(FontFaceName(text(0)), ReadsRightToLeft(text(1)));
  }
  // The start and full-check pictures of the language: disabled, then normal, then hovered.
  for (const auto& [button, first] :
       {std::pair{TLanguageButton::FullCheck, 50}, {TLanguageButton::Start, 53}})
    view.setPictures(button, FLanguage + first, FLanguage + first + 1, FLanguage + first + 2);
}

void TFormController::SwitchLanguage(int base, TLabelPort& status, const TLanguageView& view) {
  // FLanguage starts at 0, so asking for 0 on a new controller loads nothing; the first load goes
  // through ApplyLanguage.
  if (base == FLanguage) return;
  std::u16string variablePart;
  // The variable part has to be cut off while FTexts still holds the old language, whose text is
  // the one in the caption.
  if (const int t = status.Tag(); t < 0) {
    const auto k = static_cast<std::size_t>(-static_cast<long>(t));
    variablePart = VariablePart(status.Caption(), k < FTexts.size() ? FTexts[k] : std::u16string());
  }
  FLanguage = base;
  ApplyLanguage(variablePart, status, view);
}

void TFormController::StartRun(const TWindowControls& controls, bool fullCheck, bool makeBackup) {
  if (!FContext.runFactory) return;
  DownloadSettings settings =
      WindowRunSettings(controls, fullCheck, makeBackup, FTexts, *FContext.ui, *FContext.dialogs, FNoGame);
  settings.progress_feed = &FFeed;
  // Created before the old run is stopped: if the factory throws, the current run and its targets
  // stay as they were.
  std::unique_ptr<TThread> run = FContext.runFactory(settings, &AppSettings.stored_timestamp, &FTaskbar);
  // The order matters: once the old run has ended it can publish nothing more, so the Take below
  // empties the feed for good before the new run starts.
  StopRun();
  FFeed.Take();  // what the previous run left unshown is past
  FRunTargets = settings;
  FUpdater = std::move(run);
  if (FUpdater) FUpdater->Start();
}

void TFormController::StopRun() {
  // The run may be waiting for the UI thread to carry out a task, so pending tasks are served
  // while it ends.
  StopWindowRun(FUpdater, [this] {
    if (FContext.ui) FContext.ui->RunPending();
  });
}

bool TFormController::RunActive() const {
  return FUpdater && FUpdater->Started() && !FUpdater->Finished();
}

bool TFormController::Frame() {
  // Tests for a run, not for an active one, so the last report of a finished run is still shown.
  if (FUpdater) {
    ProgressReport published = FFeed.Take();
    ApplyReport(published, FRunTargets, &FTaskbar);
  }
  return platform::StopSignalled();
}

void TLauncherWindowStart::Fill(TFormContext& context, TUiThread& ui, TDialogs& dialogs,
                                TApplicationPort& application, std::function<void(int status)> exit) {
  // Moves the resources out, so a start can fill one context only; the layout stays behind for the
  // windows.
  context.resources = std::move(resources);
  context.title = title;
  context.ui = &ui;
  context.dialogs = &dialogs;
  context.launcherPath = launcherPath;
  context.runFactory = UpdateRunFactory(application, launcherPath.parent_path(), replaceFailure);
  context.exit = std::move(exit);
}

int RunLauncherWindow(TDialogs& dialogs, int argc, char** argv, std::u16string fallbackTitle,
                      const std::function<void(const std::u16string& title)>& setTitle,
                      const std::function<int(TLauncherWindowStart& start)>& build) {
  std::u16string title = std::move(fallbackTitle);
  setTitle(title);
  // Ctrl+C or SIGTERM ends the launcher the orderly way: the windows' frames see it, the loop ends,
  // and the run, which sees the same signal, cleans up after itself.
  platform::CatchStopSignals();
  // Held until this function returns, and so throughout build and its event loop.
  const platform::TFolderLock lock(platform::ExecutableFolder());
  if (const auto refusal = platform::FolderRefusal(lock, platform::ExecutableFolder())) {
    dialogs.MessageBox(refusal->text, u"Error", TMsgIcon::Error);
    return refusal->exitStatus;
  }
  try {
    TLauncherWindowStart start;
    start.resources = OwnResources();
    start.layout = BundleLayout(start.resources);
    // Assigned to the outer variable so that the error boxes below carry the best title known when
    // the error came.
    title = WindowTitle(start.resources, start.layout, title);
    setTitle(title);
    start.title = title;
    start.launcherPath = platform::ExecutablePath();
    start.replaceFailure = ReplaceFailure(argc, argv);
    return build(start);
  } catch (const std::exception& e) {
    dialogs.MessageBox(Utf8ToUtf16(e.what()), title, TMsgIcon::Error);
    return 1;
  } catch (...) {
    // Not one of ours: shown the same way, with an empty message.
    dialogs.MessageBox(u"", title, TMsgIcon::Error);
    return 1;
  }
}

}  // namespace gatehouse
