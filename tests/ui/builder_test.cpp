// Skins: parsing, unknown classes, custom classes, templates, the archive
// (file and memory) and the resource helpers.
#include <gif_lib.h>
#include <gtest/gtest.h>

#include "UIlib.h"
#include "ui_test_util.h"
#include "xml/TinyXmlText.h"

using namespace DuiLib;

namespace {

// Reports its own class name and is otherwise a plain label. The name differs from the tag in the
// markup (CustomLabel), so a test that reads CustomLabelUI back knows the control is this type and
// not a stock label.
class CCustomLabel : public CLabelUI {
 public:
  const wchar_t* GetClass() const override { return L"CustomLabelUI"; }
};

class CCallback : public IDialogBuilderCallback {
 public:
  // Counts every request, refused ones included, so calls shows how many tags the builder passed
  // on. A null result means the class is not ours. A created control belongs to the caller, as no
  // pointer to it is kept here.
  CControlUI* CreateControl(const wchar_t* className) override {
    ++calls;
    return wcscmp(className, L"CustomLabel") == 0 ? new CCustomLabel() : nullptr;
  }
  int calls = 0;
};

// Output callback for giflib: UserData is the pointer given to EGifOpen, here the string being
// filled. The explicit length keeps zero bytes in the data, and returning it in full tells giflib
// that the write succeeded.
int AppendBytes(GifFileType* gif, const GifByteType* data, int length) {
  static_cast<std::string*>(gif->UserData)->append(reinterpret_cast<const char*>(data), length);
  return length;
}

// A GIF of a few hundred bytes: a large logical screen with 1x1 frames.
std::string MakeTinyFramesGif(int screenW, int screenH, int frames) {
  std::string out;
  int err = 0;
  GifFileType* gif = EGifOpen(&out, AppendBytes, &err);
  if (!gif) return out;
  // Entry 0 stays black and entry 1 becomes pure red. Each frame's single pixel uses index 1,
  // which is why a decoded pixel is later expected to be 0xFFFF0000.
  ColorMapObject* map = GifMakeMapObject(2, nullptr);
  map->Colors[1].Red = 0xFF;
  // The version must be set before the screen description, because that call writes the header.
  EGifSetGifVersion(gif, true);
  EGifPutScreenDesc(gif, screenW, screenH, 1, 0, map);
  for (int f = 0; f < frames; ++f) {
    // Frames alternate between columns 0 and 1 of the top row, so frame 0 always covers pixel (0,
    // 0).
    EGifPutImageDesc(gif, f % 2, 0, 1, 1, false, nullptr);
    GifPixelType px = 1;
    EGifPutLine(gif, &px, 1);
  }
  // Closing writes the GIF trailer through AppendBytes, so out is complete only after this call.
  // giflib made its own copy of the colour map, so ours is freed separately.
  EGifCloseFile(gif, &err);
  GifFreeMapObject(map);
  return out;
}

// The archive and the resource path are static settings of CPaintManagerUI, so they outlast a
// test. Each test therefore starts with no archive and with its own temporary directory as the
// resource path, and drops its archive at the end.
class BuilderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The cast makes this the overload that takes an archive name, not the one that takes bytes in
    // memory.
    CPaintManagerUI::SetResourceZip(static_cast<const wchar_t*>(nullptr));
    CPaintManagerUI::SetResourcePath(m_home.WPath().c_str());
  }
  void TearDown() override {
    CPaintManagerUI::SetResourceZip(static_cast<const wchar_t*>(nullptr));
  }
  uitest::CTempHome m_home;
};

}  // namespace

TEST_F(BuilderTest, BadSkinsFailLoudly) {
  struct Case {
    const wchar_t* xml;
    // A fragment of the expected message, not the whole text; Find gives -1 when it is absent. The
    // last case passes a file name instead of markup, and no such file has been written.
    const wchar_t* error;
  } cases[] = {
      {L"<Window><VerticalLayout><NoSuchControl/></VerticalLayout></Window>",
       L"unknown control class: NoSuchControl"},
      {L"<Window><VerticalLayout><Label></VerticalLayout></Window>", L"XML error"},
      {L"<Window><Label><Label/></Label></Window>", L"cannot hold children"},
      {L"missing/skin.xml", L"not found"},
  };
  for (const auto& c : cases) {
    // A new builder and manager for each case keep an earlier error message from satisfying a
    // later check.
    CDialogBuilder builder;
    CPaintManagerUI pm;
    EXPECT_EQ(builder.Create(c.xml, nullptr, nullptr, &pm), nullptr) << WideToUtf8(c.xml);
    EXPECT_NE(builder.GetLastErrorMessage().Find(c.error), -1)
        << WideToUtf8(builder.GetLastErrorMessage().str());
  }
}

