/*
 * Turns the text of a window layout into a FormLayout in one pass over its lines, then answers
 * lookups on the result. ParseLayout tracks the open block and hands each key of a control block
 * to SetControlKey, which checks and converts the keys it knows and stores the rest as text.
 * Numbers kept as text are converted only when IntProperty is asked for them, so a bad one
 * surfaces then and not during parsing. Malformed input throws TLayoutError at the first fault, so
 * no partial layout is returned.
 */
#include "core/form_layout.h"

#include <charconv>
#include <set>

#include "core/text.h"

namespace gatehouse {

namespace {

[[noreturn]] void Fail(std::size_t line, const std::string& what) {
  throw TLayoutError("Layout line " + std::to_string(line) + ": " + what);
}

// Accepts the text only when all of it is one decimal int: from_chars stops at the first character
// that does not fit, so "12px" leaves ptr short of end and is refused. Blanks, a leading "+" and
// values beyond int fail too.
bool ParseInt(std::string_view text, int& value) {
  const auto* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  return ec == std::errc() && ptr == end && !text.empty();
}

TControlKind ParseKind(std::string_view text, std::size_t line) {
  static const std::pair<std::string_view, TControlKind> kinds[] = {
      {"image", TControlKind::Image}, {"bar", TControlKind::Bar},     {"button", TControlKind::Button},
      {"label", TControlKind::Label}, {"panel", TControlKind::Panel},
  };
  for (const auto& [name, kind] : kinds)
    if (name == text) return kind;
  Fail(line, "unknown kind \"" + std::string(text) + "\"");
}

bool ParseFlag(std::string_view text, std::size_t line) {
  if (text == "yes") return true;
  if (text == "no") return false;
  Fail(line, "expected yes or no, not \"" + std::string(text) + "\"");
}

// Applies one key of a control block; keys the table does not name go to properties.
void SetControlKey(ControlSpec& c, const std::string& key, std::string_view value, std::size_t line,
                   bool& hasBounds) {
  const auto number = [&](int& field) {
    if (!ParseInt(value, field)) Fail(line, key + " is not a number");
  };
  if (key == "kind") {
    c.kind = ParseKind(value, line);
  } else if (key == "bounds") {
    int v[4];
    std::string_view rest = value;
    // Peels one number off the front per round: "676 340 12 11" gives 676 and leaves " 340 12 11".
    // With three numbers the fourth round parses empty text and fails; a fifth number stays in
    // rest and is caught after the loop.
    for (int& field : v) {
      rest = Trimmed(rest);
      const auto end = rest.find_first_of(" \t");
      if (!ParseInt(rest.substr(0, end), field)) Fail(line, "bounds needs four numbers");
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    }
    if (!Trimmed(rest).empty()) Fail(line, "bounds needs four numbers");
    if (v[2] < 0 || v[3] < 0) Fail(line, "bounds with a negative size");
    c.left = v[0];
    c.top = v[1];
    c.width = v[2];
    c.height = v[3];
    hasBounds = true;
  } else if (key == "tag") {
    number(c.tag);
  } else if (key == "visible") {
    c.visible = ParseFlag(value, line);
  } else if (key == "enabled") {
    c.enabled = ParseFlag(value, line);
  } else if (key == "handler") {
    c.handler = std::string(value);
  } else {
    c.properties[key] = std::string(value);
  }
}

}  // namespace

std::string ControlSpec::Property(std::string_view key, std::string_view fallback) const {
  const auto it = properties.find(std::string(key));
  return it == properties.end() ? std::string(fallback) : it->second;
}

int ControlSpec::IntProperty(std::string_view key, int fallback) const {
  const auto it = properties.find(std::string(key));
  if (it == properties.end()) return fallback;
  int value = 0;
  if (!ParseInt(it->second, value))
    throw TLayoutError("Layout: " + name + "." + std::string(key) + " is not a number");
  // Reached only with the whole text converted; the error above names control and key because line
  // numbers are gone once parsing is done.
  return value;
}

// The pointer refers into controls, so it holds only until that vector changes or the layout is
// destroyed.
const ControlSpec* FormLayout::Find(std::string_view name) const {
  for (const auto& c : controls)
    if (c.name == name) return &c;
  return nullptr;
}

FormLayout ParseLayout(std::string_view text) {
  FormLayout layout;
  enum class TBlock { None, Form, Control } block = TBlock::None;
  bool hasBounds = false;
  std::size_t blockLine = 0;
  std::set<std::string> names;
  // A control's bounds may stand anywhere in its block, so their absence shows only when the block
  // ends: at the next header, and once more after the last line. blockLine makes the error point
  // to the control's own header.
  const auto closeBlock = [&] {
    if (block == TBlock::Control && !hasBounds)
      Fail(blockLine, layout.controls.back().name + " has no bounds");
  };

  std::size_t lineNo = 0;
  while (!text.empty()) {
    ++lineNo;
    const auto eol = text.find('\n');
    const std::string_view line = Trimmed(text.substr(0, eol));
    text = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1);
    if (line.empty() || line.front() == '#') continue;

    if (line.front() == '[') {
      if (line.back() != ']' || line.size() < 3) Fail(lineNo, "malformed block name");
      // Must run before block, blockLine and hasBounds are overwritten for the new block.
      closeBlock();
      const std::string name(Trimmed(line.substr(1, line.size() - 2)));
      blockLine = lineNo;
      if (name == "form") {
        block = TBlock::Form;
      } else {
        if (!names.insert(name).second) Fail(lineNo, "control " + name + " appears twice");
        block = TBlock::Control;
        hasBounds = false;
        layout.controls.emplace_back();
        layout.controls.back().name = name;
      }
      continue;
    }

    const auto eq = line.find('=');
    if (eq == std::string_view::npos) Fail(lineNo, "expected key = value");
    const std::string key(Trimmed(line.substr(0, eq)));
    const std::string_view value = Trimmed(line.substr(eq + 1));
    if (key.empty()) Fail(lineNo, "empty key");
    switch (block) {
      case TBlock::None:
        Fail(lineNo, "key outside a block");
      case TBlock::Form:
        layout.form[key] = std::string(value);
        break;
      case TBlock::Control:
        SetControlKey(layout.controls.back(), key, value, lineNo, hasBounds);
        break;
    }
  }
  closeBlock();
  return layout;
}

std::uint32_t ParseColour(std::string_view text) {
  // The length check pins six digits, since from_chars alone would also take "#FF". "#FF8000"
  // gives 0xFF8000; a sign or other non-hex character fails the check after the conversion.
  if (text.size() != 7 || text.front() != '#')
    throw TLayoutError("Layout: bad colour \"" + std::string(text) + "\"");
  std::uint32_t value = 0;
  const auto [ptr, ec] = std::from_chars(text.data() + 1, text.data() + text.size(), value, 16);
  if (ec != std::errc() || ptr != text.data() + text.size())
    throw TLayoutError("Layout: bad colour \"" + std::string(text) + "\"");
  return value;
}

}  // namespace gatehouse
