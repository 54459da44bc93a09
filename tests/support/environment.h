#pragma once
// Helpers for tests of how a program reads its surroundings: environment variables set for a scope,
// and a Unix socket that answers or, once closed, is left stale.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace gatehouse::test {

// Sets (or, for null, unsets) environment variables, and puts them back as they were.
class TEnvironment {
 public:
  TEnvironment(std::initializer_list<std::pair<std::string, const char*>> values) {
    for (const auto& [name, value] : values) {
      const char* old = std::getenv(name.c_str());
      FOld.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
      Set(name, value);
    }
  }
  ~TEnvironment() {
    for (auto it = FOld.rbegin(); it != FOld.rend(); ++it)
      Set(it->first, it->second ? it->second->c_str() : nullptr);
  }
  TEnvironment(const TEnvironment&) = delete;
  TEnvironment& operator=(const TEnvironment&) = delete;

 private:
  static void Set(const std::string& name, const char* value) {
    if (value)
      setenv(name.c_str(), value, 1);
    else
      unsetenv(name.c_str());
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> FOld;
};

// A Unix stream socket bound at a path, listening while it is open: connections to it succeed.
// Closed, it leaves its file behind, as a server that has gone does.
class TUnixListener {
 public:
  explicit TUnixListener(const std::filesystem::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string name = path.string();
    if (name.size() >= sizeof(address.sun_path)) return;
    std::memcpy(address.sun_path, name.c_str(), name.size() + 1);
    FFd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (FFd < 0 || bind(FFd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
        listen(FFd, 8) != 0)
      Close();
  }
  ~TUnixListener() { Close(); }
  TUnixListener(const TUnixListener&) = delete;
  TUnixListener& operator=(const TUnixListener&) = delete;

  bool Listening() const { return FFd >= 0; }
  void Close() {
    if (FFd >= 0) close(FFd);
    FFd = -1;
  }

 private:
  int FFd = -1;
};

}  // namespace gatehouse::test
