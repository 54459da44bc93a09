// A stop of the run reaches every thread of the engine at once: the payloads fetched ahead end
// their requests without waiting for the writer, and a payload let go ends the helper that
// digests its kept output before anything it shares is touched again (ThreadSanitizer watches).

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "engine/fetching/ahead_fetch.h"
#include "engine/payload/kept_payload.h"
#include "engine/payload/payload.h"
#include "engine_fixture.h"
#include "scripted_server.h"

namespace gatehouse::test {
namespace {

using namespace std::chrono_literals;

// Guards against a hang only: every wait below ends on an event long before it.
constexpr auto Hang = std::chrono::minutes(2);

// Answers one request with the headers and the first piece of body, then holds the rest for ever;
// notes when the client has read that piece and when it closes the connection.
class THoldingServer {
 public:
  explicit THoldingServer(std::string body) : FBody(std::move(body)) {
    FSocket = ListenOnLoopback(FPort);
    FThread = std::thread([this] { Serve(); });
  }
  ~THoldingServer() {
    FStopping = true;
    ::shutdown(FSocket, SHUT_RDWR);
    ::close(FSocket);
    FThread.join();
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(FPort) + "/big.dat.bz2"; }
  std::atomic<bool> sentFirst{false};
  std::atomic<bool> closedByClient{false};

 private:
  void Serve() {
    const int client = ::accept(FSocket, nullptr, nullptr);
    if (client < 0) return;
    ReadRequestHead(client);
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(FBody.size()) +
                             "\r\nETag: \"v1\"\r\nAccept-Ranges: bytes\r\n\r\n";
    const std::string first = head + FBody.substr(0, 65536);
    (void)::send(client, first.data(), first.size(), MSG_NOSIGNAL);
    sentFirst = true;
    // The rest never comes: only the client can end this answer.
    char buffer[4096];
    while (!FStopping) {
      pollfd watch{client, POLLIN, 0};
      if (::poll(&watch, 1, 50) > 0 && ::read(client, buffer, sizeof buffer) <= 0) {
        closedByClient = true;
        break;
      }
    }
    ::close(client);
  }

  std::string FBody;
  int FSocket = -1;
  int FPort = 0;
  std::atomic<bool> FStopping{false};
  std::thread FThread;
};

TEST(StopTest, APayloadFetchedAheadEndsItsRequestWhenTheRunStops) {
  TRunFixture fixture;
  const TLargePayload large = LargePayload(u"big.dat", "ahead");
  THoldingServer server(large.payload);
  auto run = fixture.MakeRun();
  run->player.stall_timeout = 0;  // a stall would end the request too: here only the stop may
  std::atomic<std::int64_t> received{0};
  TAheadFetcher ahead(*run, 1, 0, run->rateLimit, received);
  ahead.Want({{0, large.entry, run->PathOf(large.entry.path), server.Url()}});
  ASSERT_TRUE(waitFor(
      [&] {
        const auto progress = ahead.Await(0, 0, 10ms);
        return server.sentFirst && progress && progress->kept > 0;
      },
      Hang));

  // The writer has not noticed the stop (it never asks here): the fetcher ends on its own.
  run->stop = true;
  EXPECT_TRUE(waitFor([&] { return server.closedByClient.load(); }, Hang));
  EXPECT_TRUE(waitFor(
      [&] {
        const auto progress = ahead.Await(0, 0, 10ms);
        return progress && progress->ended;  // the decoding here has ended too
      },
      Hang));
  // What arrived stays kept for the next run.
  TKeptPayload kept;
  EXPECT_TRUE(kept.Find(run->PathOf(large.entry.path), large.entry, 0));
}

// A resumed payload digests its kept output on a thread of its own. Let go before that digest is
// done, the payload is free at once: the thread has ended and no longer reads the digests or the
// settings (ThreadSanitizer reports the race when it has not).
TEST(StopTest, ALetGoResumedPayloadEndsTheDigestOfItsKeptOutput) {
  TSandbox sandbox;
  File entry;
  entry.path = u"big.dat";
  entry.size = 1000;
  const auto target = sandbox / "big.dat";
  TPayload payload;
  payload.SetRoot(sandbox.Path());
  ASSERT_TRUE(payload.Kept().Begin(target, entry, 0, "\"v1\""));
  ASSERT_TRUE(payload.Kept().Append("BZh9", 4));
  constexpr std::int64_t Output = 64 << 20;  // far more than a digest reads in the moment below
  {
    std::ofstream out(payload.Kept().OutputPath(), std::ios::binary);
    out.seekp(Output - 1);
    out.put('\0');
  }
  for (int round = 0; round < 3; ++round) {
    ASSERT_TRUE(payload.ResumeKept(entry, 0, target, KeptMark{9, 32, 0, Output}));
    if (round == 2)
      payload.Restart();
    else
      payload.Discard();
    payload.SetChecksSha256(round % 2 == 0);
  }
}

}  // namespace
}  // namespace gatehouse::test
