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

}  // namespace gatehouse
