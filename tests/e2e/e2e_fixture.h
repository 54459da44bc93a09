#pragma once
// What the end-to-end tests share: a work folder holding the game, the tree published from it and
// the installation, the server over the tree, and running the installed launcher as a process.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "support/servers.h"

namespace gatehouse::test {

// data.dat's 8 bytes for a timestamp.
inline std::string TimestampBytes(std::uint64_t value) {
  std::string bytes(8, '\0');
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>(value >> (8 * i));
  return bytes;
}

inline std::size_t CountLines(const std::string& text, std::string_view needle) {
  std::size_t n = 0;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (line.find(needle) != std::string::npos) ++n;
  return n;
}

// Whether a process runs the executable at path (it may still be finishing in the background).
inline bool ProcessRuns(const fs::path& path) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    std::error_code linkError;
    const fs::path exe = fs::read_symlink(entry.path() / "exe", linkError);
    if (!linkError && exe == path) return true;
  }
  return false;
}

struct TE2eTest : ::testing::Test {
  TSandbox work;
  fs::path game = work / "game";
  fs::path tree = work / "tree";
  fs::path install = work / "install";
  fs::path launcher = install / "launcher";
  fs::path dataDat = install / "bin" / "data.dat";
  std::unique_ptr<TPhpServer> server;
  int runs = 0;

  // Writes a launcher copy configured for url (the game starts as bin\game) to out.
  void Configure(const fs::path& out, const std::string& url, std::vector<std::string> extra = {}) {
    std::vector<std::string> argv{(BinDir() / "configsmith").string(),
                                  "write",
                                  "--in",
                                  (BinDir() / "launcher").string(),
                                  "--out",
                                  out.string(),
                                  "--url",
                                  url,
                                  "--run",
                                  "bin\\game"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    ASSERT_EQ(RunProgram(argv, work / "configsmith.log"), 0) << ReadAll(work / "configsmith.log");
  }

  // Runs the installed launcher to its end; its output (both streams) lands in `output`.
  int Launch(std::vector<std::string> args, std::string& output) {
    const fs::path log = work / ("launcher-" + std::to_string(++runs) + ".log");
    args.insert(args.begin(), launcher.string());
    const int status = RunProgram(args, log);
    output = ReadAll(log);
    return status;
  }

  // Requests for payloads the server has answered so far.
  std::size_t PayloadRequests() const {
    const std::string log = ReadAll(server->Log());
    return CountLines(log, ".bz2") + CountLines(log, "download.php");
  }
};

}  // namespace gatehouse::test
