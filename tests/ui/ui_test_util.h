// Helpers shared by the UI kit tests: a private HOME, generated pictures and
// archives, fixture paths.
#pragma once

#include <string>
#include <vector>

#include "TempFiles.h"
#include "UIlib.h"

namespace uitest {

// A temporary folder that is removed again; HOME and the XDG folders point
// into it while it lives.
class CTempHome {
 public:
  CTempHome();
  ~CTempHome();
  const std::string& Path() const { return m_path; }
  std::wstring WPath() const { return DuiLib::Utf8ToWide(m_path); }

 private:
  std::string m_path;
  std::vector<std::pair<std::string, std::string>> m_saved;
};

std::string FixtureDir();  // tests/fixtures/ui
std::string SkinDir();     // tests/fixtures/ui/skins

// A w x h PNG filled with one colour (0xAARRGGBB).
std::string MakePng(int w, int h, uint32_t argb);
// A w x h JPEG of one colour (0xRRGGBB).
std::string MakeJpeg(int w, int h, uint32_t rgb);
// A GIF with one frame per colour (RGB), each shown delayCs hundredths of a second.
std::string MakeGif(int w, int h, const std::vector<uint32_t>& rgbFrames, int delayCs);
// A zip archive in memory from (name, bytes) pairs.
std::string MakeZip(const std::vector<std::pair<std::string, std::string>>& entries);
using zavo_test::ReadFile;
bool WriteFile(const std::string& path, const std::string& bytes);

// Pixel of a Cairo image surface as 0xAARRGGBB (premultiplied).
uint32_t PixelAt(cairo_surface_t* surface, int x, int y);

// Points the kit at the fixture skins (loose files, no archive).
void UseFixtureSkins();

}  // namespace uitest
