#include "case_fold.h"

#include <map>

namespace gatehouse {

std::vector<std::pair<std::string, std::string>> CaseClashes(const std::vector<std::string>& paths) {
  std::vector<std::pair<std::string, std::string>> clashes;
  std::map<std::u16string, const std::string*> files;
  for (const auto& p : paths) {
    const auto [known, added] = files.emplace(FoldCase(p), &p);
    if (!added) clashes.emplace_back(*known->second, p);
  }
  // A file and a folder of the same folded name: one of them cannot be created.
  for (const auto& p : paths) {
    for (auto slash = p.find('/'); slash != std::string::npos; slash = p.find('/', slash + 1)) {
      const auto file = files.find(FoldCase(std::string_view(p).substr(0, slash)));
      if (file != files.end()) clashes.emplace_back(*file->second, p);
    }
  }
  return clashes;
}

}  // namespace gatehouse
