#pragma once
// Shared test helpers: a sandbox folder that cleans up after itself, a waitFor with a deadline,
// whole-file helpers, and the paths of the built programs.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <thread>

namespace gatehouse::test {

namespace fs = std::filesystem;

class TSandbox {
 public:
  TSandbox() {
    std::random_device rd;
    FPath = fs::temp_directory_path() / ("gatehouse-test-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(FPath);
  }
  ~TSandbox() {
    std::error_code ec;
    fs::remove_all(FPath, ec);
  }
  TSandbox(const TSandbox&) = delete;
  TSandbox& operator=(const TSandbox&) = delete;

  const fs::path& Path() const { return FPath; }
  fs::path operator/(const fs::path& rel) const { return FPath / rel; }

 private:
  fs::path FPath;
};

// The deadline only guards against a hang: a passing test returns as soon as the predicate holds,
// so a busy machine (or ThreadSanitizer) never decides the outcome.
inline constexpr std::chrono::minutes HangGuard{2};

inline bool waitFor(const std::function<bool()>& predicate, std::chrono::milliseconds deadline = HangGuard) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  while (std::chrono::steady_clock::now() < until) {
    if (predicate()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return predicate();
}

inline std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteAll(const fs::path& path, std::string_view bytes) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Built programs, passed in by the build (see tests/CMakeLists.txt).
inline fs::path BinDir() {
  return GATEHOUSE_BIN_DIR;
}
inline fs::path SourceDir() {
  return GATEHOUSE_SOURCE_DIR;
}

}  // namespace gatehouse::test
