#include "engine/base/conversions.h"

#include "core/text.h"

namespace gatehouse {
namespace {

void WarnTooLong(TDialogs* dialogs, std::u16string_view text) {
  if (dialogs == nullptr) return;
  dialogs->MessageBox(u"Too long: \"" + std::u16string(text) + u"\"", u"Warning", TMsgIcon::Warning);
}

bool IsHighSurrogate(char16_t unit) {
  return unit >= 0xD800 && unit <= 0xDBFF;
}

bool IsUtf8Continuation(char byte) {
  return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

}  // namespace

std::u16string FromUtf8(std::string_view utf8, TDialogs* dialogs) {
  std::u16string result = Utf8ToUtf16(utf8);
  if (result.size() > FromUtf8Limit) {
    WarnTooLong(dialogs, result);
    result.resize(FromUtf8Limit);
    // Half a pair is no character: drop a high surrogate whose partner was cut away.
    if (IsHighSurrogate(result.back())) result.pop_back();
  }
  return result;
}

std::string ToUtf8(std::u16string_view utf16, TDialogs* dialogs) {
  std::string result = Utf16ToUtf8(utf16);
  if (result.size() > ToUtf8Limit) {
    WarnTooLong(dialogs, utf16);
    std::size_t cut = ToUtf8Limit;
    while (cut > 0 && IsUtf8Continuation(result[cut])) --cut;  // end on a whole character
    result.resize(cut);
  }
  return result;
}

}  // namespace gatehouse
