// The launcher killed (kill -9) at random moments of a transfer of several large and many small
// files, each time followed by a normal run, against a rate-limited server over a published tree.
// After each kill no file under its real name is wrong; after each normal run the folder is the
// published one with no temporary left, and a large payload begun before the kill was asked only
// for the bytes it lacked.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <random>
#include <thread>

#include "e2e_fixture.h"
#include "engine/scripted_server.h"
#include "support/fixtures.h"
#include "support/servers.h"

namespace gatehouse::test {
namespace {

// Bytes that do not compress, different per seed: their payload is as large as they are.
std::string RandomBytes(std::uint32_t seed, std::size_t size) {
  std::mt19937_64 random(seed);
  std::string out(size, '\0');
  for (std::size_t i = 0; i + 8 <= size; i += 8) {
    const std::uint64_t x = random();
    for (int k = 0; k < 8; ++k) out[i + k] = static_cast<char>(x >> (8 * k));
  }
  return out;
}

// The compressed bytes a kept payload holds, from its head's end ("\n\n").
std::int64_t KeptBytes(const fs::path& kept) {
  const std::string text = ReadAll(kept);
  const std::size_t end = text.find("\n\n");
  return end == std::string::npos ? 0 : static_cast<std::int64_t>(text.size() - end - 2);
}

struct InterruptedTest : TE2eTest {
  std::map<std::string, std::string> published;      // relative path -> content
  std::map<std::string, std::int64_t> payloadSizes;  // server name -> payload bytes

