// Shared set-up of the gift animation tests: user and machine folders in a
// temporary tree, and small pictures and movies written there.
#pragma once

#include <gtest/gtest.h>

#include <cairo.h>

#include <cstdint>
#include <string>
#include <vector>

namespace gifttest {

// Folders of the process (HOME, XDG_*, ZAVO_MACHINE_DIR, the window
// registry) point into one temporary folder for the whole run.
std::string TempDir();
std::wstring Wide(const std::string& s);

// Writes a file (folders made as needed); false on failure.
bool WriteFile(const std::string& path, const std::string& bytes);
// A PNG of w x h: a soft diagonal gradient from argb1 to argb2 with a
// lighter frame, so pictures look like a designed background.
bool WritePng(const std::string& path, int w, int h, uint32_t argb1, uint32_t argb2);
// A GIF of w x h with one solid colour per frame (0xRRGGBB).
bool WriteGif(const std::string& path, int w, int h, const std::vector<uint32_t>& frames);

// Compares an image with the reviewed snapshot NAME.png under
// tests/fixtures/giftanim/snapshots (ZAVO_UPDATE_SNAPSHOTS=1 rewrites it).
bool MatchesSnapshot(cairo_surface_t* image, const std::string& name);

}  // namespace gifttest
