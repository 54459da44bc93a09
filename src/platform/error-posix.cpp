/*
 * Turns errno values into text, and counts a used-up quota as a full disk.
 */
#include <cerrno>
#include <cstring>

#include "platform/error.h"

namespace gatehouse::platform {

std::string ErrorText(int error) {
  return std::strerror(error);
}

bool IsDiskFull(int error) {
  return error == ENOSPC || error == EDQUOT;
}

}  // namespace gatehouse::platform
