#include "core/glob.h"

#include <vector>

namespace gatehouse {

bool GlobMatch(std::string_view pattern, std::string_view path) {
  // Dynamic programming over (pattern position, path position): linear in the product of the
  // lengths, so no pattern can make it backtrack exponentially.
  const size_t np = pattern.size(), ns = path.size();
  // reach[j]: the pattern prefix handled so far can end just before path[j].
  std::vector<char> reach(ns + 1, 0), next(ns + 1, 0);
  reach[0] = 1;
  size_t i = 0;
  while (i < np) {
    std::fill(next.begin(), next.end(), 0);
    const char c = pattern[i];
    size_t step = 1;
    if (c == '*' && i + 1 < np && pattern[i + 1] == '*') {
      // "**": any run of characters, "/" included; "**/" may also stand for nothing.
      step = 2;
      const bool slashFollows = i + 2 < np && pattern[i + 2] == '/';
      bool any = false;
      for (size_t j = 0; j <= ns; ++j) {
        any = any || reach[j];
        next[j] = any;
      }
      if (slashFollows) {
        // Either "**/" consumes something ending in "/", or nothing at all.
        std::vector<char> after(ns + 1, 0);
        for (size_t j = 0; j <= ns; ++j) {
          if (reach[j]) after[j] = 1;                                    // no folder
          if (j > 0 && next[j - 1] && path[j - 1] == '/') after[j] = 1;  // some folders
        }
        next.swap(after);
        step = 3;
      }
    } else if (c == '*') {
      bool run = false;
      for (size_t j = 0; j <= ns; ++j) {
        if (reach[j]) run = true;
        next[j] = run;
        if (j < ns && path[j] == '/') run = false;
      }
    } else {
      for (size_t j = 0; j < ns; ++j)
        if (reach[j] && (c == '?' ? path[j] != '/' : path[j] == c)) next[j + 1] = 1;
    }
    reach.swap(next);
    i += step;
  }
  return reach[ns];
}

}  // namespace gatehouse
