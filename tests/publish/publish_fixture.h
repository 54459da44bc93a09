#pragma once
// The publish program run as a process over real folders (a sandbox's src and out), and what the
// tests read back from its tree: the manifest's entries, payloads, the chunk store's objects.

#include <bzlib.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <map>
#include <optional>
#include <pugixml.hpp>
#include <random>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "core/manifest_format.h"
#include "engine/codecs/chunk_index.h"
#include "engine/codecs/digest.h"
#include "engine/codecs/md5.h"
#include "engine/codecs/zstd_chunk.h"
#include "support/fixtures.h"
#include "support/servers.h"

namespace gatehouse::test {

struct Result {
  int exit = -1;
  std::string output;  // stdout and stderr together
};

struct Entry {
  std::string element, path, hash;
  std::int64_t size = 0;
  bool once = false;
  std::string chunks;  // the index's digest, when the entry names one
  std::int64_t chunksSize = 0;
};

inline std::string Md5Hex(std::string_view bytes) {
  TMd5 md5;
  Md5Digest d{};
  EXPECT_TRUE(md5.Start() && md5.Update(bytes.data(), bytes.size()) && md5.Finish(d));
  return DigestToHex(d);
}

// Decompresses the bzip2 streams standing back to back in `bytes`, one string per stream.
inline std::vector<std::string> Bunzip2Streams(std::string_view bytes) {
  std::vector<std::string> out;
  while (!bytes.empty()) {
    bz_stream s{};
    EXPECT_EQ(BZ2_bzDecompressInit(&s, 0, 0), BZ_OK);
    s.next_in = const_cast<char*>(bytes.data());
    s.avail_in = static_cast<unsigned>(bytes.size());
    std::string content;
    int rc = BZ_OK;
    char buf[65536];
    while (rc == BZ_OK) {
      s.next_out = buf;
      s.avail_out = sizeof buf;
      rc = BZ2_bzDecompress(&s);
      content.append(buf, sizeof buf - s.avail_out);
    }
    const unsigned used = static_cast<unsigned>(bytes.size()) - s.avail_in;
    BZ2_bzDecompressEnd(&s);
    EXPECT_EQ(rc, BZ_STREAM_END);
    if (rc != BZ_STREAM_END) break;
    out.push_back(std::move(content));
    bytes.remove_prefix(used);
  }
  return out;
}

class PublishTool : public ::testing::Test {
 protected:
  fs::path Src() const { return FWork / "src"; }
  fs::path Out() const { return FWork / "out"; }

  Result Run(std::vector<std::string> args) {
    const fs::path log = FWork / "publish.log";
    fs::remove(log);
    args.insert(args.begin(), (BinDir() / "publish").string());
    Result r;
    r.exit = RunProgram(args, log);
    r.output = ReadAll(log);
    return r;
  }
  Result Publish(const std::vector<std::string>& options = {}) {
    std::vector<std::string> args{Src().string(), Out().string()};
    args.insert(args.end(), options.begin(), options.end());
    return Run(args);
  }

