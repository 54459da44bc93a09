#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include "case_fold.h"
#include "core/error.h"
#include "core/text.h"

namespace gatehouse {

std::u16string FoldCase(std::string_view utf8) {
  const std::u16string text = Utf8ToUtf16(utf8);
  // Full folding makes at most three code units of one ("ß" → "ss"); the second try is a safeguard.
  std::u16string folded(text.size() * 3 + 1, u'\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    const int32_t n = u_strFoldCase(folded.data(), static_cast<int32_t>(folded.size()), text.data(),
                                    static_cast<int32_t>(text.size()), U_FOLD_CASE_DEFAULT, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      folded.resize(static_cast<std::size_t>(n) + 1);
      continue;
    }
    if (U_FAILURE(status))
      throw TError(std::string("cannot fold the case of a name: ") + u_errorName(status));
    folded.resize(static_cast<std::size_t>(n));
    return folded;
  }
  throw TError("cannot fold the case of a name");
}

}  // namespace gatehouse
