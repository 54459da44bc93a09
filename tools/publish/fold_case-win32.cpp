#include <windows.h>

#include "case_fold.h"
#include "core/error.h"
#include "core/text.h"
#include "platform/error.h"

namespace gatehouse {

std::u16string FoldCase(std::string_view utf8) {
  const std::u16string text = Utf8ToUtf16(utf8);
  if (text.empty()) return text;
  // Upper case first, then lower: what is equal after both is what a case-blind lookup matches
  // ("ſ" and "s" meet at "S").
  std::wstring wide(text.begin(), text.end());
  for (const DWORD mapping : {LCMAP_UPPERCASE, LCMAP_LOWERCASE}) {
    std::wstring mapped(wide.size(), L'\0');
    const int n = ::LCMapStringEx(LOCALE_NAME_INVARIANT, mapping, wide.data(), static_cast<int>(wide.size()),
                                  mapped.data(), static_cast<int>(mapped.size()), nullptr, nullptr, 0);
    if (n == 0)
      throw TError("cannot fold the case of a name: " +
                   platform::ErrorText(static_cast<int>(::GetLastError())));
    mapped.resize(static_cast<std::size_t>(n));
    wide = std::move(mapped);
  }
  return std::u16string(wide.begin(), wide.end());
}

}  // namespace gatehouse
