#pragma once
// An in-process update server on 127.0.0.1 (cpp-httplib, port 0) that serves payloads the way
// the real one does, single and batched, and can misbehave on request: cut connections, error
// pages, short batches, empty bodies, trailing bytes, payloads that never come. It records every
// request it answers.

#include <bzlib.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/fixtures.h"

namespace gatehouse::test {

enum class TFault {
  None,
  CutSingle,
  CutBatch,
  ErrorPage,
  ErrorPageOnce,
  ShortBatch,
  EmptySingle,
  TrailingBytes,
  StallPayloads  // the manifest as usual; a payload's headers, then nothing until the server stops
};

// "files=" + percent-encoded bzip2 stream of names joined by ";".
inline std::vector<std::string> DecodeBatchNames(const std::string& body) {
  std::string compressed;
  for (std::size_t i = body.find('=') + 1; i < body.size(); ++i) {
    if (body[i] == '%' && i + 2 < body.size()) {
      compressed += static_cast<char>(std::stoi(body.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      compressed += body[i];
    }
  }
  std::string list(1 << 20, '\0');
  auto length = static_cast<unsigned>(list.size());
  if (BZ2_bzBuffToBuffDecompress(list.data(), &length, compressed.data(),
                                 static_cast<unsigned>(compressed.size()), 0, 0) != BZ_OK)
    return {};
  list.resize(length);
  std::vector<std::string> names;
  for (std::size_t start = 0;;) {
    const std::size_t end = list.find(';', start);
    names.push_back(list.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return names;
}

class TFaultServer {
 public:
  TFaultServer() {
    FServer.Get(R"(/(.*))",
                [this](const httplib::Request& req, httplib::Response& res) { Single(req, res); });
    // The body is read here rather than by cpp-httplib, which refuses form bodies over 8 KiB; a
    // batch may carry up to a mebibyte of names.
    FServer.Post("/download.php",
                 [this](const httplib::Request&, httplib::Response& res, const httplib::ContentReader& read) {
                   std::string body;
                   read([&](const char* data, std::size_t length) {
                     body.append(data, length);
                     return true;
                   });
                   Batch(body, res);
                 });
    FPort = FServer.bind_to_any_port("127.0.0.1");
    FThread = std::thread([this] { FServer.listen_after_bind(); });
    waitFor([this] { return FServer.is_running(); });
  }
  ~TFaultServer() {
    FStopping = true;
    FServer.stop();
    FThread.join();
  }

  std::string BaseUrl() const { return "http://127.0.0.1:" + std::to_string(FPort) + "/"; }

  // Payloads by name as download.php knows them: the manifest path, backslashes kept, + ".bz2".
  void SetPayload(const std::string& name, std::string bytes) {
    std::lock_guard lock(FMutex);
    FPayloads[name] = std::move(bytes);
  }
  void SetManifest(std::string text) {
    std::lock_guard lock(FMutex);
    FManifest = std::move(text);
  }
  void SetFault(TFault fault) {
    std::lock_guard lock(FMutex);
    FFault = fault;
  }
  // Names of each request: one name for a single request, the list of a batch.
  std::vector<std::vector<std::string>> Requests() const {
    std::lock_guard lock(FMutex);
    return FRequests;
  }
  int BatchRequests() const {
    std::lock_guard lock(FMutex);
    return FBatches;
  }

 private:
  void Single(const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(FMutex);
    std::string name = req.matches[1];
    if (name == "files.xml") {
      res.set_content(FManifest, "text/xml");
      return;
    }
    for (char& c : name)
      if (c == '/') c = '\\';
    FRequests.push_back({name});
    if (FFault == TFault::StallPayloads) {
      Stall(res);
      return;
    }
    const auto found = FPayloads.find(name);
    if (found == FPayloads.end()) {
      res.status = 404;
      res.set_content("<html>Not found</html>", "text/html");
      return;
    }
    std::string body = found->second;
    if (FFault == TFault::EmptySingle) body.clear();
    if (FFault == TFault::TrailingBytes) body += "trailing garbage";
    if (FFault == TFault::CutSingle) {
      Cut(res, std::move(body));
      return;
    }
    res.set_content(body, "application/octet-stream");
  }

  void Batch(const std::string& requestBody, httplib::Response& res) {
    std::lock_guard lock(FMutex);
    ++FBatches;
    const std::vector<std::string> names = DecodeBatchNames(requestBody);
    FRequests.push_back(names);
    if (FFault == TFault::ErrorPage || FFault == TFault::ErrorPageOnce) {
      if (FFault == TFault::ErrorPageOnce) FFault = TFault::None;
      res.status = 500;
      res.set_content("<html><body>Internal Server Error</body></html>", "text/html");
      return;
    }
    if (FFault == TFault::StallPayloads) {
      Stall(res);
      return;
    }
    std::string body;
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (FFault == TFault::ShortBatch && i + 1 == names.size() && names.size() > 1) break;
      body += FPayloads.at(names[i]);
    }
    if (FFault == TFault::TrailingBytes) body += "trailing garbage";
    if (FFault == TFault::CutBatch) {
      Cut(res, std::move(body));
      return;
    }
    res.set_content(body, "application/octet-stream");
  }

  // Announces the whole body, sends the first half and drops the connection.
  static void Cut(httplib::Response& res, std::string body) {
    const std::size_t length = body.size();
    res.set_content_provider(
        length, "application/octet-stream",
        [body = std::move(body)](std::size_t offset, std::size_t, httplib::DataSink& sink) {
          if (offset > 0) return false;
          sink.write(body.data(), body.size() / 2);
          return true;
        });
  }

  // Announces a body and sends none of it while the server runs.
  void Stall(httplib::Response& res) {
    res.set_content_provider(1 << 20, "application/octet-stream",
                             [this](std::size_t, std::size_t, httplib::DataSink&) {
                               while (!FStopping) std::this_thread::sleep_for(std::chrono::milliseconds(10));
                               return false;
                             });
  }

  httplib::Server FServer;
  int FPort = 0;
  mutable std::mutex FMutex;
  std::map<std::string, std::string> FPayloads;
  std::string FManifest;
  TFault FFault = TFault::None;
  std::vector<std::vector<std::string>> FRequests;
  int FBatches = 0;
  std::atomic<bool> FStopping{false};
  std::thread FThread;
};

}  // namespace gatehouse::test
