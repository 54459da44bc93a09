#pragma once
// The text table's language blocks as both window front ends read them: the status texts of a
// block, and the font its first entry names ("resource|face").

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace gatehouse {

// The entries base, base + 1, ... up to the first empty one. A trailing "%s" marks where the
// variable part goes and is dropped, so that appending the variable part composes every line.
std::vector<std::u16string> LanguageBlock(const std::function<std::u16string(int)>& text, int base);

// The part of a font entry before its first "|": the name of the resource holding the font file.
std::u16string FontResourceName(const std::u16string& entry);
// The part after its first "|", or the whole entry when it holds none: the face name.
std::u16string FontFaceName(const std::u16string& entry);

// Whether the text reads right to left: its first letter of a strong direction is Hebrew, Arabic
// or another right-to-left script. Digits, spaces and punctuation before it decide nothing.
bool ReadsRightToLeft(std::u16string_view text);

// The variable part of a status caption whose stored text was `stored`: what follows it.
std::u16string VariablePart(const std::u16string& caption, const std::u16string& stored);

}  // namespace gatehouse