  std::vector<Entry> Entries() {
    pugi::xml_document doc;
    EXPECT_TRUE(doc.load_file((Out() / "files.xml").c_str()));
    std::vector<Entry> entries;
    for (auto node = doc.document_element().first_child().next_sibling(); node; node = node.next_sibling())
      entries.push_back({node.name(), node.attribute("path").value(), node.attribute("hash").value(),
                         node.attribute("size").as_llong(), !node.attribute("once").empty(),
                         node.attribute("chunks").value(), node.attribute("chunks_size").as_llong()});
    return entries;
  }
  std::uint64_t Timestamp() {
    pugi::xml_document doc;
    doc.load_file((Out() / "files.xml").c_str());
    return std::stoull(doc.document_element().first_child().attribute("timestamp").value(), nullptr, 16);
  }
  // The digest the sha256sum program gives for a file.
  std::string Sha256Sum(const fs::path& file) {
    const fs::path log = FWork / "sha256sum.log";
    fs::remove(log);
    EXPECT_EQ(RunProgram({"sha256sum", "-b", file.string()}, log), 0);
    return ReadAll(log).substr(0, 64);
  }
  // Runs the openssl command; its output lands in FWork/openssl.log.
  int Openssl(std::vector<std::string> args) {
    args.insert(args.begin(), "openssl");
    return RunProgram(args, FWork / "openssl.log");
  }
  // Whether `openssl pkeyutl` accepts files.xml.sig as the signature of files.xml.
  bool OpensslAcceptsSignature(const fs::path& publicKey) {
    return Openssl({"pkeyutl", "-verify", "-pubin", "-inkey", publicKey.string(), "-rawin", "-in",
                    (Out() / "files.xml").string(), "-sigfile", (Out() / "files.xml.sig").string()}) == 0;
  }
  // Turns the state file into one of an older version: `count` fields dropped from each line,
  // from the field numbered `first` (from 0) on.
  void AgeState(int version, int first, int count) {
    const std::string state = ReadAll(Out() / ".publish-state");
    std::string old = "gatehouse-publish-state " + std::to_string(version) + "\n";
    for (std::size_t at = state.find('\n') + 1; at < state.size();) {
      const std::size_t end = state.find('\n', at);
      std::string line = state.substr(at, end - at);
      std::size_t from = 0;
      for (int i = 0; i < first; ++i) from = line.find(' ', from) + 1;
      std::size_t to = from;
      for (int i = 0; i < count; ++i) to = line.find(' ', to) + 1;
      old += line.erase(from, to - from) + "\n";
      at = end + 1;
    }
    WriteAll(Out() / ".publish-state", old);
  }
  // The chunk store's objects of those kinds, each with its inode and modification time.
  std::map<std::string, std::pair<ino_t, long long>> StoreObjects(const std::set<std::string>& kinds = {
                                                                      ".zst", ".index"}) {
    std::map<std::string, std::pair<ino_t, long long>> found;
    if (!fs::exists(Out() / "chunks")) return found;
    for (const auto& e : fs::recursive_directory_iterator(Out() / "chunks")) {
      if (!kinds.count(e.path().extension().string())) continue;
      struct stat st {};
      ::stat(e.path().c_str(), &st);
      found[fs::relative(e.path(), Out()).generic_string()] = {
          st.st_ino, st.st_mtim.tv_nsec + st.st_mtim.tv_sec * 1'000'000'000LL};
    }
    return found;
  }
  // The store paths an entry's index names, itself first.
  std::vector<std::string> StorePaths(const Entry& e) {
    const auto digest = DecodeSha256(e.chunks);
    if (!digest) return {};
    const std::string bytes = ReadAll(Out() / ChunkIndexStorePath(*digest));
    const auto index =
        ReadChunkIndex({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}, -1);
    if (!index) return {};
    std::vector<std::string> paths{ChunkIndexStorePath(*digest)};
    for (const ChunkRef& chunk : index->chunks) paths.push_back(ChunkStorePath(chunk.digest));
    return paths;
  }
  // The file an entry's index rebuilds from the store, each object checked as a launcher checks it.
  std::string Rebuild(const Entry& e) {
    const auto digest = DecodeSha256(e.chunks);
    EXPECT_TRUE(digest) << e.path;
    if (!digest) return {};
    const std::string bytes = ReadAll(Out() / ChunkIndexStorePath(*digest));
    const auto span = [](const std::string& text) {
      return std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    };
    EXPECT_EQ(static_cast<std::int64_t>(bytes.size()), e.chunksSize);
    EXPECT_EQ(Sha256Of(span(bytes)), *digest);
    std::string why;
    const auto index = ReadChunkIndex(span(bytes), -1, &why);
    EXPECT_TRUE(index) << why;
    if (!index) return {};
    std::string content;
    TZstdDecompressor zstd;
    for (const ChunkRef& chunk : index->chunks) {
      const std::string frame = ReadAll(Out() / ChunkStorePath(chunk.digest));
      EXPECT_EQ(frame.size(), chunk.compressed);
      std::string piece(chunk.length, '\0');
      EXPECT_TRUE(
          zstd.Decompress(span(frame), {reinterpret_cast<std::uint8_t*>(piece.data()), piece.size()}));
      EXPECT_EQ(Sha256Of(span(piece)), chunk.digest);
      content += piece;
    }
    EXPECT_EQ(static_cast<std::int64_t>(content.size()), index->length);
    return content;
  }
  static Sha256Digest Sha256Of(std::span<const std::uint8_t> bytes) {
    TSha256 sha256;
    Sha256Digest d{};
    EXPECT_TRUE(sha256.Start() && sha256.Update(bytes.data(), bytes.size()) && sha256.Finish(d));
    return d;
  }
  // Text that compresses about as game data does, cut into several chunks by the default rule.
  static std::string GameData(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string text;
    while (text.size() < size) text += std::to_string(random() % 50000) + (random() % 7 ? " " : "\n");
    text.resize(size);
    return text;
  }

  // Packed data, which zstd cannot shrink.
  static std::string PackedData(std::size_t size, unsigned seed) {
    std::mt19937_64 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    return bytes;
  }

  // Hidden files of the output besides publish's own records and lock: temporaries left behind.
  std::vector<std::string> Leftovers() {
    std::vector<std::string> found;
    for (const auto& e : fs::recursive_directory_iterator(Out())) {
      const std::string name = e.path().filename().string();
      if (name[0] == '.' && name != ".publish-state" && name != ".lists" && name != ".publish.lock" &&
          name != ".verified")
        found.push_back(name);
    }
    return found;
  }

  TSandbox FWork;
};

}  // namespace gatehouse::test
