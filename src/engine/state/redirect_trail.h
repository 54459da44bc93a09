#pragma once
// What the headers of a request's answers tell about where it was sent on.
//
// Threads: the thread that performs the request (libcurl's header callback).

#include <string>
#include <string_view>

namespace gatehouse {

// The status lines and Location headers of a request's answers, those of redirects included:
// libcurl hands every answer's headers to the header callback.
struct RedirectTrail {
  long status = 0;         // of the latest answer
  std::string location;    // the latest answer's Location, as sent
  bool temporary = false;  // a redirect was not a permanent one (301, 308)
  bool Moved() const { return status >= 300 && status < 400 && !location.empty(); }
  // Takes one header line; true when it ends an answer's headers.
  bool Note(std::string_view line);
};

}  // namespace gatehouse
