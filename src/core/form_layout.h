#pragma once
// The stored window layout (resource TMAINFORM): the form's own properties and its control table,
// in a readable text format.
//
//   # comment
//   [form]
//   caption = KORVANTEL
//   width = 800
//   height = 600
//
//   [CloseBtn]                  one block per control, in stacking order
//   kind = button               image | bar | button | label | panel
//   bounds = 676 340 12 11      left top width height
//   tag = 0
//   visible = yes               yes | no
//   enabled = yes
//   handler = CloseBtnClick
//   picture = close_up          pictures by skin file name (raw-data resources of the same name)
//   up = close_up
//
// Unknown keys in a control block are kept in `properties`, so a kind can carry its own (a bar's
// pictures and max, a label's font and colour, a panel's caption).

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace gatehouse {

enum class TControlKind { Image, Bar, Button, Label, Panel };

struct ControlSpec {
  std::string name;
  TControlKind kind = TControlKind::Image;
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
  int tag = 0;
  bool visible = true;
  bool enabled = true;
  std::string handler;                            // empty: no click handler
  std::map<std::string, std::string> properties;  // everything else, by key

  // The property's text, or fallback when the block does not set it.
  std::string Property(std::string_view key, std::string_view fallback = {}) const;
  // The property as an integer; throws TLayoutError when it is set but not a number.
  int IntProperty(std::string_view key, int fallback) const;
};

struct FormLayout {
  std::map<std::string, std::string> form;  // the [form] block
  std::vector<ControlSpec> controls;        // in the layout's order

  const ControlSpec* Find(std::string_view name) const;
};

class TLayoutError : public TError {
 public:
  using TError::TError;
};

// Parses a layout. Throws TLayoutError naming the line for a malformed line, a key outside any
// block, an unknown kind, a bad number or flag, a control without bounds or a repeated name.
FormLayout ParseLayout(std::string_view text);

// "#RRGGBB" as 0xRRGGBB; throws TLayoutError for anything else.
std::uint32_t ParseColour(std::string_view text);

}  // namespace gatehouse
