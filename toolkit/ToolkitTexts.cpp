#include "toolkit/ToolkitTexts.h"

#include <algorithm>
#include <cwctype>

namespace toolkit {

namespace {

bool IsBlank(char16_t c) {
  return c == u' ' || c == u'\t';
}

// `end`, or one less where `end` would split a surrogate pair in `line`.
std::size_t CharacterEnd(std::u16string_view line, std::size_t end) {
  if (end > 0 && end < line.size() && line[end] >= 0xDC00 && line[end] <= 0xDFFF &&
      line[end - 1] >= 0xD800 && line[end - 1] <= 0xDBFF) {
    return end - 1;
  }
  return end;
}

// One line of a text (no line break in it) broken to `maxWidth`, appended to `out`.
void BreakLine(std::u16string_view line, int maxWidth,
               const std::function<int(std::u16string_view)>& width, Text& out) {
  std::size_t begin = 0;  // where the output line being filled starts in `line`
  std::size_t pos = 0;    // how far it is filled
  const auto fits = [&](std::size_t end) {
    return width(line.substr(begin, end - begin)) <= maxWidth;
  };
  const auto breakAt = [&](std::size_t at) {
    out.append(line.substr(begin, at - begin));
    out += u'\n';
    begin = at;
  };
  while (pos < line.size()) {
    // The next word with the blanks before it. Blanks at the end are not drawn: they stay.
    std::size_t wordStart = pos;
    while (wordStart < line.size() && IsBlank(line[wordStart])) ++wordStart;
    if (wordStart == line.size()) break;
    std::size_t wordEnd = wordStart;
    while (wordEnd < line.size() && !IsBlank(line[wordEnd])) ++wordEnd;
    if (!fits(wordEnd) && pos > begin) {
      // A new line for the word, after the blanks.
      breakAt(wordStart);
    }
    // Still too wide alone: the word is cut, each line as full as it fits.
    while (begin < wordEnd && !fits(wordEnd)) {
      std::size_t low = std::max(begin, wordStart);  // fits up to here
      std::size_t high = wordEnd;                    // does not fit
      while (high - low > 1) {
        const std::size_t middle = CharacterEnd(line, low + (high - low) / 2);
        if (middle <= low) break;
        (fits(middle) ? low : high) = middle;
      }
      // At least one character a line, however narrow the width.
      if (low == begin) low = CharacterEnd(line, begin + 1) == begin ? begin + 2 : begin + 1;
      breakAt(low);
    }
    pos = wordEnd;
  }
  out.append(line.substr(begin));
}

}  // namespace

Text BreakLines(const Text& text, int maxWidth,
                const std::function<int(std::u16string_view)>& width) {
  Text out;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find(u'\n', start);
    BreakLine(std::u16string_view(text).substr(start, end == Text::npos ? Text::npos : end - start),
              maxWidth, width, out);
    if (end == Text::npos) return out;
    out += u'\n';
    start = end + 1;
  }
}

Text ApplicationTitle(const Text& exeName, std::u16string_view separators) {
  const auto folderEnd = exeName.find_last_of(separators);
  Text title = folderEnd == Text::npos ? exeName : exeName.substr(folderEnd + 1);
  title = title.substr(0, title.find(u'.'));
  for (std::size_t i = 1; i < title.size(); ++i) {
    title[i] = static_cast<char16_t>(std::towlower(static_cast<wint_t>(title[i])));
  }
  return title;
}

Text FromUtf8(std::string_view text) {
  Text out;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t extra = lead < 0x80 ? 0 : lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : 1;
    char32_t code = extra == 0 ? lead : lead & (0x3F >> extra);
    bool valid = (lead < 0x80 || lead >= 0xC2) && lead < 0xF5 && i + extra < text.size();
    for (std::size_t k = 1; valid && k <= extra; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      valid = (next & 0xC0) == 0x80;
      code = (code << 6) | (next & 0x3F);
    }
    // Overlong forms, encoded surrogates and code points past U+10FFFF are no UTF-8 either;
    // taking them would make two byte strings read as one text.
    constexpr char32_t kShortest[] = {0, 0x80, 0x800, 0x10000};
    valid =
        valid && code >= kShortest[extra] && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
    if (!valid) {
      out += static_cast<char16_t>(0xDC00 + lead);
      ++i;
      continue;
    }
    i += extra + 1;
    if (code >= 0x10000) {
      code -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (code >> 10));
      out += static_cast<char16_t>(0xDC00 + (code & 0x3FF));
    } else {
      out += static_cast<char16_t>(code);
    }
  }
  return out;
}

void AppendUtf8(std::string& out, char32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

std::optional<std::string> ToUtf8(std::u16string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t unit = text[i];
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (text[++i] - 0xDC00));
    } else if (unit >= 0xDC80 && unit <= 0xDCFF) {
      out += static_cast<char>(unit - 0xDC00);  // a byte FromUtf8 could not read
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      return std::nullopt;
    } else {
      AppendUtf8(out, unit);
    }
  }
  return out;
}

}  // namespace toolkit
