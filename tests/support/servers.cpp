/*
 * Starts real servers as child processes on free loopback ports, and gives tests the client calls
 * to talk to them. A server's constructor makes a temporary folder, picks a port, spawns the
 * program and polls until the port answers, trying again with a new port when it does not. Every
 * child leads its own process group, so stopping it also reaches the workers it forked.
 * Destructors stop the children before they delete the folder those write into.
 */
#include "support/servers.h"

#include <arpa/inet.h>
#include <bzlib.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <random>
#include <stdexcept>
#include <thread>

// Handed to the spawn call, so children inherit the environment as it is at that moment, including
// variables a test has set.
extern char** environ;

namespace gatehouse::test {

namespace {

using namespace std::chrono_literals;

// Applies to each attempt, so a server that hangs every time takes up to 5 x 15 = 75 seconds to be
// given up; one that exits is noticed at the next poll.
constexpr auto StartDeadline = 15s;
constexpr int StartAttempts = 5;  // a free port can be taken by someone else before we bind it

// Owns one descriptor. A negative value is not closed, so the result of a failed socket call can
// be wrapped first and checked afterwards.
struct TFd {
  int fd = -1;
  explicit TFd(int f) : fd(f) {}
  ~TFd() {
    if (fd >= 0) ::close(fd);
  }
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
};

// Port and address go in network byte order. Port 0 asks the system to choose a free one when
// binding.
sockaddr_in Loopback(int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return addr;
}

// The caller owns the folder and has to remove it.
fs::path MakeTempDir(const std::string& stem) {
  std::random_device rd;
  const fs::path dir = fs::temp_directory_path() / (stem + std::to_string(rd()) + std::to_string(rd()));
  fs::create_directories(dir);
  return dir;
}

void WriteText(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  // A failed open also shows up here, since writing to an unopened stream leaves it in a failed
  // state.
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// A file that cannot be opened reads as an empty string, so error messages can quote logs that
// were perhaps never written.
std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Waits until the port answers; false when the process died first or the deadline passed.
bool WaitUntilAnswering(TChildProcess& process, int port) {
  const auto until = std::chrono::steady_clock::now() + StartDeadline;
  while (std::chrono::steady_clock::now() < until) {
    // Checked before the port: a child that lost its port to another program and has exited must
    // not be credited with that program's answer.
    if (!process.Running()) return false;
    if (PortAnswers(port)) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// Overwrites, so a root folder that already holds the script gets the current one.
void CopyScript(const fs::path& root) {
  fs::copy_file(DownloadScript(), root / "download.php", fs::copy_options::overwrite_existing);
}

// Searches PATH and the system folders for a program, also one with a version suffix
// (Debian installs php-fpm as php-fpm8.2).
fs::path FindProgram(const std::string& name) {
  std::vector<fs::path> dirs;
  if (const char* path = std::getenv("PATH")) {
    std::string p = path;
    for (size_t start = 0;;) {
      const size_t colon = p.find(':', start);
      // For "/bin:/usr/bin" the first colon is at 4 and gives "/bin"; the next search starts at 5
      // and finds none, and the oversized length makes substr take the rest, "/usr/bin".
      dirs.emplace_back(p.substr(start, colon - start));
      if (colon == std::string::npos) break;
      start = colon + 1;
    }
  }
  // The sbin folders are often not in an ordinary user's PATH, though daemons are installed there.
  dirs.insert(dirs.end(), {"/usr/sbin", "/usr/local/sbin", "/sbin"});
  // The exact name is tried in all folders first, so a plain php-fpm in a late folder wins over
  // php-fpm8.2 in an early one.
  for (const auto& dir : dirs) {
    std::error_code ec;
    if (fs::is_regular_file(dir / name, ec)) return dir / name;
  }
  for (const auto& dir : dirs) {
    std::error_code ec;
    // A folder that is missing or unreadable sets the error code and is passed over instead of
    // throwing. The first name with the prefix wins in directory order, which is unspecified, so
    // with several versions installed do not count on the newest.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      if (it->path().filename().string().rfind(name, 0) == 0 && fs::is_regular_file(it->path(), ec))
        return it->path();
    }
  }
  throw std::runtime_error(name + " is not installed (scripts/setup.sh installs it)");
}

std::string UserName() {
  const passwd* pw = ::getpwuid(::geteuid());
  // A user id without a passwd entry, as containers can have, falls back to root; the name is only
  // used when running as root.
  return pw ? pw->pw_name : "root";
}

}  // namespace

// Returns once the program is started, not once it is ready; servers need WaitUntilAnswering on
// top. Throws when it cannot be started.
TChildProcess::TChildProcess(const std::vector<std::string>& argv, const fs::path& log) {
  std::vector<char*> args;
  // The pointers lead into argv's strings, which outlive the spawn call; the cast is there only
  // because the C interface takes non-const pointers.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Reading standard input gives end of file at once, so a child cannot block on the terminal.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // Appending keeps the output of earlier attempts that used the same log. This must come before
  // the next action, which copies descriptor 1 to 2 so that errors land in the same file.
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  // Group 0 means a new group numbered like the child itself. That is what lets a signal to -FPid
  // reach its workers without hitting the test program.
  posix_spawnattr_setpgroup(&attr, 0);
  const int rc = ::posix_spawnp(&FPid, args[0], &actions, &attr, args.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  // The spawn call returns the error number and does not report it through errno.
  if (rc != 0) {
    FPid = -1;
    throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
  }
}

TChildProcess::~TChildProcess() {
  Stop();
}

// Also reaps: the first call after the child's end collects its status, kills what is left of the
// group and forgets the pid. From then on it returns false and Stop does nothing.
bool TChildProcess::Running() {
  if (FPid <= 0) return false;
  int status = 0;
  const pid_t r = ::waitpid(FPid, &status, WNOHANG);
  // ECHILD means someone else has already collected the child; it counts as ended, but there is no
  // status to keep.
  if (r == FPid || (r < 0 && errno == ECHILD)) {
    if (r == FPid) FWaitStatus = status;
    ::kill(-FPid, SIGKILL);  // helpers it left behind
    FPid = -1;
    return false;
  }
  return true;
}

// Asks the whole group to end, gives the leader five seconds, then kills. Further calls return at
// once, because the pid is cleared at the end.
void TChildProcess::Stop() {
  if (FPid <= 0) return;
  ::kill(-FPid, SIGTERM);
  const auto until = std::chrono::steady_clock::now() + 5s;
  int status = 0;
  // Zero means still running. Both the pid and an error, such as a child already reaped by
  // RunProgram, end the wait.
  while (::waitpid(FPid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > until) {
      ::kill(-FPid, SIGKILL);
      ::waitpid(FPid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(5ms);
  }
  ::kill(-FPid, SIGKILL);  // workers that outlived their master
  // Once reaped, the number can be given to an unrelated process, so it must not be signalled
  // again.
  FPid = -1;
}

// Waits without a deadline, so it suits only programs that end by themselves. Gives the exit code,
// or -1 when the program died from a signal or could not be waited for; a program that cannot be
// started throws.
int RunProgram(const std::vector<std::string>& argv, const fs::path& log) {
  TChildProcess child(argv, log);
  int status = 0;
  const pid_t pid = child.Pid();
  if (::waitpid(pid, &status, 0) != pid) return -1;
  child.Stop();  // reaped already; only ends the group
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Binds to port 0 and reads back the number the system chose. The socket closes on return, so the
// port is free only until someone else takes it; callers must be ready to retry.
int FreeLoopbackPort() {
  TFd s(::socket(AF_INET, SOCK_STREAM, 0));
  if (s.fd < 0) throw std::runtime_error("socket: " + std::string(std::strerror(errno)));
  sockaddr_in addr = Loopback(0);
  socklen_t len = sizeof addr;
  if (::bind(s.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(s.fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    throw std::runtime_error("cannot find a free port: " + std::string(std::strerror(errno)));
  return ntohs(addr.sin_port);
}

// Opens a connection and drops it without sending anything, so success shows that something is
// listening, not that it serves requests properly.
bool PortAnswers(int port) {
  TFd s(::socket(AF_INET, SOCK_STREAM, 0));
  if (s.fd < 0) return false;
  const sockaddr_in addr = Loopback(port);
  return ::connect(s.fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
}

fs::path DownloadScript() {
  return fs::path(GATEHOUSE_SOURCE_DIR) / "server" / "download.php";
}

std::string Bzip2(std::string_view data) {
  // Room for the worst case, as bzip2 can make incompressible data slightly larger: 1000 bytes get
  // 1000 + 10 + 600 = 1610.
  std::string out(data.size() + data.size() / 100 + 600, '\0');
  // Goes in as the buffer's capacity and comes back as the compressed size, to which the string is
  // then cut.
  unsigned int len = static_cast<unsigned int>(out.size());
  if (BZ2_bzBuffToBuffCompress(out.data(), &len, const_cast<char*>(data.data()),
                               static_cast<unsigned int>(data.size()), 9, 0, 0) != BZ_OK)
    throw std::runtime_error("bzip2 compression failed");
  out.resize(len);
  return out;
}

namespace {
struct TCurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
using TCurl = std::unique_ptr<CURL, TCurlDeleter>;

size_t Collect(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  // Any other count would make libcurl abort the transfer.
  return size * count;
}
}  // namespace

std::string BatchRequestBody(std::string_view list) {
  TCurl curl(curl_easy_init());
  const std::string packed = Bzip2(list);
  // Compressed bytes may include zeros, "&" or "=", so they are percent-encoded for the form
  // field, and the length is passed because a zero byte would otherwise end the text early.
  char* escaped = curl_easy_escape(curl.get(), packed.data(), static_cast<int>(packed.size()));
  std::string body = "files=" + std::string(escaped);
  // The buffer belongs to libcurl and has to be released with its own function.
  curl_free(escaped);
  return body;
}

// A failed transfer does not throw: its libcurl code goes into result, so a test can also expect a
// refusal. The body is sent only when post is set.
HttpResponse HttpRequest(const std::string& url, const std::string& body, const HttpOptions& options) {
  TCurl curl(curl_easy_init());
  HttpResponse r;
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &r.body);
  if (options.post) {
    curl_easy_setopt(curl.get(), CURLOPT_POST, 1L);
    // libcurl keeps this pointer without copying and measures the text up to the first zero byte.
    // The body must therefore live until the transfer is done and hold no zeros, which the
    // escaping in BatchRequestBody ensures.
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, body.c_str());
  }
  // The servers' certificate is self-signed, so the file itself has to be named as the trusted one
  // for verification to succeed.
  if (!options.caFile.empty()) curl_easy_setopt(curl.get(), CURLOPT_CAINFO, options.caFile.c_str());
  if (options.skipChecks) {
    // Two separate checks: this one covers the certificate's chain, the next one the host name in
    // it.
    curl_easy_setopt(curl.get(), CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(curl.get(), CURLOPT_SSL_VERIFYHOST, 0L);
  }
  r.result = static_cast<int>(curl_easy_perform(curl.get()));
  // Writes a long through the pointer, so the field must keep that type. Without any response the
  // code is 0.
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &r.status);
  return r;
}

// --- PHP's built-in server ---------------------------------------------------------------------

TPhpServer::TPhpServer(const fs::path& root, bool copyScript) {
  if (copyScript) CopyScript(root);
  FLogDir = MakeTempDir("gatehouse-php-");
  FLog = FLogDir / "php.log";
  for (int attempt = 0; attempt < StartAttempts; ++attempt) {
    // A new port each time, as the previous one may have been taken between the probe and the
    // server's own bind.
    FPort = FreeLoopbackPort();
    FProcess = std::make_unique<TChildProcess>(
        std::vector<std::string>{"php", "-S", "127.0.0.1:" + std::to_string(FPort), "-t", root.string()},
        FLog);
    if (WaitUntilAnswering(*FProcess, FPort)) return;
    FProcess.reset();
  }
  // The destructor does not run for a constructor that throws, so the folder stays on disk and the
  // path in the message can still be opened.
  throw std::runtime_error("PHP's built-in server did not start; see " + FLog.string() + ":\n" +
                           ReadText(FLog));
}

TPhpServer::~TPhpServer() {
  // The server goes first, as it still has its log open in the folder. Removal errors are dropped,
  // because a destructor must not throw.
  FProcess.reset();
  std::error_code ec;
  fs::remove_all(FLogDir, ec);
}

std::string TPhpServer::BaseUrl() const {
  return "http://127.0.0.1:" + std::to_string(FPort) + "/";
}

// --- nginx + php-fpm over TLS ------------------------------------------------------------------

TNginxTlsServer::TNginxTlsServer(const fs::path& root, bool copyScript, bool http2, bool tls,
                                 const std::string& serverConfig)
    : FTls(tls) {
  if (copyScript) CopyScript(root);
  FPrefix = MakeTempDir("gatehouse-nginx-");
  fs::create_directories(FPrefix / "tmp");
  // Started as root, both daemons need a user named in their configuration, and php-fpm also needs
  // a switch before it runs a pool as root.
  const bool asRoot = ::geteuid() == 0;
  const std::string user = UserName();

  FCert = FPrefix / "cert.pem";
  const fs::path key = FPrefix / "key.pem";
  if (RunProgram({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                  "-nodes", "-keyout", key.string(), "-out", FCert.string(), "-days", "2", "-subj",
                  "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost"},
                 FPrefix / "openssl.log") != 0)
    throw std::runtime_error("openssl could not make a certificate:\n" + ReadText(FPrefix / "openssl.log"));

  const fs::path fpm = FindProgram("php-fpm");
  const fs::path nginx = FindProgram("nginx");

  int fpmPort = 0;
  // Success leaves FFpm set, which ends the loop with fpmPort still holding the port in use; a
  // failure resets it and allows another attempt.
  for (int attempt = 0; attempt < StartAttempts && !FFpm; ++attempt) {
    fpmPort = FreeLoopbackPort();
    // Written anew for each attempt, since the port is part of it. Staying in the foreground keeps
    // the master our direct child; a daemon would look like one that had exited. Two workers serve
    // at most two scripts at a time, and clear_env = no lets the test's environment reach PHP.
    std::string conf = "[global]\npid = " + (FPrefix / "fpm.pid").string() +
                       "\nerror_log = " + (FPrefix / "fpm.log").string() +
                       "\ndaemonize = no\n\n[gatehouse]\nlisten = 127.0.0.1:" + std::to_string(fpmPort) +
                       "\nlisten.allowed_clients = 127.0.0.1\npm = static\npm.max_children = 2\n"
                       "clear_env = no\ncatch_workers_output = yes\n";
    if (asRoot) conf += "user = " + user + "\ngroup = " + user + "\n";
    WriteText(FPrefix / "fpm.conf", conf);
    std::vector<std::string> argv{fpm.string(),    "-F", "-y", (FPrefix / "fpm.conf").string(), "-p",
                                  FPrefix.string()};
    if (asRoot) argv.push_back("-R");
    FFpm = std::make_unique<TChildProcess>(argv, FPrefix / "fpm.out");
    if (!WaitUntilAnswering(*FFpm, fpmPort)) FFpm.reset();
  }
  if (!FFpm)
    throw std::runtime_error("php-fpm did not start; see " + (FPrefix / "fpm.log").string() + ":\n" +
                             ReadText(FPrefix / "fpm.out") + ReadText(FPrefix / "fpm.log"));

  const std::string tmp = (FPrefix / "tmp").string();
  // Ends the listen line: ";" without TLS, " ssl;" with it, " ssl http2;" with both. Asking for
  // http2 without TLS has no effect.
  const std::string listen = !tls ? ";\n" : http2 ? " ssl http2;\n" : " ssl;\n";
  const std::string certificate =
      tls ? "    ssl_certificate " + FCert.string() + ";\n    ssl_certificate_key " + key.string() + ";\n"
          : "";
  // PHP cannot see that the outer connection is encrypted, as nginx talks to it over plain
  // FastCGI, so it has to be told.
  const std::string https = tls ? "      fastcgi_param HTTPS on;\n" : "";
  // Only nginx is restarted on a new port; the running php-fpm is kept, and each configuration
  // points to it.
  for (int attempt = 0; attempt < StartAttempts && !FNginx; ++attempt) {
    FPort = FreeLoopbackPort();
    std::string conf;
    if (asRoot) conf += "user " + user + ";\n";
    // All paths lie under the prefix, so no system folder is needed. The caller's serverConfig
    // goes in unchanged at server level, so it must consist of complete directives; its regex
    // locations come before the one that denies dot files and win over it. The access log gives
    // protocol and connection number, which shows whether requests shared a connection. With
    // FastCGI buffering off, the script's output is passed on as it arrives.
    conf += "worker_processes 1;\npid " + (FPrefix / "nginx.pid").string() + ";\nerror_log " +
            (FPrefix / "error.log").string() +
            " warn;\nevents { worker_connections 64; }\nhttp {\n"
            "  log_format protocol '$server_protocol $request_uri $status $connection';\n"
            "  access_log " +
            (FPrefix / "access.log").string() +
            " protocol;\n"
            "  client_body_temp_path " +
            tmp + "/body;\n  fastcgi_temp_path " + tmp + "/fastcgi;\n  proxy_temp_path " + tmp +
            "/proxy;\n  uwsgi_temp_path " + tmp + "/uwsgi;\n  scgi_temp_path " + tmp +
            "/scgi;\n"
            "  types { application/xml xml; application/x-bzip2 bz2; }\n"
            "  default_type application/octet-stream;\n"
            "  server {\n"
            "    listen 127.0.0.1:" +
            std::to_string(FPort) + listen + "    server_name localhost;\n" + certificate + "    root " +
            root.string() + ";\n" + serverConfig +
            "    location ~ /\\. { deny all; }\n"
            "    location = /download.php {\n"
            "      fastcgi_pass 127.0.0.1:" +
            std::to_string(fpmPort) +
            ";\n"
            "      fastcgi_buffering off;\n"
            "      fastcgi_param SCRIPT_FILENAME $document_root$fastcgi_script_name;\n"
            "      fastcgi_param SCRIPT_NAME $fastcgi_script_name;\n"
            "      fastcgi_param REQUEST_METHOD $request_method;\n"
            "      fastcgi_param REQUEST_URI $request_uri;\n"
            "      fastcgi_param QUERY_STRING $query_string;\n"
            "      fastcgi_param CONTENT_TYPE $content_type;\n"
            "      fastcgi_param CONTENT_LENGTH $content_length;\n"
            "      fastcgi_param DOCUMENT_ROOT $document_root;\n"
            "      fastcgi_param SERVER_PROTOCOL $server_protocol;\n"
            "      fastcgi_param REMOTE_ADDR $remote_addr;\n"
            "      fastcgi_param SERVER_NAME $server_name;\n" +
            https +
            "    }\n"
            "  }\n"
            "}\n";
    WriteText(FPrefix / "nginx.conf", conf);
    // The -e switch sends messages from before the configuration is read to the same error log,
    // and "daemon off" keeps the master our direct child.
    FNginx = std::make_unique<TChildProcess>(
        std::vector<std::string>{nginx.string(), "-e", (FPrefix / "error.log").string(), "-p",
                                 FPrefix.string(), "-c", (FPrefix / "nginx.conf").string(), "-g",
                                 "daemon off;"},
        FPrefix / "nginx.out");
    if (!WaitUntilAnswering(*FNginx, FPort)) FNginx.reset();
  }
  // On this throw the FFpm member is still destroyed, which stops php-fpm, while the folder with
  // the logs stays.
  if (!FNginx)
    throw std::runtime_error("nginx did not start; see " + (FPrefix / "error.log").string() + ":\n" +
                             ReadText(FPrefix / "nginx.out") + ReadText(FPrefix / "error.log"));
}

TNginxTlsServer::~TNginxTlsServer() {
  // The front server stops before the one it forwards to, and the folder goes only when neither
  // writes there any more.
  FNginx.reset();
  FFpm.reset();
  std::error_code ec;
  fs::remove_all(FPrefix, ec);
}

std::string TNginxTlsServer::BaseUrl() const {
  return (FTls ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(FPort) + "/";
}

}  // namespace gatehouse::test
