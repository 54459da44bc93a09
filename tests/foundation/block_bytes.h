#pragma once
// Hand-made configuration blocks: the plain bytes of fields, so tests do not trust the encoder.

#include <string>
#include <string_view>

namespace gatehouse::test {

inline std::string PlainField(std::u16string_view text) {
  std::string out;
  out.push_back(static_cast<char>(text.size() & 0xff));
  out.push_back(static_cast<char>(text.size() >> 8));
  for (char16_t u : text) {
    out.push_back(static_cast<char>(u & 0xff));
    out.push_back(static_cast<char>(u >> 8));
  }
  return out;
}

inline std::string PlainBlock(std::u16string_view f1, std::u16string_view f2, std::u16string_view f3,
                              std::u16string_view f4, std::u16string_view f5, std::u16string_view f6) {
  return PlainField(f1) + PlainField(f2) + PlainField(f3) + PlainField(f4) + PlainField(f5) + PlainField(f6);
}

}  // namespace gatehouse::test
