#include <cstring>

#include "platform/error.h"

namespace gatehouse::platform {

std::string ErrorText(int error) {
  return std::strerror(error);
}

}  // namespace gatehouse::platform
