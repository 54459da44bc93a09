#pragma once
// A raw HTTP/1.1 update server on 127.0.0.1 whose answers a test scripts byte by byte: it serves
// files.xml, payloads (with or without ranges) and download.php batches, and answers the next
// requests with the faults it is given (a cut after so many body bytes, an error status with
// Retry-After, a stall, a reset, a wrong Content-Length, a drip). It can also hold answers until the
// test releases them, so that a test acts while a request is known to be in flight rather than after
// a guessed while. One connection per request, each on a thread of its own. It records every request
// and the body bytes it sent, so that a test can count what a resumed payload asked for.

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fault_server.h"

namespace gatehouse::test {

// A listening TCP socket on 127.0.0.1 at a free port, which goes to port.
inline int ListenOnLoopback(int& port) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t size = sizeof address;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
  port = ntohs(address.sin_port);
  ::listen(listener, 16);
  return listener;
}

// Reads a request's head (up to its empty line) from a client; what came before the client
// stopped sending when it stops early.
inline std::string ReadRequestHead(int client) {
  std::string request;
  char buffer[4096];
  while (request.find("\r\n\r\n") == std::string::npos) {
    const ssize_t got = ::read(client, buffer, sizeof buffer);
    if (got <= 0) break;
    request.append(buffer, static_cast<std::size_t>(got));
  }
  return request;
}

// Accepts connections on listener until it is shut down, each answered on a thread of its own (as
// a real server answers several clients at once) and closed; open counts those being answered.
template <class TAnswer>
void ServeConnections(int listener, const std::atomic<bool>& stopping, std::atomic<int>& open,
                      TAnswer answer) {
  std::vector<std::thread> connections;
  while (!stopping) {
    const int client = ::accept(listener, nullptr, nullptr);
    if (client < 0) break;
    ++open;
    connections.emplace_back([&open, answer, client] {
      answer(client);
      ::close(client);
      --open;
    });
  }
  for (std::thread& connection : connections) connection.join();
}

// A request header's value (name in lower case) from the head of a request; empty when absent.
inline std::string HeaderOf(const std::string& head, const std::string& name) {
  std::string lower = head;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const std::size_t at = lower.find("\r\n" + name + ":");
  if (at == std::string::npos) return {};
  const std::size_t start = head.find_first_not_of(' ', at + name.size() + 3);
  return head.substr(start, head.find("\r\n", start) - start);
}

struct TScriptedFault {
  std::int64_t cutAfter = -1;    // body bytes sent before the connection is dropped; -1: whole body
  int status = 0;                // an error status with a small page instead of the answer
  int retryAfter = 0;            // seconds for a Retry-After header with that status
  bool stall = false;            // headers, then nothing until the client gives up
  bool reset = false;            // the cut is a TCP reset rather than an orderly close
  std::int64_t lengthError = 0;  // added to the Content-Length announced; the body stays as it is
  bool drip = false;             // headers, then one body byte a second until the client gives up
};

struct TServedRequest {
  std::string method;
  std::string target;  // "/files.xml", "/big.dat.bz2", "/download.php"
  std::string range;   // the Range header, when there was one
  std::string ifRange;
  std::vector<std::string> names;  // a batch's names
  int status = 0;
  std::int64_t sent = 0;  // body bytes sent
};

class TScriptedServer {
 public:
  TScriptedServer() {
    FSocket = ListenOnLoopback(FPort);
    FThread = std::thread([this] { Serve(); });
  }
  ~TScriptedServer() {
    {
      std::lock_guard lock(FMutex);
      FStopping = true;
    }
    FReleased.notify_all();
    ::shutdown(FSocket, SHUT_RDWR);
    ::close(FSocket);
    FThread.join();
  }

