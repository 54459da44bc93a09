/*
 * Follows a request's header lines one by one, keeping the latest answer's status and Location.
 */
#include "engine/state/redirect_trail.h"

#include <charconv>

#include "core/manifest_format.h"
#include "core/text.h"

namespace gatehouse {

bool RedirectTrail::Note(std::string_view line) {
  if (line.starts_with("HTTP/")) {
    const std::size_t space = line.find(' ');
    // from_chars leaves status unchanged when it finds no number, so the previous answer's code
    // must be cleared first, as must its Location.
    status = 0;
    location.clear();
    if (space != std::string_view::npos)
      std::from_chars(line.data() + space + 1, line.data() + line.size(), status);
    return false;
  }
  constexpr std::string_view Name = "location:";
  if (line.size() > Name.size() && FoldToLowerAscii(line.substr(0, Name.size())) == Name) {
    location = std::string(Trimmed(line.substr(Name.size())));
    return false;
  }
  if (line != "\r\n" && line != "\n") return false;
  // A redirect libcurl goes on from; 1xx answers are interim.
  if (Moved() && status != 301 && status != 308) temporary = true;
  return status >= 200;
}

}  // namespace gatehouse
