#include "core/language_texts.h"

#include <algorithm>

namespace gatehouse {

std::vector<std::u16string> LanguageBlock(const std::function<std::u16string(int)>& text, int base) {
  std::vector<std::u16string> block;
  for (int n = base;; ++n) {
    std::u16string entry = text(n);
    if (entry.empty()) break;
    // "تحميل %s": the marker stands at the end, where appending puts the variable part anyway.
    if (n != base && entry.ends_with(u"%s")) entry.resize(entry.size() - 2);
    block.push_back(std::move(entry));
  }
  return block;
}

std::u16string FontResourceName(const std::u16string& entry) {
  return entry.substr(0, entry.find(u'|'));
}

std::u16string FontFaceName(const std::u16string& entry) {
  const auto bar = entry.find(u'|');
  return bar == std::u16string::npos ? entry : entry.substr(bar + 1);
}

std::u16string VariablePart(const std::u16string& caption, const std::u16string& stored) {
  return caption.substr(std::min(stored.size(), caption.size()));
}

bool ReadsRightToLeft(std::u16string_view text) {
  for (const char16_t c : text) {
    // Hebrew to the end of the Arabic extensions, and the Hebrew and Arabic presentation forms.
    if ((c >= 0x0590 && c < 0x0900) || (c >= 0xFB1D && c < 0xFE00) || (c >= 0xFE70 && c < 0xFF00))
      return true;
    const bool latinLetter = (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
    // Controls, spaces, digits, punctuation and symbols (ASCII, Latin-1's and the general ones) are
    // neutral; any other letter reads left to right.
    const bool neutral = c < 0x00C0 || (c >= 0x2000 && c < 0x2C00) || (c >= 0x3000 && c < 0x3040) ||
                         (c >= 0xD800 && c < 0xE000);
    if (latinLetter || !neutral) return false;
  }
  return false;
}

}  // namespace gatehouse
