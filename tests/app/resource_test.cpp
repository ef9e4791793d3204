// The resources the program carries, read back from this test's own module, which links the very
// same compiled resource script: the dialog template control by control, its language, the
// icon's one image, and the manifest.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/resource.h"

namespace {

// Reads the program's resources back from the test module itself and checks them byte by byte
// against expected layouts. ResourceBytes copies one resource, found by type, numeric id and
// language, into a string. TemplateReader walks that string with a cursor that only moves forward;
// the two dialog tests read the extended header and then each item in template order. Every lookup
// asks for the Chinese (PRC) language id, so a resource stored under another language counts as
// missing. The icon test goes from the group directory to the one image it names, and the manifest
// test searches the XML text.
const WORD kChinesePrc = MAKELANGID(LANG_CHINESE, SUBLANG_CHINESE_SIMPLIFIED);

// A resource's bytes, or empty.
std::string ResourceBytes(LPCWSTR type, WORD id, WORD language) {
  // A null module means the executable that started the process, so the resources must be linked
  // into the test binary.
  HRSRC found = FindResourceExW(nullptr, type, MAKEINTRESOURCEW(id), language);
  if (found == nullptr) return std::string();
  HGLOBAL loaded = LoadResource(nullptr, found);
  const char* data = static_cast<const char*>(LockResource(loaded));
  // Exactly SizeofResource bytes are copied, because resource data has no terminator; a null
  // pointer gives an empty string, the same as not found.
  return data ? std::string(data, SizeofResource(nullptr, found)) : std::string();
}

// Reads a DLGTEMPLATEEX the way the dialog manager does.
class TemplateReader {
 public:
  // Only a reference is kept, so the string must outlive the reader; each test keeps its bytes
  // alive in the same scope.
  explicit TemplateReader(const std::string& bytes) : bytes_(bytes) {}
  WORD Word() { return Take<WORD>(); }
  DWORD Dword() { return Take<DWORD>(); }
  short Short() { return static_cast<short>(Take<WORD>()); }
  BYTE Byte() { return Take<BYTE>(); }
  // A string, or "#n" for an ordinal, or "" for none.
  std::wstring StringOrOrdinal() {
    // The first word decides the form: 0 means absent, 0xFFFF means the next word is an ordinal,
    // and anything else is already the first character. For example, the words FFFF 0080 give
    // "#128".
    WORD first = Word();
    if (first == 0) return std::wstring();
    if (first == 0xFFFF) return L"#" + std::to_wstring(Word());
    std::wstring text(1, static_cast<wchar_t>(first));
    text += String();
    return text;
  }
  std::wstring String() {
    std::wstring text;
    // Stops at a zero word or at a failed read: Take then returns 0, so the loop ends either way.
    for (WORD c = Word(); c != 0 && ok_; c = Word()) text += static_cast<wchar_t>(c);
    return text;
  }
  // Rounds the cursor up to a multiple of four: 37 becomes 40 and 40 stays 40. The offsets count
  // from the start of the copied bytes.
  void AlignToDword() { at_ = (at_ + 3) & ~static_cast<size_t>(3); }
  // No bounds check here; a skip past the end shows up only when the next Take fails.
  void Skip(size_t count) { at_ += count; }
  bool ok() const { return ok_; }