  std::string BaseUrl() const { return "http://127.0.0.1:" + std::to_string(FPort) + "/"; }
  void SetPayload(const std::string& name, std::string bytes) {
    std::lock_guard lock(FMutex);
    FPayloads[name] = std::move(bytes);
  }
  void SetManifest(std::string text) {
    std::lock_guard lock(FMutex);
    FManifest = std::move(text);
  }
  // Serves a published tree as it is now: its files.xml as the list, every other file by its path.
  void ServeFolder(const fs::path& folder) {
    for (const auto& item : fs::recursive_directory_iterator(folder)) {
      if (!item.is_regular_file()) continue;
      std::string name = fs::relative(item.path(), folder).generic_string();
      std::replace(name.begin(), name.end(), '/', '\\');
      if (name == "files.xml")
        SetManifest(ReadAll(item.path()));
      else
        SetPayload(name, ReadAll(item.path()));
    }
  }
  // The next requests, one fault each, in order; requests after them are answered normally.
  void Script(std::vector<TScriptedFault> faults) {
    std::lock_guard lock(FMutex);
    FScript.assign(faults.begin(), faults.end());
  }
  void SetRanges(bool offered) { FRanges = offered; }
  // The payloads' ETag; a range asked for If-Range another one is answered with the whole file.
  void SetETag(std::string etag) {
    std::lock_guard lock(FMutex);
    FETag = std::move(etag);
  }
  // Requests for target ("/files.xml") after the next `passing` ones wait, unanswered, until Release:
  // what they are answered with is what the server holds then.
  void HoldRequests(const std::string& target, int passing = 0) {
    std::lock_guard lock(FMutex);
    FHolds[target] = {passing, -1};
  }
  // Answers for target send their first `bytes` body bytes, then hold the rest until Release (or
  // until the client gives up).
  void HoldBody(const std::string& target, std::int64_t bytes) {
    std::lock_guard lock(FMutex);
    FHolds[target] = {0, bytes};
  }
  // Held requests and answers go on; later ones are not held.
  void Release() {
    {
      std::lock_guard lock(FMutex);
      FHolds.clear();
      ++FReleases;
    }
    FReleased.notify_all();
  }
  // Requests waiting now: held until Release, or stalled or dripping until the client gives up.
  int Waiting() const { return FWaiting; }
  // Body bytes a second per connection; 0: as fast as it goes.
  void SetRate(std::int64_t bytesPerSecond) { FRate = bytesPerSecond; }
  // The status download.php answers every batch with (a host without PHP: 404); 0: batches served.
  void SetBatchStatus(int status) { FBatchStatus = status; }
  // Once the connections in hand are answered, but for those that wait (above): a client may be done
  // with an answer before the thread that sent it is. The deadline only guards against a hang.
  std::vector<TServedRequest> Requests() const {
    waitFor([this] { return FOpen == FWaiting; });
    std::lock_guard lock(FMutex);
    return FRequests;
  }

 private:
  void Serve() {
    ServeConnections(FSocket, FStopping, FOpen, [this](int client) { Answer(client); });
  }

  static std::string Header(const std::string& head, const std::string& name) { return HeaderOf(head, name); }