// A skin built from fragments: <Include> at the top of a window and inside
// containers, repeated with count, a fragment that is a Window brings its
// fonts along.
TEST_F(BuilderTest, IncludeWorksAtTheTopAndInsideContainers) {
  // main.xml names its fragment with a backslash while the entry is stored with a slash, so this
  // also covers separators. row.xml is wrapped in a Window because it carries a font; only its
  // Label and Button become children of the including container. self.xml includes itself and is
  // used by the failing cases below.
  std::string zip = uitest::MakeZip({
      {"main.xml", "<Window size=\"60,40\"><Include source=\"Parts\\top.xml\"/></Window>"},
      {"Parts/top.xml",
       "<VerticalLayout name=\"root\"><Include source=\"Parts/row.xml\" count=\"2\"/>"
       "<HorizontalLayout name=\"bar\"><Include source=\"Parts/one.xml\"/></HorizontalLayout>"
       "</VerticalLayout>"},
      {"Parts/row.xml",
       "<Window><Font id=\"7\" name=\"x\" size=\"20\"/><Label name=\"row\"/><Button/></Window>"},
      {"Parts/one.xml", "<Label name=\"one\" text=\"1\"/>"},
      {"self.xml",
       "<Window><VerticalLayout><Include source=\"self.xml\"/></VerticalLayout></Window>"},
  });
  ASSERT_TRUE(CPaintManagerUI::SetResourceZip(zip.data(), static_cast<unsigned int>(zip.size())));
  CDialogBuilder builder;
  CPaintManagerUI pm;
  CControlUI* root = builder.Create(L"main.xml", nullptr, nullptr, &pm);
  ASSERT_NE(root, nullptr) << WideToUtf8(builder.GetLastErrorMessage().str());
  pm.AttachDialog(root);
  EXPECT_EQ(root->GetName(), L"root");
  auto* box = static_cast<CContainerUI*>(root->GetInterface(L"Container"));
  ASSERT_NE(box, nullptr);
  // Include elements leave no control of their own: two copies of row.xml give 2 * 2 = 4 children,
  // and bar is the fifth. The second copy's label is therefore at index 2 and bar at index 4.
  ASSERT_EQ(box->GetCount(), 5);  // row, button, row, button, bar
  EXPECT_EQ(box->GetItemAt(2)->GetName(), L"row");
  EXPECT_EQ(box->GetItemAt(4)->GetName(), L"bar");
  ASSERT_NE(pm.FindControl(L"one"), nullptr);
  EXPECT_EQ(pm.FindControl(L"one")->GetParent(), pm.FindControl(L"bar"));
  ASSERT_NE(pm.GetFontInfo(7), nullptr);
  EXPECT_EQ(pm.GetFontInfo(7)->iSize, 20);

  // The archive set above is still in use here, so self.xml is found and fails for its endless
  // nesting, not for being missing.
  struct Case {
    const wchar_t* xml;
    const wchar_t* error;
  } cases[] = {
      {L"<Window><VerticalLayout><Include source=\"Parts/none.xml\"/></VerticalLayout></Window>",
       L"Parts/none.xml"},
      {L"<Window><Include/></Window>", L"without source"},
      {L"self.xml", L"too deep"},
  };
  for (const auto& c : cases) {
    CDialogBuilder bad;
    CPaintManagerUI badPm;
    EXPECT_EQ(bad.Create(c.xml, nullptr, nullptr, &badPm), nullptr) << WideToUtf8(c.xml);
    EXPECT_NE(bad.GetLastErrorMessage().Find(c.error), -1)
        << WideToUtf8(bad.GetLastErrorMessage().str());
  }
}

// Without the page host and Flash libraries registering their tags, a skin
// naming them fails instead of building plain containers.
TEST_F(BuilderTest, HostedTagsFailUntilTheirLibraryRegistersThem) {
  for (const wchar_t* xml :
       {L"<Window><VerticalLayout><WebBrowser name=\"w\"/></VerticalLayout></Window>",
        L"<Window><VerticalLayout><Flash name=\"f\"/></VerticalLayout></Window>"}) {
    CDialogBuilder builder;
    CPaintManagerUI pm;
    EXPECT_EQ(builder.Create(xml, nullptr, nullptr, &pm), nullptr) << WideToUtf8(xml);
    // The message must differ from the one for an unknown class: the tag is recognised, but
    // nothing has registered a way to create it.
    EXPECT_NE(builder.GetLastErrorMessage().Find(L"not registered"), -1)
        << WideToUtf8(builder.GetLastErrorMessage().str());
  }
}

