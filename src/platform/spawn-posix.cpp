/*
 * Starts a program through posix_spawn in a session of its own, passing on this process's
 * environment but not its signal mask or ignored signals. Two small owners release the file
 * actions and attributes on every return.
 */
#include <spawn.h>

#include <cerrno>
#include <csignal>

#include "platform/spawn.h"

extern char** environ;

namespace gatehouse::platform {
namespace {

struct FileActions {
  posix_spawn_file_actions_t value;
  FileActions() { posix_spawn_file_actions_init(&value); }
  ~FileActions() { posix_spawn_file_actions_destroy(&value); }
};

struct SpawnAttr {
  posix_spawnattr_t value;
  SpawnAttr() { posix_spawnattr_init(&value); }
  ~SpawnAttr() { posix_spawnattr_destroy(&value); }
};

}  // namespace

SpawnResult SpawnDetached(const std::filesystem::path& program, const std::vector<std::string>& args,
                          const std::filesystem::path& workdir) {
  FileActions actions;
  if (!workdir.empty()) posix_spawn_file_actions_addchdir_np(&actions.value, workdir.c_str());
  SpawnAttr attr;
  posix_spawnattr_setflags(&attr.value, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr.value, &none);
  // A signal set to SIG_IGN stays ignored across exec, so without this the child would inherit
  // what IgnoreBrokenPipes sets.
  posix_spawnattr_setsigdefault(&attr.value, &all);

  std::string programText = program.string();
  std::vector<std::string> words{programText};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // words must not change from here until posix_spawn returns, since argv points into its strings.
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  pid_t pid = 0;
  const int rc = posix_spawn(&pid, programText.c_str(), &actions.value, &attr.value, argv.data(), environ);
  // posix_spawn returns the error number itself, so errno is not consulted.
  if (rc != 0) return {false, rc, 0};
  return {true, 0, static_cast<long>(pid)};
}

}  // namespace gatehouse::platform
