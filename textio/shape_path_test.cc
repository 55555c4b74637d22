#include "textio/shape_path.h"
#include "testing/failure_capture.h"

#include <gtest/gtest.h>

#include <string>

namespace darvelo {
namespace {

// C and D have a directory below the root, R is at its root, and any other drive has none, which
// leads to error 68 for relative names.
std::optional<std::string> uploadsOnC(char drive) {
  if (drive == 'C') return std::string("\\UPLOADS");
  if (drive == 'D') return std::string("\\WORK");
  if (drive == 'R') return std::string("\\");
  return std::nullopt;
}

// The shaped path, or "#" and the error number.
std::string shaped(const std::string& name, const CurrentDirectoryOf& current = uploadsOnC) {
  // A path is at least a drive and a colon, and the error form begins with `#`, so the two cannot
  // be confused in these cases.
  std::string path;
  const int failure = testing::failureNumberOf([&] { path = shapePath(name, 'C', current); });
  return failure == 0 ? path : "#" + std::to_string(failure);
}

TEST(ShapePath, NamesAndTheirShapedPaths) {
  struct Case {
    std::string name;
    std::string expected;
  };
  // LONGFILENAME.TXT fails where LONGFILENAME passes: the ninth character has already put in a
  // `.`, so the written one is the second. The trailing space of `SORT.DAT ` vanishes as a fourth
  // extension character, while a leading space counts as part of the name. LPT1 without its colon
  // is an ordinary file name.
  const Case cases[] = {
      {"sort.dat", "C:\\UPLOADS\\SORT.DAT"},
      {"c:/files/upload.dir", "C:/FILES/UPLOAD.DIR"},
      {"D:UP.TXT", "D:\\WORK\\UP.TXT"},
      {"..\\X.TXT", "C:\\X.TXT"},
      {"\\..\\X.TXT", "#64"},
      {".\\A\\.\\B.TXT", "C:\\UPLOADS\\A\\B.TXT"},
      {"LONGFILENAME", "C:\\UPLOADS\\LONGFILE.NAM"},
      {"LONGFILENAME.TXT", "#64"},
      {"ABC.DEFG", "C:\\UPLOADS\\ABC.DEF"},
      {"SORT.DAT ", "C:\\UPLOADS\\SORT.DAT"},
      {" SORT.DAT", "C:\\UPLOADS\\ SORT.DAT"},
      {"A.B.C", "#64"},
      {"FO*.TXT", "#64"},
      {"A;B", "#64"},
      {".X", "#64"},
      {"...", "#64"},
      {"C:\\D*R\\X.TXT", "C:\\D*R\\X.TXT"},
      {"C:\\DIR\\", "C:\\DIR\\"},
      {"C:", "C:\\UPLOADS\\"},
      {"Q:X.TXT", "#68"},
      {"LPT1", "C:\\UPLOADS\\LPT1"},
      // Beyond the table: the remaining rules one by one.
      {"q:\\X.TXT", "Q:\\X.TXT"},
      {"r:x", "R:\\X"},
      {"R:..", "#64"},
      {"C:\\A\\\\B", "C:\\A\\\\B"},
      {"C:\\A\\..", "C:\\"},
      {"C:\\A\\\\..\\B", "C:\\B"},
      {"C:\\A\\.", "C:\\A\\"},
      {"..", "C:\\"},
      {"..X", "#64"},
      {"C:\\A\\..\\..", "#64"},
      {"ABCDEFGHI.J", "#64"},
      {"ABCDEFGHIJKLMN", "C:\\UPLOADS\\ABCDEFGH.IJK"},
      {"ABCDEFGH.", "C:\\UPLOADS\\ABCDEFGH."},
      {"ABC.", "C:\\UPLOADS\\ABC."},
      {"A B.C D", "C:\\UPLOADS\\A B.C D"},
      {"A?", "#64"},
      {"*\\X", "C:\\UPLOADS\\*\\X"},
      {"C:\\X*\\", "C:\\X*\\"},
      {"KYBDX:", "#64"},
      {"a\"b", "#64"},
      {std::string("a\x1f", 2), "#64"},
      {std::string("a\0b", 3), "#64"},
      {"a+b", "#64"},
      {"a,b", "#64"},
      {"ab:c", "#64"},
      {"a<b", "#64"},
      {"a=b", "#64"},
      {"a>b", "#64"},
      {"a[b", "#64"},
      {"a]b", "#64"},
      {"a|b", "#64"},
      {"\xe4x\xff.\x80", "C:\\UPLOADS\\\xe4X\xff.\x80"},
      {"{}~!@#$%^&()'`-_", "C:\\UPLOADS\\{}~!@#$%.^&("},
  };
  for (const Case& c : cases) EXPECT_EQ(shaped(c.name), c.expected) << "name: " << c.name;
}

TEST(ShapePath, NamesWithoutADriveAreOnTheCurrentDrive) {
  struct Case {
    char currentDrive;
    std::string name;
    std::string expected;
  };
  // `C:X` shows that a written drive wins over the current one. Q has no current directory, so
  // `sort.dat` fails there but the rooted `\SORT.DAT` does not need one.
  const Case cases[] = {
      {'D', "sort.dat", "D:\\WORK\\SORT.DAT"},
      {'D', "\\BBS\\FILES.BBS", "D:\\BBS\\FILES.BBS"},
      {'D', "C:X", "C:\\UPLOADS\\X"},
      {'D', "..\\..\\X", "#64"},
      {'R', "x", "R:\\X"},
      {'Q', "sort.dat", "#68"},
      {'Q', "\\SORT.DAT", "Q:\\SORT.DAT"},
  };
  for (const Case& c : cases) {
    std::string result;
    // shaped() fixes the current drive at C, so the error number is caught here instead.
    try {
      result = shapePath(c.name, c.currentDrive, uploadsOnC);
    } catch (const RunFailure& failure) {
      result = "#" + std::to_string(failure.errorNumber());
    }
    EXPECT_EQ(result, c.expected) << c.currentDrive << " " << c.name;
  }
}

TEST(ShapePath, AtMost129Characters) {
  // "C:\" and fourteen parts of eight letters, each with its separator: 129.
  std::string name = "C:\\";
  // The sum is 3 + 14 * 9 = 129, which is still allowed; one more character is not.
  for (int i = 0; i < 14; ++i) name += "ABCDEFGH\\";
  ASSERT_EQ(name.size(), 129u);
  EXPECT_EQ(shaped(name), name);
  EXPECT_EQ(shaped(name + "X"), "#64");

  std::string file = "C:\\";
  // This leaves 3 + 13 * 9 = 120 characters, so nine more just fit. ABCDEFGHX is nine as written
  // but ten once its `.` is put in.
  for (int i = 0; i < 13; ++i) file += "ABCDEFGH\\";
  EXPECT_EQ(shaped(file + "ABCDEFG.X").size(), 129u);
  EXPECT_EQ(shaped(file + "ABCDEFG.XY"), "#64");
  // The ninth character's `.` counts as well.
  EXPECT_EQ(shaped(file + "ABCDEFGHX"), "#64");
}

TEST(ShapePath, CurrentDirectoryCountsTowardsTheLimit) {
  const std::string deep = "\\" + std::string(125, 'D');  // C: + this + \ = 129
  const auto current = [&](char) { return std::optional<std::string>(deep); };
  // The directory alone fills the limit, so an empty name passes and a single X fails.
  EXPECT_EQ(shaped("", current), "C:" + deep + "\\");
  EXPECT_EQ(shaped("X", current), "#64");
  const auto deeper = [&](char) { return std::optional<std::string>(deep + "D"); };
  // Here the start is already 130 characters and the name adds none, so the check at the end of
  // shaping has to catch it.
  EXPECT_EQ(shaped("C:", deeper), "#64");
}

// One list for both hosts: the devices of DOS and those of Windows, in any
// letter case and with any extension; a name that only begins like one is a file's.
TEST(DosDeviceName, TheDevicesOfDosAndOfWindows) {
  for (const char* name : {"CON", "prn", "Aux.txt", "NUL.TAR.GZ", "COM1", "com9.zip", "LPT1", "lpt9.doc", "CLOCK$",
                           "clock$.x", "CONIN$", "conout$.txt"}) {
    EXPECT_TRUE(isDosDeviceName(name)) << name;
  }
  for (const char* name :
       {"", "CONSOLE", "NULL.TXT", "COM0", "COM10", "LPT", "LPT.ZIP", "CLOCK", "CONIN", "A.CON", "CON$"}) {
    EXPECT_FALSE(isDosDeviceName(name)) << name;
  }
}

TEST(DeviceName, TheNineNamesWithAColonFifth) {
  EXPECT_EQ(deviceNameOf("kybd:"), DeviceName::kKeyboard);
  EXPECT_EQ(deviceNameOf("Scrn:"), DeviceName::kScreen);
  EXPECT_EQ(deviceNameOf("CONS:"), DeviceName::kConsole);
  EXPECT_EQ(deviceNameOf("COM1:9600,N,8,1"), DeviceName::kCom1);
  EXPECT_EQ(deviceNameOf("com2:"), DeviceName::kCom2);
  EXPECT_EQ(deviceNameOf("LPT1:"), DeviceName::kLpt1);
  EXPECT_EQ(deviceNameOf("lpt2:"), DeviceName::kLpt2);
  EXPECT_EQ(deviceNameOf("LPT3:x"), DeviceName::kLpt3);
  EXPECT_EQ(deviceNameOf("PIPE:"), DeviceName::kPipe);
  // Near misses: no colon, a number outside the table, a colon too late or too early, and another
  // character in fifth place. `C:\KYBD:` fails because its fifth character is Y.
  for (const char* other : {"LPT1", "KYBD", "LPT4:", "KYBDX:", "C:\\KYBD:", "kyb:", "", "COM1;"}) {
    EXPECT_FALSE(deviceNameOf(other).has_value()) << other;
  }
}

TEST(ShapedPart, AgreesWithThePartsOfAShapedPath) {
  // With the root as current directory, a shaped path is just `C:\` and the part, which makes the
  // two functions directly comparable.
  const auto atRoot = [](char) -> std::optional<std::string> { return "\\"; };
  for (const char* name :
       {"sort.dat", "uploads_long", "LONGFILENAME", "longfilename.txt", "abc.defg", "a b.c d", "upl.oads.x", ".hidden",
        "..", "files", "x*", "a+b", "dir.with.dots", "\xE9t\xE9", "twelve_chars", "a.", "123456789.1234"}) {
    SCOPED_TRACE(name);
    const std::optional<std::string> part = shapedPart(name);
    const std::string path = shaped(std::string("\\") + name, atRoot);
    // An error, or a path with no part left in it, must correspond to nullopt.
    if (path.front() == '#' || path == "C:\\") {
      // GoogleTest evaluates the streamed `*part` only when the expectation fails, which is when
      // part holds a value.
      EXPECT_FALSE(part.has_value()) << *part;
    } else {
      ASSERT_TRUE(part.has_value()) << path;
      EXPECT_EQ("C:\\" + *part, path);
    }
  }
  // The loop proves only that both functions agree; this pins the actual result.
  EXPECT_EQ(shapedPart("uploads_long"), "UPLOADS_.LON");
}

}  // namespace
}  // namespace darvelo