// Server avatars and covers are JPEG: they draw like PNG; a broken one is
// refused without harm.
TEST_F(BuilderTest, JpegBackgroundImageDraws) {
  // The broken picture is the first third of the same bytes, so it starts like a real JPEG and
  // fails only once its data runs out.
  std::string jpeg = uitest::MakeJpeg(16, 16, 0x3366CC);
  std::string zip = uitest::MakeZip(
      {{"skin.xml", "<Window size=\"16,16\"><VerticalLayout bkimage=\"Pics/123.jpg\"/></Window>"},
       {"Pics/123.jpg", jpeg},
       {"Pics/bad.jpg", jpeg.substr(0, jpeg.size() / 3)}});
  ASSERT_TRUE(CPaintManagerUI::SetResourceZip(zip.data(), static_cast<unsigned int>(zip.size())));
  CDialogBuilder builder;
  CPaintManagerUI pm;
  CControlUI* root = builder.Create(L"skin.xml", nullptr, nullptr, &pm);
  ASSERT_NE(root, nullptr);
  pm.AttachDialog(root);
  pm.SetClientSize(16, 16);
  pm.Paint();
  const uint32_t px = uitest::PixelAt(pm.GetSurface(), 8, 8);
  // JPEG is lossy, so each of the four channels, alpha included, may be off by up to 4. For
  // example, a red of 0x30 against 0x33 differs by 3 and passes, while 0x2E differs by 5 and
  // fails.
  auto near = [](uint32_t a, uint32_t b) {
    for (int shift = 0; shift < 32; shift += 8) {
      const int d = static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF);
      if (d > 4 || d < -4) return false;
    }
    return true;
  };
  EXPECT_TRUE(near(px, 0xFF3366CC)) << std::hex << px;
  const TImageInfo* info = pm.GetImage(L"Pics/123.jpg");
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->nX, 16);
  EXPECT_EQ(pm.GetImage(L"Pics/bad.jpg"), nullptr);
}

TEST_F(BuilderTest, CallbackCreatesCustomClassesOnly) {
  CCallback callback;
  CDialogBuilder builder;
  CPaintManagerUI pm;
  CControlUI* root = builder.Create(
      L"<Window><VerticalLayout><CustomLabel name=\"c\" text=\"hi\"/><Label "
      L"name=\"l\"/></VerticalLayout></Window>",
      nullptr, &callback, &pm);
  ASSERT_NE(root, nullptr);
  pm.AttachDialog(root);
  // Of the tags in this markup only CustomLabel is not a stock class, hence exactly one call.
  EXPECT_EQ(callback.calls, 1);  // the kit's own classes never reach the callback
  ASSERT_NE(pm.FindControl(L"c"), nullptr);
  EXPECT_STREQ(pm.FindControl(L"c")->GetClass(), L"CustomLabelUI");
  EXPECT_EQ(pm.FindControl(L"c")->GetText(), L"hi");
}

TEST_F(BuilderTest, TemplateBuildsFreshRowsEachTime) {
  uitest::UseFixtureSkins();
  CPaintManagerUI pm;
  auto* list = new CListUI();
  pm.AttachDialog(list);
  CDialogBuilder builder;
  // This call reads the file. The later calls name no source and build again from the markup this
  // builder already holds, so the same builder must be used throughout.
  CControlUI* first = builder.Create(L"listrow.xml", nullptr, nullptr, &pm);
  ASSERT_NE(first, nullptr);
  list->Add(first);
  for (int i = 0; i < 2; ++i) {
    CControlUI* row = builder.Create(nullptr, &pm);
    ASSERT_NE(row, nullptr);
    EXPECT_NE(row, first);
    list->Add(row);
  }
  EXPECT_EQ(list->GetCount(), 3);
  // Each row has its own named children, found within the row.
  auto* row2 = static_cast<CContainerUI*>(list->GetItemAt(2));
  // Every row has a child called row_name, so the search has to be limited to one row. Rows 2 and
  // 0 must give different controls, which shows that rows share no children.
  CControlUI* label = pm.FindSubControlByName(row2, L"row_name");
  ASSERT_NE(label, nullptr);
  EXPECT_NE(label, pm.FindSubControlByName(list->GetItemAt(0), L"row_name"));
  EXPECT_NE(row2->GetInterface(L"ListItem"), nullptr);
}

