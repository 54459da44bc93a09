// Loading the pack from the launcher's own bundle, in a real child process: a missing or damaged
// pack ends the process with status 1 and says nothing.

#include <gtest/gtest.h>

#include "core/bundle.h"
#include "core/png_pack_format.h"
#include "pack/pack_fixtures.h"

namespace gatehouse {
namespace {

using namespace test;

class PackLoad : public ::testing::Test {
 protected:
  // A copy of the probe carrying `resources`, run with the id to ask for.
  TRun Run(const std::vector<TResource>& resources, const std::string& id = "-1") {
    const fs::path exe = FBox / ("probe" + std::to_string(FRuns++));
    WriteProbe(exe, resources);
    return RunCaptured({exe.string(), id}, FBox / "log");
  }
  static TResource Pack(std::string data, std::uint32_t id = 1) {
    TResource r;
    r.type = TResourceType::RawData;
    r.id = id;
    r.data = std::move(data);
    return r;
  }

  TSandbox FBox;
  int FRuns = 0;
  const std::string FPack = BuildPack({{-1, PngBytes(Pattern(8, 6, 1))}, {50, PngBytes(Pattern(3, 2, 2))}});
};

TEST_F(PackLoad, IntactPackServesItsImages) {
  EXPECT_EQ(Run({Pack(FPack)}, "-1").output, "8x6\n");
  const TRun known = Run({Pack(FPack)}, "50");
  EXPECT_EQ(known.status, 0);
  EXPECT_EQ(known.output, "3x2\n");
  const TRun unknown = Run({Pack(FPack)}, "51");
  EXPECT_EQ(unknown.status, 3);
  EXPECT_EQ(unknown.output, "No such image!\n");
}

TEST_F(PackLoad, FlippedByteAnywhereEndsTheProcessSilently) {
  const std::size_t n = FPack.size();
  // The first image, the key's restart, the index, the digest's first and last byte.
  for (const std::size_t at : {std::size_t{0}, std::size_t{20}, n / 2, n - 21, n - 20, n - 1}) {
    std::string damaged = FPack;
    damaged[at] = static_cast<char>(damaged[at] ^ 0x80);
    const TRun run = Run({Pack(damaged)});
    EXPECT_EQ(run.status, 1) << "byte " << at;
    EXPECT_EQ(run.output, "") << "byte " << at;
  }
}

TEST_F(PackLoad, MissingOrMalformedPackEndsTheProcessSilently) {
  const struct {
    const char* what;
    std::vector<TResource> resources;
  } cases[] = {
      {"no pack resource", {Pack(FPack, 2)}},
      {"shorter than its digest", {Pack("0123456789")}},
      {"index never reaches offset 0", {Pack(ScramblePack(std::string(24, '\x01')))}},
  };
  for (const auto& c : cases) {
    const TRun run = Run(c.resources);
    EXPECT_EQ(run.status, 1) << c.what;
    EXPECT_EQ(run.output, "") << c.what;
  }
}

}  // namespace
}  // namespace gatehouse
