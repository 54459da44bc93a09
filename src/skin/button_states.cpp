/*
 * Keeps an image button's state and frame lists and answers each event with the picture to show.
 * Preprocess splits strips when a picture is set and when Tick rebuilds the lists; Current then
 * chooses by one frame index shared by the four states, so a change of state goes on at the same
 * frame. The pointers returned lead into this object's own pictures and lists, so a rebuild can
 * leave an earlier one dangling.
 */
#include "skin/button_states.h"

#include "skin/frames.h"

namespace gatehouse {

void TButtonStates::SetSize(int width, int height) {
  FWidth = width;
  FHeight = height;
}

void TButtonStates::SetUpPict(const Bitmap& picture) {
  FUpPict = picture;
  Preprocess(FUpPict, FUpFrames);
}

void TButtonStates::SetOverPict(const Bitmap& picture) {
  FOverPict = picture;
  Preprocess(FOverPict, FOverFrames);
}

void TButtonStates::SetDownPict(const Bitmap& picture) {
  FDownPict = picture;
  Preprocess(FDownPict, FDownFrames);
}

void TButtonStates::SetDisPict(const Bitmap& picture) {
  FDisPict = picture;
  Preprocess(FDisPict, FDisFrames);
}

void TButtonStates::SetFramesCount(std::uint32_t count) {
  FFrame = 0;
  if (count == 0) {
    // Tick takes a remainder by this count, so it must not be 0.
    FFramesCount = 1;
    return;
  }
  FFramesCount = count;
  FFramesReady = false;
}

const Bitmap* TButtonStates::SetEnabled(bool enabled) {
  FState = enabled ? ibsUp : ibsDisabled;
  FEnabled = enabled;
  return enabled ? &FUpPict : &FDisPict;
}

const Bitmap* TButtonStates::MouseDown(bool left) {
  if (!left || !FEnabled) return nullptr;
  FPressed = true;
  FState = ibsDown;
  return Current(FDownPict, FDownFrames);
}

const Bitmap* TButtonStates::MouseUp(bool left) {
  // Cleared before the checks, so a release that comes while the button is disabled still ends the
  // press; otherwise MouseEnter and MouseLeave would stay ignored.
  FPressed = false;
  // A click handler that disabled the button has run by now; its disabled picture stays.
  if (!left || !FEnabled) return nullptr;
  // The over picture returns only with the next MouseEnter.
  FState = ibsUp;
  return Current(FUpPict, FUpFrames);
}

const Bitmap* TButtonStates::MouseEnter() {
  if (!FEnabled || FPressed) return nullptr;
  FState = ibsOver;
  return Current(FOverPict, FOverFrames);
}

const Bitmap* TButtonStates::MouseLeave() {
  if (!FEnabled || FPressed) return nullptr;
  FState = ibsUp;
  return Current(FUpPict, FUpFrames);
}

const Bitmap* TButtonStates::Tick() {
  if (!FFramesReady) {
    // Set first: a tick arriving while a mismatch is being reported must not start again.
    FFramesReady = true;
    Preprocess(FOverPict, FOverFrames);
    Preprocess(FDownPict, FDownFrames);
    Preprocess(FUpPict, FUpFrames);
    Preprocess(FDisPict, FDisFrames);
  }
  const Bitmap* shown = nullptr;
  switch (FState) {
    case ibsDisabled:
      shown = Current(FDisPict, FDisFrames);
      break;
    case ibsDown:
      shown = Current(FDownPict, FDownFrames);
      break;
    case ibsOver:
      shown = Current(FOverPict, FOverFrames);
      break;
    case ibsUp:
      shown = Current(FUpPict, FUpFrames);
      break;
  }
  // Moved on after the choice, so a restarted animation shows frame 0 first; three frames run 0,
  // 1, 2, 0.
  FFrame = (FFrame + 1) % FFramesCount;
  return shown;
}

const Bitmap* TButtonStates::Current(const Bitmap& picture, const std::vector<Bitmap>& frames) const {
  return FFrame < frames.size() ? &frames[FFrame] : &picture;
}

void TButtonStates::Preprocess(const Bitmap& picture, std::vector<Bitmap>& frames) {
  // An empty list makes Current fall back to the whole picture, which is what None and Mismatch
  // rely on.
  frames.clear();
  switch (FitStrip(picture.width, picture.height, FWidth, FHeight, FFramesCount)) {
    case TStripFit::None:
      return;
    case TStripFit::Strip:
      frames = SplitFrameStrip(picture, FWidth, FHeight, FFramesCount);
      return;
    case TStripFit::Mismatch:
      if (OnMismatch) OnMismatch(picture);
      return;
  }
}

}  // namespace gatehouse