TEST_F(BuilderTest, ArchiveInMemoryServesSkinsAndPictures) {
  std::string skin =
      "<Window size=\"50,40\"><VerticalLayout><Button name=\"b\" normalimage=\"Pics/p.png\"/>"
      "</VerticalLayout></Window>";
  // The JSON entry starts with a three-byte UTF-8 mark, which the text loaded below must not
  // contain. The hex escape ends at the brace because a brace is not a hex digit; a letter from a
  // to f there would be taken into the escape.
  std::string zip = uitest::MakeZip({{"Dir/skin.xml", skin},
                                     {"Pics/p.png", uitest::MakePng(4, 4, 0xFFFF0000)},
                                     {"Dir/data.json", "\xEF\xBB\xBF{\"城市\": 1}"}});
  ASSERT_TRUE(CPaintManagerUI::SetResourceZip(zip.data(), static_cast<unsigned int>(zip.size())));
  CDialogBuilder builder;
  CPaintManagerUI pm;
  // Both separators address the same entry.
  CControlUI* root = builder.Create(L"Dir\\skin.xml", nullptr, nullptr, &pm);
  ASSERT_NE(root, nullptr) << WideToUtf8(builder.GetLastErrorMessage().str());
  pm.AttachDialog(root);
  EXPECT_EQ(pm.GetClientSize().cx, 50);
  const TImageInfo* pic = pm.GetImage(L"Pics\\p.png");
  ASSERT_NE(pic, nullptr);
  EXPECT_EQ(pic->nX, 4);
  EXPECT_EQ(CMarkup::LoadUTF8FileContent(L"Dir/data.json"), L"{\"城市\": 1}");
  EXPECT_TRUE(CMarkup::LoadUTF8FileContent(L"Dir/none.json").IsEmpty());

  // Only the last part of the entry name is kept: Pics\p.png is written as p.png directly in the
  // target directory, and the full path is returned. An entry that does not exist gives an empty
  // string.
  CDuiString written = CMarkup::SaveFileFromZip(L"Pics\\p.png", (m_home.WPath() + L"/out").c_str());
  ASSERT_FALSE(written.IsEmpty());
  EXPECT_EQ(written, (m_home.WPath() + L"/out/p.png").c_str());
  // Compares with a freshly made picture, which relies on MakePng giving the same bytes for the
  // same arguments.
  EXPECT_EQ(uitest::ReadFile(WideToUtf8(written.str())), uitest::MakePng(4, 4, 0xFFFF0000));
  EXPECT_TRUE(CMarkup::SaveFileFromZip(L"Pics/none.png", m_home.WPath().c_str()).IsEmpty());

  // A cached picture can be dropped and read again.
  EXPECT_TRUE(pm.RemoveImage(L"Pics\\p.png"));
  // The first call took the picture out of the cache, so there is nothing left to remove.
  EXPECT_FALSE(pm.RemoveImage(L"Pics\\p.png"));
}

TEST_F(BuilderTest, ArchiveFileBelowTheResourcePath) {
  std::string zip =
      uitest::MakeZip({{"a.xml", "<Window><Label name=\"x\" text=\"from zip\"/></Window>"}});
  ASSERT_TRUE(uitest::WriteFile(m_home.Path() + "/orbo.ui", zip));
  // The relative name is looked up below the resource path, which SetUp pointed at the directory
  // the archive was just written to.
  ASSERT_TRUE(CPaintManagerUI::SetResourceZip(L"orbo.ui", false));
  EXPECT_EQ(CPaintManagerUI::GetResourceZip(), L"orbo.ui");
  CDialogBuilder builder;
  CPaintManagerUI pm;
  CControlUI* root = builder.Create(L"a.xml", nullptr, nullptr, &pm);
  ASSERT_NE(root, nullptr);
  // The window's only child is returned as the root, so the label's text can be read from it
  // directly.
  EXPECT_EQ(root->GetText(), L"from zip");
  // This root was never attached to the manager, so the test has to delete it.
  delete root;
  EXPECT_FALSE(CPaintManagerUI::SetResourceZip(L"missing.ui", false));
  std::string junk = "not a zip";
  EXPECT_FALSE(
      CPaintManagerUI::SetResourceZip(junk.data(), static_cast<unsigned int>(junk.size())));
}

TEST_F(BuilderTest, OversizedSkinIsRefused) {
  // The text alone is as long as the limit, so the tags around it push the file over.
  std::string big =
      "<Window><Label text=\"" + std::string(CMarkup::kMaxXmlBytes, 'x') + "\"/></Window>";
  ASSERT_TRUE(uitest::WriteFile(m_home.Path() + "/big.xml", big));
  CMarkup markup;
  EXPECT_FALSE(markup.LoadFromFile(L"big.xml"));
  EXPECT_NE(markup.GetLastErrorMessage().Find(L"too large"), -1);
}

