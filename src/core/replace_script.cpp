#include "core/replace_script.h"

namespace gatehouse {

std::string BuildUpdateBat(const ReplaceScriptInput& in) {
  std::string s;
  auto line = [&s](std::string_view text) {
    s += text;
    s += "\r\n";
  };
  line("@echo off");
  line("chcp 65001");
  line("taskkill /PID " + std::to_string(in.pid));
  line("ping 127.0.0.1 -n 3 > nul");
  line("del \"" + in.launcherName + "\"");
  if (in.renameNew) line("ren \"" + in.path + ".new\" \"" + in.path + "\"");
  line("start \"\" \"" + in.path + "\"");
  line("del update.bat");
  return s;
}

std::string ShellQuote(std::string_view word) {
  std::string q = "'";
  for (char c : word) {
    if (c == '\'')
      q += "'\\''";
    else
      q += c;
  }
  q += "'";
  return q;
}

std::string BuildUpdateSh(const ReplaceScriptInput& in, std::string_view folder, std::string_view extraArgs) {
  const std::string pid = std::to_string(in.pid);
  const std::string name = ShellQuote(in.launcherName);
  const std::string target = ShellQuote(in.path);
  const std::string newCopy = in.renameNew ? ShellQuote(in.path + ".new") : target;
  const std::string args = extraArgs.empty() ? std::string() : " " + std::string(extraArgs);
  std::string s;
  s += "#!/bin/sh\n";
  s += "cd " + ShellQuote(folder) + " || exit 1\n";
  s += "kill -TERM " + pid + " 2>/dev/null\n";
  // Wait for the old process to let go of its file: about two seconds, longer only while it lives.
  s += "sleep 2\n";
  s += "n=0\n";
  s += "while kill -0 " + pid + " 2>/dev/null && [ \"$n\" -lt 50 ]; do sleep 0.2; n=$((n + 1)); done\n";
  // The old launcher goes only once the new copy is in place under the name that is started; a
  // rename replaces it in one step. Whatever fails, the folder keeps a launcher that is started,
  // and the old one is told why, so that it does not hand over again and again.
  s += "err='the new launcher is missing'\n";
  s += "if [ -f " + newCopy + " ] && err=$(chmod +x -- " + newCopy + " 2>&1";
  if (in.renameNew)
    s += " && mv -f -- " + newCopy + " " + target + " 2>&1";
  else
    s += " && rm -f -- " + name + " 2>&1";
  s += "); then\n";
  s += "  nohup ./" + target + args + " >/dev/null 2>&1 &\n";
  s += "else\n";
  s += "  nohup ./" + name + args + " \"" + std::string(ReplaceFailedOption) + "$err\" >/dev/null 2>&1 &\n";
  s += "fi\n";
  s += "rm -f -- update.sh\n";
  return s;
}

bool IsSafeScriptName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7F) return false;
    switch (c) {
      case '/':
      case '\\':
      case ':':
      case '"':
      case '\'':
      case '%':
      case '!':
      case '^':
      case '&':
      case '|':
      case '<':
      case '>':
        return false;
      default:
        break;
    }
  }
  return true;
}

}  // namespace gatehouse