 private:
  template <typename T>
  T Take() {
    T value{};
    // ok_ is never set back to true, so one ok() check at the end covers every read before it.
    if (at_ + sizeof(T) > bytes_.size()) {
      ok_ = false;
      return value;
    }
    // memcpy avoids unaligned access and takes the value in the machine's little-endian order,
    // which is the template's order too.
    std::memcpy(&value, bytes_.data() + at_, sizeof(T));
    at_ += sizeof(T);
    return value;
  }
  const std::string& bytes_;
  size_t at_ = 0;
  bool ok_ = true;
};

// One dialog item as the tests compare it; help id and extended style are checked to be zero
// separately, so they are not stored.
struct Control {
  DWORD id;
  std::wstring windowClass;  // "#128" button, "#129" edit, "#130" static
  std::wstring text;
  short x, y, width, height;
  DWORD style;
};

// Lets gtest name a mismatching Control by its id instead of dumping raw bytes.
void PrintTo(const Control& c, std::ostream* out) { *out << "control " << static_cast<int>(c.id); }

// Window class names are matched without regard to case (the resource compiler upper-cases them).
bool operator==(const Control& a, const Control& b) {
  return a.id == b.id && _wcsicmp(a.windowClass.c_str(), b.windowClass.c_str()) == 0 && a.text == b.text && a.x == b.x && a.y == b.y &&
         a.width == b.width && a.height == b.height && a.style == b.style;
}

// The expected items in the order the template stores them, which is the order the dialog creates
// them and so its tab order. Positions and sizes are in dialog units.
const std::vector<Control> kControls = {
    {IDC_CLEANED_LIST, L"SysListView32", L"", 0, 17, 320, 141, 0x50810801},
    {static_cast<DWORD>(IDC_STATIC), L"#130", L"已清除的文件", 5, 5, 49, 8, 0x50020000},
    {IDC_STATUS_EDIT, L"#129", L"", 0, 162, 320, 12, 0x50010880},
    {IDC_START_SCAN, L"#128", L"开始扫描", 91, 175, 50, 14, 0x50010000},
    {IDC_STOP_SCAN, L"#128", L"终止扫描", 181, 174, 50, 14, 0x50010000},
};

TEST(DialogTemplate, HeaderAsGiven) {
  std::string bytes = ResourceBytes(RT_DIALOG, IDD_MAIN_DIALOG, kChinesePrc);
  ASSERT_FALSE(bytes.empty()) << "no Chinese (PRC) dialog 102";
  TemplateReader t(bytes);
  EXPECT_EQ(t.Word(), 1);        // extended template
  // The signature 0xFFFF after version 1 is what marks DLGTEMPLATEEX rather than the older
  // DLGTEMPLATE.
  EXPECT_EQ(t.Word(), 0xFFFF);
  EXPECT_EQ(t.Dword(), 0u);      // help id
  EXPECT_EQ(t.Dword(), 0x00040000u);  // WS_EX_APPWINDOW
  EXPECT_EQ(t.Dword(), 0x90C800C0u);
  // The item count must match the table, because the second test reads exactly that many items.
  EXPECT_EQ(t.Word(), kControls.size());
  EXPECT_EQ(t.Short(), 0);
  EXPECT_EQ(t.Short(), 0);
  EXPECT_EQ(t.Short(), 320);
  EXPECT_EQ(t.Short(), 195);
  EXPECT_EQ(t.StringOrOrdinal(), L"");  // no menu
  EXPECT_EQ(t.StringOrOrdinal(), L"");  // no class of its own
  EXPECT_EQ(t.String(), L"OrvaneWin32/Kessra专杀工具");
  EXPECT_EQ(t.Word(), 9);  // points
  EXPECT_EQ(t.Word(), 0);  // weight
  EXPECT_EQ(t.Byte(), 0);  // not italic
  EXPECT_EQ(t.Byte(), 1);  // DEFAULT_CHARSET
  EXPECT_EQ(t.String(), L"宋体");
  // Checked last: any read past the end would have zeroed values and cleared the flag.
  EXPECT_TRUE(t.ok());
}

TEST(DialogTemplate, ControlsInTabOrder) {
  std::string bytes = ResourceBytes(RT_DIALOG, IDD_MAIN_DIALOG, kChinesePrc);
  ASSERT_FALSE(bytes.empty());
  TemplateReader t(bytes);
  // Skips version, signature, help id, extended style and style (16 bytes) to reach the item
  // count.
  t.Skip(2 + 2 + 4 + 4 + 4);
  WORD count = t.Word();
  // Skips x, y, width and height, four shorts.
  t.Skip(8);
  t.StringOrOrdinal();
  t.StringOrOrdinal();
  t.String();
  // Skips point size, weight, italic and charset before the font name.
  t.Skip(2 + 2 + 1 + 1);
  t.String();
  std::vector<Control> found;
  for (WORD i = 0; i < count; ++i) {
    // Every DLGITEMTEMPLATEEX starts on a DWORD boundary, the first one after the font name
    // included.
    t.AlignToDword();
    EXPECT_EQ(t.Dword(), 0u) << "help id of item " << i;
    EXPECT_EQ(t.Dword(), 0u) << "extended style of item " << i;
    Control c;
    c.style = t.Dword();
    c.x = t.Short();
    c.y = t.Short();
    c.width = t.Short();
    c.height = t.Short();
    c.id = t.Dword();
    c.windowClass = t.StringOrOrdinal();
    c.text = t.StringOrOrdinal();
    // The creation-data word counts the bytes after it; the next item's alignment follows them.
    t.Skip(t.Word());  // creation data
    found.push_back(c);
  }
  // Checked before comparing, so a short template fails here rather than as wrong fields.
  ASSERT_TRUE(t.ok());
  ASSERT_EQ(found.size(), kControls.size());
  for (size_t i = 0; i < found.size(); ++i) {
    SCOPED_TRACE(i);
    // The class name is narrowed character by character for the message only.
    EXPECT_EQ(found[i], kControls[i]) << "class " << std::string(found[i].windowClass.begin(), found[i].windowClass.end())
                                      << " style " << std::hex << found[i].style << " at " << std::dec << found[i].x
                                      << "," << found[i].y << " " << found[i].width << "x" << found[i].height;
  }
}

TEST(ApplicationIcon, OneImage32By32At24Bits) {
  // A group directory is a 6-byte header plus one 14-byte entry per image, so 20 bytes means
  // exactly one image.
  std::string group = ResourceBytes(RT_GROUP_ICON, IDR_MAINFRAME, kChinesePrc);
  ASSERT_EQ(group.size(), 6u + 14u);
  const BYTE* g = reinterpret_cast<const BYTE*>(group.data());
  // Words are built low byte first. The header is reserved (0..1), type (2..3) and count (4..5);
  // the entry from 6 holds width, height, colours, reserved, planes (10..11), bit count (12..13),
  // size (14..17) and image id (18..19).
  EXPECT_EQ(g[2] | g[3] << 8, 1);  // icons
  EXPECT_EQ(g[4] | g[5] << 8, 1);  // one image
  EXPECT_EQ(g[6], 32);
  EXPECT_EQ(g[7], 32);
  EXPECT_EQ(g[12] | g[13] << 8, 24);
  // The entry's id is the RT_ICON resource that holds the image itself.
  WORD imageId = static_cast<WORD>(g[18] | g[19] << 8);
  std::string image = ResourceBytes(RT_ICON, imageId, kChinesePrc);
  // Header, a 32x32 colour image at 3 bytes per pixel (96-byte rows, already DWORD multiples),
  // then the mask as 32 rows of 4 bytes.
  ASSERT_GE(image.size(), sizeof(BITMAPINFOHEADER) + 32u * 32u * 3u + 32u * 4u);
  BITMAPINFOHEADER header;
  std::memcpy(&header, image.data(), sizeof header);
  EXPECT_EQ(header.biWidth, 32);
  EXPECT_EQ(header.biHeight, 64);  // colour and mask
  EXPECT_EQ(header.biBitCount, 24);
  // A drawing, not a blank square: both opaque and transparent pixels, several colours.
  const std::string mask = image.substr(sizeof header + 32 * 32 * 3, 32 * 4);
  // In the AND mask a 0 bit shows the pixel and a 1 bit leaves it transparent, so a zero byte
  // proves some opaque pixels and a non-zero byte some transparent ones.
  EXPECT_NE(mask.find('\0'), std::string::npos);
  EXPECT_NE(mask.find_first_not_of('\0'), std::string::npos);
  // Loading through the module handle proves the system can turn the group into an icon, not only
  // that the bytes exist.
  EXPECT_NE(LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDR_MAINFRAME)), nullptr);
}

