#pragma once
// A server on 127.0.0.1 (cpp-httplib, port 0) that sends every request on to another address, as
// a moved host, a CDN or an object store does: GET and POST alike, with one status, first through
// `hops - 1` redirects to itself and then to the same path below the target; with hops 0, to
// itself for ever. With payloadsNowhere, requests for anything but files.xml get the status
// without a Location. It records "METHOD path" of each request.

#include <httplib.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/fixtures.h"

namespace gatehouse::test {

class TRedirectServer {
 public:
  TRedirectServer(std::string target, int status, int hops = 1, bool payloadsNowhere = false)
      : FTarget(std::move(target)), FStatus(status), FHops(hops), FPayloadsNowhere(payloadsNowhere) {
    const auto answer = [this](const httplib::Request& req, httplib::Response& res) { Redirect(req, res); };
    FServer.Get(R"(/(.*))", answer);
    // POST bodies are left unread by a redirect, as a real server may; the client resends them.
    FServer.Post(R"(/(.*))", [this](const httplib::Request& req, httplib::Response& res,
                                    const httplib::ContentReader&) { Redirect(req, res); });
    FPort = FServer.bind_to_any_port("127.0.0.1");
    FThread = std::thread([this] { FServer.listen_after_bind(); });
    waitFor([this] { return FServer.is_running(); });
  }
  ~TRedirectServer() {
    FServer.stop();
    FThread.join();
  }
  TRedirectServer(const TRedirectServer&) = delete;
  TRedirectServer& operator=(const TRedirectServer&) = delete;

  std::string BaseUrl() const { return "http://127.0.0.1:" + std::to_string(FPort) + "/"; }
  std::vector<std::string> Requests() const {
    std::lock_guard lock(FMutex);
    return FRequests;
  }

 private:
  // "/hop/N/rest" has N redirects to go; any other path has FHops.
  void Redirect(const httplib::Request& req, httplib::Response& res) {
    {
      std::lock_guard lock(FMutex);
      FRequests.push_back(req.method + " " + req.path);
    }
    std::string rest = req.path.substr(1);
    int left = FHops;
    if (rest.starts_with("hop/")) {
      const std::size_t slash = rest.find('/', 4);
      left = std::stoi(rest.substr(4, slash - 4));
      rest = rest.substr(slash + 1);
    }
    std::string location;
    if (FHops == 0)
      location = BaseUrl() + req.path.substr(1);
    else if (left > 1)
      location = BaseUrl() + "hop/" + std::to_string(left - 1) + "/" + rest;
    else
      location = FTarget + rest;
    res.status = FStatus;
    if (!FPayloadsNowhere || rest == "files.xml") res.set_header("Location", location);
    // A page as servers send with a redirect; not for a range, which cpp-httplib would apply to
    // the page as no real server does for a redirect.
    if (!req.has_header("Range")) res.set_content("<html>Moved</html>", "text/html");
  }

  std::string FTarget;
  int FStatus;
  int FHops;
  bool FPayloadsNowhere;
  httplib::Server FServer;
  int FPort = 0;
  std::thread FThread;
  mutable std::mutex FMutex;
  std::vector<std::string> FRequests;
};

}  // namespace gatehouse::test