  void SetUp() override {
    constexpr std::size_t Large = 9'600'000;  // a payload above the single-fetch limit
    for (std::uint32_t i = 0; i < 3; ++i)
      Put("data/large" + std::to_string(i) + ".pak", RandomBytes(i, Large));
    for (std::uint32_t i = 0; i < 40; ++i)
      Put("data/small/" + std::to_string(i % 4) + "/file" + std::to_string(i) + ".txt",
          RandomBytes(100 + i, 1000 + 7919 * i % 60'000));
    Put("bin/game", "#!/bin/sh\n");
    fs::create_directories(install);
    const std::vector<std::string> argv{(BinDir() / "publish").string(),
                                        game.string(),
                                        tree.string(),
                                        "--with-script",
                                        "--timestamp",
                                        "5678"};
    ASSERT_EQ(RunProgram(argv, work / "publish.log"), 0) << ReadAll(work / "publish.log");
  }
  void Put(const std::string& path, const std::string& content) {
    WriteAll(game / path, content);
    published[path] = content;
  }
  void Serve(TScriptedServer& server) {
    server.SetManifest(ReadAll(tree / "files.xml"));
    for (const auto& item : fs::recursive_directory_iterator(tree)) {
      if (item.path().extension() != ".bz2") continue;
      std::string name = fs::relative(item.path(), tree).string();
      std::replace(name.begin(), name.end(), '/', '\\');
      const std::string bytes = ReadAll(item.path());
      payloadSizes[name] = static_cast<std::int64_t>(bytes.size());
      if (name.find("large") != std::string::npos) {
        EXPECT_GT(bytes.size(), 9'437'184u) << name;
      }
      server.SetPayload(name, bytes);
    }
  }
  // Files under a published name whose content differs; temporaries are counted apart.
  int WrongFiles(int& temporaries) {
    int wrong = 0;
    temporaries = 0;
    for (const auto& item : fs::recursive_directory_iterator(install)) {
      if (!item.is_regular_file()) continue;
      const std::string relative = fs::relative(item.path(), install).string();
      if (item.path().filename().string().ends_with(".part")) {
        ++temporaries;
        continue;
      }
      const auto found = published.find(relative);
      if (found != published.end() && ReadAll(item.path()) != found->second) {
        ADD_FAILURE() << "wrong file under its real name: " << relative;
        ++wrong;
      }
    }
    return wrong;
  }
  void ExpectPublishedFolder() {
    for (const auto& [path, content] : published) EXPECT_EQ(ReadAll(install / path), content) << path;
    for (const auto& item : fs::recursive_directory_iterator(install))
      EXPECT_FALSE(item.path().filename().string().ends_with(".part")) << item.path();
  }
  // Empties the installation but for the launcher, so that the next run fetches everything.
  void EmptyInstall() {
    for (const auto& item : fs::directory_iterator(install))
      if (item.path().filename() != "launcher") fs::remove_all(item.path());
  }
};

TEST_F(InterruptedTest, KillNineAtTwentyMomentsLosesNothingAndResumesWhatWasKept) {
  TScriptedServer server;
  Serve(server);
  Configure(launcher, server.BaseUrl());
  std::int64_t all = 0;
  for (const auto& [name, size] : payloadSizes) all += size;
  // A whole transfer takes about two seconds at this rate; the moments spread over it.
  constexpr std::int64_t Rate = 16 << 20;
  const auto transfer = std::chrono::milliseconds(all * 1000 / Rate);
  std::mt19937 random(20261216);
  std::uniform_int_distribution<std::int64_t> moment(0, transfer.count() + 500);

  int faults = 0, recovered = 0, wrongAccepted = 0, resumed = 0;
  std::int64_t resumedBytes = 0;
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    EmptyInstall();
    server.SetRate(Rate);
    const auto killAfter = std::chrono::milliseconds(moment(random));
    {
      TChildProcess child({launcher.string(), "--headless"},
                          work / ("killed-" + std::to_string(round) + ".log"));
      // The moment counts from the transfer's start (its folders made), however slowly the
      // launcher got there on a busy machine.
      ASSERT_TRUE(waitFor([&] { return fs::exists(install / "data"); }));
      std::this_thread::sleep_for(killAfter);
      ::kill(child.Pid(), SIGKILL);
      ASSERT_TRUE(waitFor([&] { return !child.Running(); }));
    }
    ++faults;
    int temporaries = 0;
    wrongAccepted += WrongFiles(temporaries);

    // What the killed run kept of each large payload: the next run must ask for exactly the rest.
    std::map<std::string, std::int64_t> kept, sizeByTarget;
    for (const auto& [name, size] : payloadSizes) {
      std::string path = name.substr(0, name.size() - 4);
      std::replace(path.begin(), path.end(), '\\', '/');
      const fs::path keptFile =
          install / fs::path(path).parent_path() / ("." + fs::path(path).filename().string() + ".kept.part");
      sizeByTarget["/" + path + ".bz2"] = size;
      if (fs::exists(keptFile)) kept["/" + path + ".bz2"] = KeptBytes(keptFile);
    }

    server.SetRate(0);
    const std::size_t before = server.Requests().size();
    std::string out;
    const int status = Launch({"--headless"}, out);
    EXPECT_EQ(status, 0) << out;
    ExpectPublishedFolder();
    if (status == 0 && !HasFailure()) ++recovered;
    const auto requests = server.Requests();
    for (std::size_t i = before; i < requests.size(); ++i) {
      const TServedRequest& r = requests[i];
      const auto found = kept.find(r.target);
      if (r.method != "GET" || found == kept.end()) continue;
      // A kept payload of a whole head goes on by a range from its last kept byte, the first time.
      if (found->second > 0) {
        EXPECT_EQ(r.range, "bytes=" + std::to_string(found->second) + "-") << r.target;
        EXPECT_EQ(r.status, 206) << r.target;
        EXPECT_EQ(r.sent + found->second, sizeByTarget.at(r.target)) << r.target;
        ++resumed;
        resumedBytes += found->second;
      }
      kept.erase(found);
    }
  }
  std::printf(
      "\n| faults tried | runs that recovered | wrong files accepted | payloads resumed (bytes kept) |\n"
      "|---|---|---|---|\n| kill -9 at %d moments | %d | %d | %d (%lld) |\n\n",
      faults, recovered, wrongAccepted, resumed, static_cast<long long>(resumedBytes));
  EXPECT_EQ(wrongAccepted, 0);
  EXPECT_EQ(recovered, faults);
  EXPECT_GT(resumed, 0);
}

}  // namespace
}  // namespace gatehouse::test