  void Answer(int client) {
    std::string request;
    char buffer[65536];
    std::size_t headEnd = std::string::npos;
    while ((headEnd = request.find("\r\n\r\n")) == std::string::npos) {
      const ssize_t got = ::read(client, buffer, sizeof buffer);
      if (got <= 0) return;
      request.append(buffer, static_cast<std::size_t>(got));
    }
    const std::string head = request.substr(0, headEnd + 2);
    const std::string lengthText = Header(head, "content-length");
    const std::size_t bodyLength = lengthText.empty() ? 0 : std::stoul(lengthText);
    std::string body = request.substr(headEnd + 4);
    while (body.size() < bodyLength) {
      const ssize_t got = ::read(client, buffer, sizeof buffer);
      if (got <= 0) return;
      body.append(buffer, static_cast<std::size_t>(got));
    }

    TServedRequest served;
    served.method = head.substr(0, head.find(' '));
    served.target = head.substr(served.method.size() + 1,
                                head.find(' ', served.method.size() + 1) - served.method.size() - 1);
    served.range = Header(head, "range");
    served.ifRange = Header(head, "if-range");
    TScriptedFault fault;
    int status = 200;
    std::string content;
    std::string extra;
    std::int64_t holdAfter = -1;  // body bytes sent before the answer is held
    {
      std::unique_lock lock(FMutex);
      if (const auto hold = FHolds.find(served.target); hold != FHolds.end()) {
        if (hold->second.afterBytes >= 0)
          holdAfter = hold->second.afterBytes;
        else if (hold->second.passing > 0)
          --hold->second.passing;
        else
          WaitForRelease(lock);
      }
      if (!FScript.empty()) {
        fault = FScript.front();
        FScript.pop_front();
      }
      if (served.method == "POST" && served.target == "/download.php") {
        served.names = DecodeBatchNames(body);
        if (FBatchStatus != 0) status = FBatchStatus;
        for (const std::string& name : served.names)
          if (status == 200) content += FPayloads.count(name) ? FPayloads[name] : std::string();
      } else if (served.target == "/files.xml") {
        content = FManifest;
      } else {
        std::string name = served.target.substr(1);
        for (char& c : name)
          if (c == '/') c = '\\';
        const auto found = FPayloads.find(name);
        if (found == FPayloads.end()) {
          status = 404;
        } else {
          content = found->second;
          extra = "ETag: " + FETag + "\r\nAccept-Ranges: " + std::string(FRanges ? "bytes" : "none") + "\r\n";
          if (FRanges && served.range.starts_with("bytes=") &&
              (served.ifRange.empty() || served.ifRange == FETag)) {
            const std::size_t from = std::stoul(served.range.substr(6));
            if (from >= content.size()) {
              status = 416;
            } else {
              extra += "Content-Range: bytes " + std::to_string(from) + "-" +
                       std::to_string(content.size() - 1) + "/" + std::to_string(content.size()) + "\r\n";
              content = content.substr(from);
              status = 206;
            }
          }
        }
      }
    }
    if (fault.status != 0) status = fault.status;
    served.status = status;
    if (status >= 400) {
      content = "<html><body>Error " + std::to_string(status) + "</body></html>";
      extra = fault.retryAfter > 0 ? "Retry-After: " + std::to_string(fault.retryAfter) + "\r\n" : "";
    }
    const auto announced = static_cast<std::int64_t>(content.size()) + fault.lengthError;
    const std::string response = "HTTP/1.1 " + std::to_string(status) +
                                 " Scripted\r\nContent-Length: " + std::to_string(announced) +
                                 "\r\nConnection: close\r\n" + extra + "\r\n";
    Send(client, response);
    if (fault.stall || fault.drip) {
      // Until the client gives up (its end of the connection closes) or the server stops.
      ++FWaiting;
      pollfd p{client, POLLIN, 0};
      for (auto next = std::chrono::steady_clock::now(); !FStopping && ::poll(&p, 1, 20) == 0;) {
        if (!fault.drip || std::chrono::steady_clock::now() < next ||
            static_cast<std::size_t>(served.sent) >= content.size())
          continue;
        Send(client, content.substr(static_cast<std::size_t>(served.sent++), 1));
        next += std::chrono::seconds(1);
      }
      --FWaiting;
    } else {
      const std::size_t length =
          fault.cutAfter >= 0 && static_cast<std::size_t>(fault.cutAfter) < content.size()
              ? static_cast<std::size_t>(fault.cutAfter)
              : content.size();
      // What the client can take as body: no more than the length announced.
      std::int64_t sent = 0;
      bool going = true;
      if (holdAfter >= 0 && static_cast<std::size_t>(holdAfter) < length) {
        sent = SendPaced(client, content.substr(0, static_cast<std::size_t>(holdAfter)));
        going = sent == holdAfter && HeldUntilRelease(client);
      }
      if (going) sent += SendPaced(client, content.substr(static_cast<std::size_t>(sent), length - sent));
      served.sent = std::min<std::int64_t>(sent, announced);
      if (fault.reset) {
        const linger abort{1, 0};  // closing now sends a reset
        ::setsockopt(client, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
      } else if (length < content.size()) {
        ::shutdown(client, SHUT_RDWR);
      }
    }
    std::lock_guard lock(FMutex);
    FRequests.push_back(served);
  }

  // Waits, the lock held, until the test releases held requests or the server stops.
  void WaitForRelease(std::unique_lock<std::mutex>& lock) {
    ++FWaiting;
    const std::uint64_t release = FReleases;
    FReleased.wait(lock, [&] { return FReleases != release || FStopping; });
    --FWaiting;
  }
  // With an answer begun on client: until Release (true) or the client gives up or the server stops.
  bool HeldUntilRelease(int client) {
    std::unique_lock lock(FMutex);
    ++FWaiting;
    const std::uint64_t release = FReleases;
    pollfd p{client, POLLIN, 0};
    bool going = true;
    while (going && FReleases == release && !FStopping) {
      lock.unlock();
      going = ::poll(&p, 1, 20) == 0;  // anything from the client here is its close
      lock.lock();
    }
    --FWaiting;
    return going && !FStopping;
  }

  // Sends at the set rate; the bytes that went out.
  std::int64_t SendPaced(int client, const std::string& bytes) {
    const std::int64_t rate = FRate;
    if (rate <= 0) return Send(client, bytes);
    const auto start = std::chrono::steady_clock::now();
    const std::size_t piece = static_cast<std::size_t>(std::max<std::int64_t>(rate / 50, 1));
    std::int64_t sent = 0;
    for (std::size_t at = 0; at < bytes.size() && !FStopping; at += piece) {
      const std::int64_t put = Send(client, bytes.substr(at, piece));
      sent += put;
      if (put < static_cast<std::int64_t>(std::min(piece, bytes.size() - at))) break;
      std::this_thread::sleep_until(start + std::chrono::microseconds(sent * 1'000'000 / rate));
    }
    return sent;
  }

  static std::int64_t Send(int client, const std::string& bytes) {
    for (std::size_t at = 0; at < bytes.size();) {
      const ssize_t put = ::send(client, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
      if (put <= 0) return static_cast<std::int64_t>(at);
      at += static_cast<std::size_t>(put);
    }
    return static_cast<std::int64_t>(bytes.size());
  }

  int FSocket = -1;
  int FPort = 0;
  mutable std::mutex FMutex;
  std::map<std::string, std::string> FPayloads;
  std::string FManifest;
  std::deque<TScriptedFault> FScript;
  std::vector<TServedRequest> FRequests;
  std::atomic<bool> FRanges{true};
  std::string FETag = "\"v1\"";
  std::atomic<std::int64_t> FRate{0};
  std::atomic<int> FBatchStatus{0};
  std::atomic<bool> FStopping{false};
  std::atomic<int> FOpen{0};  // connections being answered
  struct THold {
    int passing = 0;               // requests answered before the holding starts
    std::int64_t afterBytes = -1;  // -1: held before the answer; else after so many body bytes
  };
  std::map<std::string, THold> FHolds;  // by target
  std::uint64_t FReleases = 0;
  std::condition_variable FReleased;
  std::atomic<int> FWaiting{0};
  std::thread FThread;
};

}  // namespace gatehouse::test
