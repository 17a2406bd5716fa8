// The one place where files are handed to TinyXML (the plug-in list, the
// skins, the viewing history).
//
// TinyXML steps over a UTF-8 character by the length its lead byte announces,
// up to four bytes, also when the text ends sooner: a file that ends in a cut
// character made it read past the end of the buffer. The text gets NULs
// behind its end for every byte such a step can reach, so the parse stays
// inside the buffer and simply meets the end of the text.
#pragma once

#include <string>

#include <tinyxml.h>

namespace zavo_xml {

// The longest step TinyXML takes over one character.
const size_t kMaxCharBytes = 4;

// TinyXML reads (and frees) nested elements by recursion: a file of a few
// hundred thousand nested elements ran the stack out. Our deepest files (the
// skins) nest a few dozen levels; deeper ones are refused before parsing.
const size_t kMaxElementDepth = 256;

// The deepest element nesting of an XML text, counted as TinyXML would open
// elements: comments, CDATA, declarations and quoted attribute values are
// stepped over. Stops counting once past limit.
inline size_t ElementDepth(const std::string& text, size_t limit = kMaxElementDepth) {
  size_t depth = 0, deepest = 0;
  const size_t n = text.size();
  auto skipPast = [&](size_t from, const char* end) {
    const size_t at = text.find(end, from);
    return at == std::string::npos ? n : at + std::char_traits<char>::length(end);
  };
  for (size_t i = 0; i < n;) {
    if (text[i] != '<') {
      ++i;
      continue;
    }
    if (text.compare(i, 4, "<!--") == 0) {
      i = skipPast(i + 4, "-->");
    } else if (text.compare(i, 9, "<![CDATA[") == 0) {
      i = skipPast(i + 9, "]]>");
    } else if (text.compare(i, 2, "<?") == 0) {
      i = skipPast(i + 2, "?>");
    } else if (text.compare(i, 2, "<!") == 0) {
      i = skipPast(i + 2, ">");
    } else if (text.compare(i, 2, "</") == 0) {
      if (depth > 0) --depth;
      i = skipPast(i + 2, ">");
    } else {
      // An opening tag: to its '>' outside quotes; "/>" closes it at once.
      size_t j = i + 1;
      char quote = 0, last = 0;
      for (; j < n; ++j) {
        const char c = text[j];
        if (quote) {
          if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
          quote = c;
        } else if (c == '>') {
          break;
        }
        if (!quote && c != ' ' && c != '\t' && c != '\r' && c != '\n') last = c;
      }
      if (last != '/') {
        if (++depth > deepest) deepest = depth;
        if (deepest > limit) return deepest;
      }
      i = j < n ? j + 1 : n;
    }
  }
  return deepest;
}

// Parses a whole file's bytes into doc, as TiXmlDocument::Parse would, but
// bounded to the text and to kMaxElementDepth levels (a deeper file leaves
// doc with an error and is not parsed). The padding is added to bytes itself
// (the caller's buffer is the one parsed); bytes is not used as text
// afterwards.
inline void ParseFileBytes(TiXmlDocument& doc, std::string& bytes, TiXmlEncoding encoding) {
  if (ElementDepth(bytes) > kMaxElementDepth) {
    doc.Clear();
    doc.ClearError();
    doc.SetError(TiXmlBase::TIXML_ERROR_PARSING_ELEMENT, nullptr, nullptr, encoding);
    return;
  }
  bytes.append(kMaxCharBytes, '\0');
  doc.Parse(bytes.c_str(), nullptr, encoding);
}

}  // namespace zavo_xml
