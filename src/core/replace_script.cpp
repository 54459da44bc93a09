#include "core/replace_script.h"

namespace gatehouse {

std::string BuildUpdateBat(const ReplaceScriptInput& in) {
  std::string s;
  auto line = [&s](std::string_view text) {
    s += text;
    s += "\r\n";
  };
  // No name stands in the text: the command processor reads a script in the console's code page,
  // and some systems refuse to switch that to UTF-8. The names come as the script's arguments
  // (%1 the old launcher, %2 the new one), which it receives whole. The system's own programs are
  // called by their full path, never one found in the launcher folder.
  const std::string newCopy = in.renameNew ? "\"%~2.new\"" : "\"%~2\"";
  line("@echo off");
  line("if \"%~2\"==\"\" exit /b 1");
  line("set \"sys=%SystemRoot%\\System32\"");
  line("\"%sys%\\taskkill.exe\" /PID " + std::to_string(in.pid) + " >nul 2>&1");
  line("set \"why=the new launcher is missing\"");
  line("if not exist " + newCopy + " goto failed");
  // The old launcher's file is let go only when its process has ended, which a closing window may
  // delay: each step is tried once a second until it has been done, for half a minute at most.
  line(in.renameNew ? "set \"why=the new launcher could not take the old one's place\""
                    : "set \"why=the old launcher could not be removed\"");
  line("set n=0");
  line(":retry");
  line("\"%sys%\\ping.exe\" -n 2 127.0.0.1 >nul");
  // The old launcher goes only once the new one is in place: a move replaces it in one step.
  if (in.renameNew) {
    line("move /y " + newCopy + " \"%~2\" >nul 2>&1");
    line("if not exist " + newCopy + " goto done");
  } else {
    line("del \"%~1\" >nul 2>&1");
    line("if not exist \"%~1\" goto done");
  }
  line("set /a n+=1");
  line("if %n% lss 30 goto retry");
  // Whatever failed, a launcher is started, and the old one hears why, so that it does not hand
  // over again and again.
  line(":failed");
  line("start \"\" \"%~1\" \"" + std::string(ReplaceFailedOption) + "%why%\"");
  line("goto end");
  line(":done");
  line("start \"\" \"%~2\"");
  line(":end");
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