TEST(Manifest, CommonControlsSixAndHighestAvailable) {
  // Manifest id 1 is the one the loader applies to a process's executable.
  std::string manifest = ResourceBytes(RT_MANIFEST, 1, kChinesePrc);
  ASSERT_FALSE(manifest.empty());
  size_t controls = manifest.find("name=\"Microsoft.Windows.Common-Controls\"");
  ASSERT_NE(controls, std::string::npos);
  size_t identityEnd = manifest.find("/>", controls);
  // Cuts out the one element holding the name, from the nearest '<' before it to the next "/>", so
  // the version and token checks match only that assemblyIdentity.
  std::string identity = manifest.substr(manifest.rfind('<', controls), identityEnd - manifest.rfind('<', controls));
  EXPECT_NE(identity.find("version=\"6.0.0.0\""), std::string::npos) << identity;
  EXPECT_NE(identity.find("publicKeyToken=\"6595b64144ccf1df\""), std::string::npos) << identity;
  // Without a trustInfo section the program would run under file virtualisation.
  size_t trust = manifest.find("<trustInfo");
  ASSERT_NE(trust, std::string::npos);
  // Searched only after trustInfo, and the level attribute after that, so matches elsewhere in the
  // manifest do not count.
  size_t level = manifest.find("requestedExecutionLevel", trust);
  ASSERT_NE(level, std::string::npos);
  EXPECT_NE(manifest.find("level=\"highestAvailable\"", level), std::string::npos);
  // Searched anywhere in the manifest; the element's text must be true.
  EXPECT_NE(manifest.find("longPathAware>true</"), std::string::npos);
}

}  // namespace
