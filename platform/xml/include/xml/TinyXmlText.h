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

// Parses a whole file's bytes into doc, as TiXmlDocument::Parse would, but
// bounded to the text. The padding is added to bytes itself (the caller's
// buffer is the one parsed); bytes is not used as text afterwards.
inline void ParseFileBytes(TiXmlDocument& doc, std::string& bytes, TiXmlEncoding encoding) {
  bytes.append(kMaxCharBytes, '\0');
  doc.Parse(bytes.c_str(), nullptr, encoding);
}

}  // namespace zavo_xml
