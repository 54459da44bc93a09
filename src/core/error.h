#pragma once
// The house error: a failure of the program's own logic, carrying the message the user sees.

#include <stdexcept>
#include <string>

namespace gatehouse {

class TError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace gatehouse
