#include "platform/game.h"
#include "core/text.h"
#include "platform/error.h"

namespace gatehouse::platform {

std::u16string GameNotStartedText(std::u16string_view run_custom, int error) {
  return u"The game cannot be started: " + std::u16string(run_custom) + u": " + Utf8ToUtf16(ErrorText(error));
}

}  // namespace gatehouse::platform
