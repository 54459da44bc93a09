#pragma once
// A raw HTTP/1.1 server on 127.0.0.1 over a published tree (files.xml, payloads, the chunk store),
// for the chunk path's faults: a test scripts each answer before it goes out (an error status, a
// range answered whole, a body without end, something done to the player's files first). One
// connection per request, each on a thread of its own; every request and the body bytes sent for it
// are recorded.

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "scripted_server.h"
#include "support/fixtures.h"

namespace gatehouse::test {

struct TStoreExchange {
  // The request.
  std::string target;  // "/files.xml", "/chunks/ab/….zst"
  std::string range;   // the Range header, when there was one
  int earlier = 0;     // requests for the same target before this one
  // The answer, as the test scripts it.
  int status = 0;              // an error status with a small page; 0: the file (206 for a range)
  bool wholeForRange = false;  // a range is answered 200 with the whole file
  bool endless = false;        // 200, no length, and bytes until the client gives up
  std::int64_t cutAfter = -1;  // body bytes sent before the connection is closed; -1: the whole body
  std::int64_t sent = 0;       // body bytes sent
};

class TStoreServer {
 public:
  using TScript = std::function<void(TStoreExchange&)>;

  explicit TStoreServer(std::filesystem::path root) : FRoot(std::move(root)) {
    FSocket = ListenOnLoopback(FPort);
    FThread = std::thread([this] { Serve(); });
  }
  ~TStoreServer() {
    FStopping = true;
    ::shutdown(FSocket, SHUT_RDWR);
    ::close(FSocket);
    FThread.join();
  }
  TStoreServer(const TStoreServer&) = delete;
  TStoreServer& operator=(const TStoreServer&) = delete;

  std::string BaseUrl() const { return "http://127.0.0.1:" + std::to_string(FPort) + "/"; }
  // Called for each request before it is answered, on the request's thread.
  void SetScript(TScript script) {
    std::lock_guard lock(FMutex);
    FScript = std::move(script);
  }
  // Once the connections in hand are answered.
  std::vector<TStoreExchange> Requests() const {
    waitFor([this] { return FOpen == 0; });
    std::lock_guard lock(FMutex);
    return FRequests;
  }

  // An endless answer stops here at the latest, so that a launcher that never stops reading cannot
  // take a test machine's memory.
  static constexpr std::int64_t EndlessCeiling = std::int64_t{160} << 20;

 private:
  void Serve() {
    ServeConnections(FSocket, FStopping, FOpen, [this](int client) { Answer(client); });
  }

  static bool Send(int client, const std::string& bytes) {
    for (std::size_t at = 0; at < bytes.size();) {
      const ssize_t put = ::send(client, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
      if (put <= 0) return false;
      at += static_cast<std::size_t>(put);
    }
    return true;
  }

  void Answer(int client) {
    const std::string request = ReadRequestHead(client);
    if (request.find("\r\n\r\n") == std::string::npos) return;
    const std::string head = request.substr(0, request.find("\r\n\r\n") + 2);
    TStoreExchange exchange;
    const std::size_t first = head.find(' ') + 1;
    exchange.target = head.substr(first, head.find(' ', first) - first);
    exchange.range = HeaderOf(head, "range");
    TScript script;
    {
      std::lock_guard lock(FMutex);
      for (const TStoreExchange& e : FRequests) exchange.earlier += e.target == exchange.target ? 1 : 0;
      script = FScript;
    }
    if (script) script(exchange);

    std::string status = "200 OK";
    std::string extra;
    std::string body;
    const std::filesystem::path file = FRoot / exchange.target.substr(1);
    if (exchange.status != 0) {
      status = std::to_string(exchange.status) + " Scripted";
      body = "<html><body>Error " + std::to_string(exchange.status) + "</body></html>";
    } else if (exchange.endless) {
      exchange.status = 200;
      Send(client, "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n");
      const std::string piece(64 << 10, 'x');
      while (!FStopping && exchange.sent < EndlessCeiling && Send(client, piece))
        exchange.sent += static_cast<std::int64_t>(piece.size());
      Record(exchange);
      return;
    } else if (!std::filesystem::is_regular_file(file)) {
      status = "404 Not Found";
      exchange.status = 404;
    } else {
      body = ReadAll(file);
      if (exchange.range.starts_with("bytes=") && !exchange.wholeForRange) {
        const std::size_t from = std::stoul(exchange.range.substr(6));
        const std::size_t dash = exchange.range.find('-');
        std::size_t to = body.size() - 1;
        if (dash + 1 < exchange.range.size())
          to = std::min<std::size_t>(to, std::stoul(exchange.range.substr(dash + 1)));
        status = "206 Partial Content";
        extra = "Content-Range: bytes " + std::to_string(from) + "-" + std::to_string(to) + "/" +
                std::to_string(body.size()) + "\r\n";
        body = body.substr(from, to + 1 - from);
      }
    }
    if (exchange.status == 0) exchange.status = std::stoi(status);
    if (Send(client, "HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(body.size()) +
                         "\r\nConnection: close\r\n" + extra + "\r\n") &&
        Send(client,
             exchange.cutAfter >= 0 ? body.substr(0, static_cast<std::size_t>(exchange.cutAfter)) : body))
      exchange.sent = static_cast<std::int64_t>(exchange.cutAfter >= 0 ? exchange.cutAfter : body.size());
    Record(exchange);
  }

  void Record(const TStoreExchange& exchange) {
    std::lock_guard lock(FMutex);
    FRequests.push_back(exchange);
  }

  std::filesystem::path FRoot;
  int FSocket = -1;
  int FPort = 0;
  mutable std::mutex FMutex;
  TScript FScript;
  std::vector<TStoreExchange> FRequests;
  std::atomic<bool> FStopping{false};
  std::atomic<int> FOpen{0};
  std::thread FThread;
};

}  // namespace gatehouse::test