// Markup given as text is held to the parser's depth, as a file is.
TEST_F(BuilderTest, MarkupTextDeeperThanTheParserAllowsIsRefused) {
  // The Window element counts as a level too: nested(2) is three elements deep. So
  // kMaxElementDepth - 1 reaches the limit exactly and loads, and kMaxElementDepth is one too
  // deep. The last case is far beyond it, where unbounded recursion could exhaust the stack.
  auto nested = [](size_t levels) {
    std::wstring xml = L"<Window>";
    for (size_t i = 0; i < levels; ++i) xml += L"<a>";
    for (size_t i = 0; i < levels; ++i) xml += L"</a>";
    return xml + L"</Window>";
  };
  CMarkup markup;
  EXPECT_TRUE(markup.Load(nested(zavo_xml::kMaxElementDepth - 1).c_str()));
  EXPECT_FALSE(markup.Load(nested(zavo_xml::kMaxElementDepth).c_str()));
  EXPECT_FALSE(markup.Load(nested(100000).c_str()));
}

// A skin ending in a cut UTF-8 character is read to its end, never past it.
TEST_F(BuilderTest, SkinEndingInACutCharacterIsReadWithinItsBytes) {
  // Each text stops inside a multi-byte character: E6 opens a three-byte sequence and F0 a
  // four-byte one. The first case loads because its document is complete before the cut; the other
  // two also leave an element or attribute open.
  const struct {
    const char* name;
    const char* xml;
    bool loads;
  } cases[] = {
      {"tail.xml", "<Window><Label text=\"a\"/></Window>\xE6\x8F", true},
      {"text.xml", "<Window>\xF0\x9F", false},
      {"attr.xml", "<Window><Label text=\"\xE6", false},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(uitest::WriteFile(m_home.Path() + "/" + c.name, c.xml));
    CMarkup markup;
    EXPECT_EQ(c.loads, markup.LoadFromFile(DuiLib::Utf8ToWide(c.name).c_str())) << c.name;
  }
}

TEST_F(BuilderTest, AttributeListValuesAreEscapable) {
  CLabelUI label;
  // A raw quote would end the value early. The colour comes after the text in the list, so its
  // check also shows that parsing resumed at the right place.
  CDuiString value = CControlUI::EscapeAttributeValue(L"say \"hi\" & bye");
  CDuiString list = L"name=\"n\" text=\"" + value + L"\" textcolor=\"#FF123456\"";
  label.ApplyAttributeList(list);
  EXPECT_EQ(label.GetText(), L"say \"hi\" & bye");
  EXPECT_EQ(label.GetTextColor(), 0xFF123456u);
  EXPECT_EQ(label.GetName(), L"n");
}

TEST_F(BuilderTest, GifTooLargeToDecodeIsRefused) {
  // Each case decodes to more than the cap (every frame is a whole screen);
  // the first needs gigabytes, the second is just over.
  struct Case {
    // Decoded size is w * h * 4 * frames. The second case is 2048 * 2048 * 4 = 16,777,216 bytes a
    // frame, or 285,212,672 for 17 frames; the first is about 53.7 billion bytes.
    int w, h, frames;
  };
  const Case cases[] = {{8192, 8192, 200}, {2048, 2048, 17}};
  // Stops the test if the limit is ever raised past the second case, which would then no longer be
  // oversized.
  ASSERT_GT(size_t{2048} * 2048 * 4 * 17, CPaintManagerUI::kMaxDecodedImageBytes);
  CPaintManagerUI pm;
  for (const Case& c : cases) {
    std::string gif = MakeTinyFramesGif(c.w, c.h, c.frames);
    ASSERT_FALSE(gif.empty());
    // The file itself is tiny, so a refusal must come from the decoded size and not from the size
    // on disk.
    ASSERT_LT(gif.size(), 8192u);
    std::string name = "huge" + std::to_string(c.frames) + ".gif";
    ASSERT_TRUE(uitest::WriteFile(m_home.Path() + "/" + name, gif));
    EXPECT_EQ(pm.GetImage(Utf8ToWide(name).c_str()), nullptr) << name;
  }
  // Nothing else is lost: a small animation in the same manager still loads.
  ASSERT_TRUE(uitest::WriteFile(m_home.Path() + "/small.gif", MakeTinyFramesGif(16, 16, 3)));
  const TImageInfo* small = pm.GetImage(L"small.gif");
  ASSERT_NE(small, nullptr);
  EXPECT_EQ(small->nX, 16);
  EXPECT_EQ(small->frames.size(), 3u);
  EXPECT_EQ(uitest::PixelAt(small->Frame(0), 0, 0), 0xFFFF0000u);
}
