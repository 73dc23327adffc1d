// Conversions between code pages, UTF-8 and UTF-16.
//
// The ANSI code page of this platform is UTF-8, so every known code page is
// UTF-8 and the conversions are a UTF-8 <-> UTF-16 codec. Like the system
// conversion without flags, it reads up to the first NUL and turns every
// ill-formed sequence into U+FFFD instead of failing: each maximal prefix of
// a valid sequence counts as one error (the Unicode recommended practice),
// and overlong forms, encoded surrogates, values above U+10FFFF and lone
// UTF-16 surrogates are all ill-formed.
#include "base/StringOperation.h"

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool IsKnownCodePage(uint32_t code_page) {
  return code_page == CP_ACP || code_page == CP_OEMCP || code_page == CP_THREAD_ACP ||
         code_page == CP_UTF8;
}

// The conversions take their input as a NUL-terminated text.
template <typename String>
size_t LengthBeforeNul(const String& text) {
  const size_t nul = text.find(typename String::value_type{});
  return nul == String::npos ? text.size() : nul;
}

void AppendUtf16(std::u16string& out, char32_t cp) {
  if (cp < 0x10000) {
    out += static_cast<char16_t>(cp);
  } else {
    cp -= 0x10000;
    out += static_cast<char16_t>(0xD800 + (cp >> 10));
    out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
  }
}

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The shape of a sequence that starts with `lead`: its length and the range
// its second byte must lie in (the later bytes are always 80..BF). The
// narrowed second-byte ranges exclude overlong forms (E0, F0), surrogates
// (ED) and values above U+10FFFF (F4). Length 0: `lead` starts nothing.
struct SequenceShape {
  int length = 0;
  unsigned char second_min = 0x80;
  unsigned char second_max = 0xBF;
};

SequenceShape ShapeOf(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return {2, 0x80, 0xBF};
  if (lead == 0xE0) return {3, 0xA0, 0xBF};
  if (lead == 0xED) return {3, 0x80, 0x9F};
  if (lead >= 0xE1 && lead <= 0xEF) return {3, 0x80, 0xBF};
  if (lead == 0xF0) return {4, 0x90, 0xBF};
  if (lead >= 0xF1 && lead <= 0xF3) return {4, 0x80, 0xBF};
  if (lead == 0xF4) return {4, 0x80, 0x8F};
  return {};
}

std::u16string DecodeUtf8(const std::string& text) {
  const size_t n = LengthBeforeNul(text);
  std::u16string out;
  out.reserve(n);
  size_t i = 0;
  while (i < n) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
      out += static_cast<char16_t>(lead);
      ++i;
      continue;
    }
    const SequenceShape shape = ShapeOf(lead);
    if (shape.length == 0) {
      AppendUtf16(out, kReplacement);
      ++i;
      continue;
    }
    char32_t cp = lead & (0xFF >> (shape.length + 1));
    int taken = 1;
    while (taken < shape.length && i + taken < n) {
      const unsigned char next = static_cast<unsigned char>(text[i + taken]);
      const unsigned char min = taken == 1 ? shape.second_min : 0x80;
      const unsigned char max = taken == 1 ? shape.second_max : 0xBF;
      if (next < min || next > max) break;
      cp = (cp << 6) | (next & 0x3F);
      ++taken;
    }
    AppendUtf16(out, taken == shape.length ? cp : kReplacement);
    i += taken;
  }
  return out;
}

std::string EncodeUtf8(const std::u16string& text) {
  const size_t n = LengthBeforeNul(text);
  std::string out;
  out.reserve(n);
  size_t i = 0;
  while (i < n) {
    const char16_t unit = text[i];
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < n && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      AppendUtf8(out, 0x10000 + ((char32_t{unit} - 0xD800) << 10) + (text[i + 1] - 0xDC00));
      i += 2;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      AppendUtf8(out, kReplacement);
      ++i;
    } else {
      AppendUtf8(out, unit);
      ++i;
    }
  }
  return out;
}

}  // namespace

std::u16string StringOperation::MultiByteToWString(const std::string& text, uint32_t code_page) {
  if (!IsKnownCodePage(code_page)) return {};
  return DecodeUtf8(text);
}

std::u16string StringOperation::AnsiToWString(const std::string& text) {
  return MultiByteToWString(text, CP_ACP);
}

std::u16string StringOperation::Utf8ToWString(const std::string& text) {
  return MultiByteToWString(text, CP_UTF8);
}

std::string StringOperation::WStringToMultiByte(const std::u16string& text, uint32_t code_page) {
  if (!IsKnownCodePage(code_page)) return {};
  return EncodeUtf8(text);
}

std::string StringOperation::WStringToAnsi(const std::u16string& text) {
  return WStringToMultiByte(text, CP_ACP);
}

std::string StringOperation::WStringToUtf8(const std::u16string& text) {
  return WStringToMultiByte(text, CP_UTF8);
}

std::string StringOperation::AnsiToUtf8(const std::string& text) {
  return WStringToUtf8(AnsiToWString(text));
}

std::string StringOperation::Utf8ToAnsi(const std::string& text) {
  return WStringToAnsi(Utf8ToWString(text));
}
