#pragma once
// Real web servers for tests, on free loopback ports, each stopped in its destructor:
//  - TPhpServer: PHP's built-in server over a folder (a published tree), with our download.php;
//  - TNginxTlsServer: nginx with TLS (a throwaway self-signed certificate) in front of php-fpm, the
//    way a community hosts the tree, both run as the current user from a private temporary prefix.
// Constructors return only once the server answers, and throw std::runtime_error when it cannot be
// started (the message says why and where its log is).

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace gatehouse::test {

namespace fs = std::filesystem;

// A child process started without a shell in a process group of its own, output to a log file.
// The destructor ends the group (TERM, then KILL after a grace period) and reaps the child.
class TChildProcess {
 public:
  TChildProcess(const std::vector<std::string>& argv, const fs::path& log);
  ~TChildProcess();
  TChildProcess(const TChildProcess&) = delete;
  TChildProcess& operator=(const TChildProcess&) = delete;

  pid_t Pid() const { return FPid; }
  // True while the child has not exited (reaps it when it has).
  bool Running();
  void Stop();
  // How the reaped child ended, as waitpid reports it; -1 until Running has reaped it.
  int WaitStatus() const { return FWaitStatus; }

 private:
  pid_t FPid = -1;
  int FWaitStatus = -1;
};

// Runs a program to its end; returns its exit status (-1 when it could not run or was killed).
int RunProgram(const std::vector<std::string>& argv, const fs::path& log = "/dev/null");

// A loopback TCP port that was free a moment ago.
int FreeLoopbackPort();
// True when something accepts a TCP connection on 127.0.0.1:port.
bool PortAnswers(int port);

// server/download.php of the source tree.
fs::path DownloadScript();

// A whole bzip2 stream (block size 9) of the bytes.
std::string Bzip2(std::string_view data);

// The body the launcher POSTs to download.php for a name list already joined with ";":
// "files=" and the percent-encoded bzip2 stream of the list.
std::string BatchRequestBody(std::string_view list);

struct HttpOptions {
  bool post = true;
  std::string caFile;       // trust this certificate
  bool skipChecks = false;  // no peer or host verification
};
struct HttpResponse {
  int result = 0;  // libcurl's result; 0 when the exchange completed
  long status = 0;
  std::string body;
};
// One request with libcurl; POSTs `body` (form-encoded) unless told otherwise.
HttpResponse HttpRequest(const std::string& url, const std::string& body, const HttpOptions& options = {});

class TPhpServer {
 public:
  // Serves ROOT; copies download.php into ROOT (replacing an older copy) unless told not to.
  explicit TPhpServer(const fs::path& root, bool copyScript = true);
  ~TPhpServer();

  int Port() const { return FPort; }
  std::string BaseUrl() const;  // "http://127.0.0.1:PORT/"
  const fs::path& Log() const { return FLog; }

 private:
  fs::path FLogDir;
  fs::path FLog;
  int FPort = 0;
  std::unique_ptr<TChildProcess> FProcess;
};

class TNginxTlsServer {
 public:
  // Serves ROOT over HTTPS (HTTP/2 offered too when asked), or over plain HTTP/1.1 without tls;
  // download.php is copied into ROOT as for TPhpServer. Keep-alive is nginx's default. Every
  // request is logged to AccessLog() as "<protocol> <uri> <status> <connection number>".
  // serverConfig goes into the server block as it is (a location that redirects, say).
  explicit TNginxTlsServer(const fs::path& root, bool copyScript = true, bool http2 = false, bool tls = true,
                           const std::string& serverConfig = {});
  ~TNginxTlsServer();

  int Port() const { return FPort; }
  std::string BaseUrl() const;  // "https://127.0.0.1:PORT/" ("http://" without tls)
  // The self-signed certificate (for 127.0.0.1 and localhost); it is its own CA, so it can be
  // given to a client as the CA file.
  const fs::path& CertPath() const { return FCert; }
  const fs::path& Prefix() const { return FPrefix; }
  fs::path AccessLog() const { return FPrefix / "access.log"; }

 private:
  fs::path FPrefix;
  fs::path FCert;
  int FPort = 0;
  bool FTls = true;
  std::unique_ptr<TChildProcess> FFpm;
  std::unique_ptr<TChildProcess> FNginx;
};

}  // namespace gatehouse::test
