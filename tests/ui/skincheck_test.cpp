// The build's skin check and pack step, run as the build runs it.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <zip.h>

#include <cstdlib>

#include "ui_test_util.h"

namespace {

// Runs the pack tool through the shell and returns its exit code. Both paths sit in single quotes,
// so spaces in them do no harm, but a quote character in a path would end it early. extra stays
// unquoted: an empty one adds no argument, and the shell splits a longer one into words.
int RunSkinPack(const std::string& folder, const std::string& archive,
                const std::string& extra = "") {
  std::string cmd = std::string("'") + ZAVO_SKINPACK + "' '" + folder + "' '" + archive + "' " +
                    extra + " 2>/dev/null >/dev/null";
  int status = system(cmd.c_str());
  // system() hands back a wait status, not the exit code. The -1 for a shell that did not exit
  // normally matches neither the 0 nor the 1 the tests expect, so it fails them.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

TEST(SkinCheck, FixtureSkinsPassAndArePacked) {
  uitest::CTempHome home;
  std::string archive = home.Path() + "/orbo.ui";
  ASSERT_EQ(RunSkinPack(uitest::SkinDir(), archive), 0);
  int err = 0;
  zip_t* z = zip_open(archive.c_str(), ZIP_RDONLY, &err);
  ASSERT_NE(z, nullptr);
  // zip_name_locate gives the entry's index, or -1 when there is none, so index 0 is a hit too.
  // Entry names are relative to the skin folder and keep the subfolder.
  EXPECT_GE(zip_name_locate(z, "layout.xml", 0), 0);
  EXPECT_GE(zip_name_locate(z, "Dialog/dialog.xml", 0), 0);
  zip_discard(z);
}

// The pictures' sources, their list and their hashes stay in the source
// tree; the pictures themselves are packed.
TEST(SkinCheck, PictureSourcesAreNotPacked) {
  uitest::CTempHome home;
  std::string folder = home.Path() + "/skins";
  mkdir(folder.c_str(), 0700);
  mkdir((folder + "/Box").c_str(), 0700);
  uitest::WriteFile(folder + "/w.xml", "<Window size=\"10,10\"><VerticalLayout/></Window>");
  uitest::WriteFile(folder + "/pictures.list", "skins/Box/a.png 4x4 skins/Box/a.svg\n");
  uitest::WriteFile(folder + "/pictures.sums", "0 0 skins/Box/a.png\n");
  uitest::WriteFile(folder + "/Box/a.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>");
  // These bytes are no real PNG; the step is expected to pack the file whatever it holds.
  uitest::WriteFile(folder + "/Box/a.png", "picture");
  std::string archive = home.Path() + "/orbo.ui";
  ASSERT_EQ(RunSkinPack(folder, archive), 0);
  int err = 0;
  zip_t* z = zip_open(archive.c_str(), ZIP_RDONLY, &err);
  ASSERT_NE(z, nullptr);
  EXPECT_GE(zip_name_locate(z, "w.xml", 0), 0);
  EXPECT_GE(zip_name_locate(z, "Box/a.png", 0), 0);
  for (const char* source : {"pictures.list", "pictures.sums", "Box/a.svg"}) {
    // A negative index means the archive has no such entry.
    EXPECT_LT(zip_name_locate(z, source, 0), 0) << source;
  }
  zip_discard(z);
}

TEST(SkinCheck, BadSkinsFailTheStep) {
  struct Case {
    const char* file;
    const char* extra;
    int expected;
  } cases[] = {
      {"unknown_class.xml", "", 1},
      {"unknown_class.xml", "NoSuchControl", 0},  // listed as a window's own class
      {"broken.xml", "", 1},
      {"missing_picture.xml", "", 1},
      {"missing_include.xml", "", 1},
  };
  for (const auto& c : cases) {
    // Each case gets a folder and an archive path of its own, so neither a skin nor an archive
    // left by an earlier case can change its result.
    uitest::CTempHome home;
    std::string folder = home.Path() + "/skins";
    mkdir(folder.c_str(), 0700);
    uitest::WriteFile(folder + "/" + c.file,
                      uitest::ReadFile(uitest::FixtureDir() + "/bad/" + c.file));
    std::string archive = home.Path() + "/orbo.ui";
    EXPECT_EQ(RunSkinPack(folder, archive, c.extra), c.expected) << c.file << " " << c.extra;
    struct stat st;
    // Compares two truths: the archive must exist exactly when exit code 0 is expected. For
    // unknown_class.xml it must be absent without extra and present with NoSuchControl.
    EXPECT_EQ(stat(archive.c_str(), &st) == 0, c.expected == 0)
        << "an archive only when the check passes";
  }
}

// An attribute nothing reads fails the step, naming the skin and the
// attribute: on a control (also through a <Default>), on the window and on
// its other tags, and on a window's own class given with the kit class it
// derives from. Attributes the kit knows pass; a class given by name only
// keeps its attributes to itself.
TEST(SkinCheck, UnknownAttributesFailTheStep) {
  // Builds a skin around a Tiles element, with extra as the attribute under test. The same itemgap
  // is refused when classes says Tiles=TileLayout and passes when it says only Tiles.
  auto tiles = [](const std::string& extra) {
    return "<Window size=\"10,10\"><Tiles columns=\"2\" inset=\"1,1,1,1\" " + extra + "/></Window>";
  };
  struct Case {
    std::string xml;
    const char* message;  // expected in the report; null: the skin passes
    // Goes unquoted after the archive path, as a class name alone or as name=kit class. Rows that
    // leave it out pass no class.
    const char* classes = "";
  } cases[] = {
      {"<Window size=\"10,10\"><VerticalLayout colour=\"#FF0000\"><Label "
       "text=\"a\"/></VerticalLayout></Window>",
       "w.xml: VerticalLayoutUI has no attribute 'colour'"},
      {"<Window size=\"10,10\"><Default name=\"Button\" value=\"hotcolour=&quot;#FF0000&quot;\"/>"
       "<VerticalLayout><Button/></VerticalLayout></Window>",
       "w.xml: ButtonUI has no attribute 'hotcolour'"},
      {"<Window size=\"10,10\" resizable=\"true\"><VerticalLayout/></Window>",
       "w.xml: Window has no attribute 'resizable'"},
      {"<Window size=\"10,10\"><Font id=\"0\" name=\"Sans\" size=\"12\" "
       "weight=\"700\"/><VerticalLayout/></Window>",
       "w.xml: Font has no attribute 'weight'"},
      {"<Window size=\"10,10\" caption=\"0,0,0,20\" "
       "disabledfontcolor=\"#FF999999\"><VerticalLayout>"
       "<Button bkcolor=\"#FF000000\" disabledbkcolor=\"#FF888888\" "
       "disabledtextcolor=\"#FFCCCCCC\"/>"
       "<CheckBox selectedtextcolor=\"#FFC2185B\"/></VerticalLayout></Window>",
       nullptr},
      {tiles("itemsize=\"4,4\""), nullptr, "Tiles=TileLayout"},
      {tiles("itemgap=\"4\""), "w.xml: TileLayoutUI has no attribute 'itemgap'",
       "Tiles=TileLayout"},
      {tiles("itemgap=\"4\""), nullptr, "Tiles"},
      {tiles(""), "Tiles=NoKitClass: NoKitClass is no class of the kit", "Tiles=NoKitClass"},
  };
  for (const auto& c : cases) {
    uitest::CTempHome home;
    std::string folder = home.Path() + "/skins";
    mkdir(folder.c_str(), 0700);
    uitest::WriteFile(folder + "/w.xml", c.xml);
    std::string log = home.Path() + "/log.txt";
    // Built here and not through RunSkinPack, which throws the error output away; this test keeps
    // it in a file to search it for the message.
    std::string cmd = std::string("'") + ZAVO_SKINPACK + "' '" + folder + "' '" + home.Path() +
                      "/orbo.ui' " + c.classes + " 2>'" + log + "' >/dev/null";
    int status = system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    std::string out = uitest::ReadFile(log);
    // Any non-zero exit code counts as a refusal here, while the test above asks for exactly 1.
    EXPECT_EQ(WEXITSTATUS(status) != 0, c.message != nullptr) << c.xml << "\n" << out;
    if (c.message) {
      EXPECT_NE(out.find(c.message), std::string::npos) << out;
    }
    struct stat st;
    EXPECT_EQ(stat((home.Path() + "/orbo.ui").c_str(), &st) == 0, c.message == nullptr) << c.xml;
  }
}
