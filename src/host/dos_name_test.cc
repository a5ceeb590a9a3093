/*
 * Tests DOS name parsing, device recognition and case folding with fixed inputs and no file
 * access. Parsing and device cases are tables, each row becoming a gtest case of its own. Parsing
 * rows carry a label that names the case, while device rows derive the name from the input itself,
 * so two device inputs must not turn into the same text. Folding is tested by direct assertions.
 */
#include "host/dos_name.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

namespace zorvik::host {
namespace {

using Base = DosName::Base;

struct ParseCase {
  const char* label;
  std::string name;
  Base base;
  // 0 where the base is not kDrive, since the parser then leaves the field at its default.
  char drive;
  std::vector<std::string> components;
};

class ParseDosNameTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseDosNameTest, TakesTheNameApart) {
  const ParseCase& test = GetParam();
  DosName parsed = parseDosName(test.name);
  // EXPECT rather than ASSERT lets a failing row report all three fields at once.
  EXPECT_EQ(parsed.base, test.base);
  EXPECT_EQ(parsed.drive, test.drive);
  EXPECT_EQ(parsed.components, test.components);
}

// The rows pair the same dots with different bases, because the base decides what a surplus ".."
// does: C:\..\..\X gives only X, while ..\X keeps both parts. In ..\..\X\.. the last part removes
// X and the two leading ones stay. Runs of separators and a trailing one give empty parts, which
// vanish. Labels must be unique and made of letters, digits or underscores, as gtest requires.
INSTANTIATE_TEST_SUITE_P(
    Names, ParseDosNameTest,
    ::testing::Values(
        ParseCase{"DriveAndPath", "C:\\FILES\\GAME.ZIP", Base::kDrive, 'C', {"FILES", "GAME.ZIP"}},
        ParseCase{
            "SmallDriveLetter", "c:\\files\\game.zip", Base::kDrive, 'C', {"files", "game.zip"}},
        ParseCase{"ForwardSlashes", "d:/a/b", Base::kDrive, 'D', {"a", "b"}},
        ParseCase{"MixedSeparators", "Z:\\a/b\\c", Base::kDrive, 'Z', {"a", "b", "c"}},
        ParseCase{
            "DriveWithoutSeparatorIsFromItsRoot", "A:GAME.ZIP", Base::kDrive, 'A', {"GAME.ZIP"}},
        ParseCase{"DriveAlone", "C:", Base::kDrive, 'C', {}},
        ParseCase{"DriveRoot", "C:\\", Base::kDrive, 'C', {}},
        ParseCase{"HostRoot", "\\etc\\passwd", Base::kHostRoot, 0, {"etc", "passwd"}},
        ParseCase{"HostRootSlash", "/tmp/x", Base::kHostRoot, 0, {"tmp", "x"}},
        ParseCase{"Relative", "FILES.BBS", Base::kCurrentDirectory, 0, {"FILES.BBS"}},
        ParseCase{"RelativeWithDirectory",
                  "opus\\opus.log",
                  Base::kCurrentDirectory,
                  0,
                  {"opus", "opus.log"}},
        ParseCase{"Empty", "", Base::kCurrentDirectory, 0, {}},
        ParseCase{"DotsResolved", "C:\\A\\.\\B\\..\\C", Base::kDrive, 'C', {"A", "C"}},
        ParseCase{"DotDotClampedAtDriveRoot", "C:\\..\\..\\X", Base::kDrive, 'C', {"X"}},
        ParseCase{"DotDotClampedWithoutSeparator", "C:..\\X", Base::kDrive, 'C', {"X"}},
        ParseCase{"DotDotBelowDriveThenClamped", "C:\\A\\..\\..\\B", Base::kDrive, 'C', {"B"}},
        ParseCase{"DotDotClampedAtHostRoot", "\\..\\etc", Base::kHostRoot, 0, {"etc"}},
        ParseCase{"DotDotKeptForRelative", "..\\X", Base::kCurrentDirectory, 0, {"..", "X"}},
        ParseCase{
            "DotDotClimbsOutOfRelative", "A\\..\\..\\B", Base::kCurrentDirectory, 0, {"..", "B"}},
        ParseCase{
            "TwoDotDotsKeptForRelative", "..\\..\\X\\..", Base::kCurrentDirectory, 0, {"..", ".."}},
        ParseCase{"EmptyComponentsDropped", "C:\\\\A\\\\\\B\\", Base::kDrive, 'C', {"A", "B"}},
        ParseCase{"DotAlone", ".", Base::kCurrentDirectory, 0, {}},
        ParseCase{"DigitIsNoDrive", "1:X", Base::kCurrentDirectory, 0, {"1:X"}},
        ParseCase{"ThreeDotsIsAName", "C:\\...", Base::kDrive, 'C', {"..."}}),
    [](const auto& info) { return std::string(info.param.label); });

struct DeviceCase {
  std::string name;
  Device device;
};

class DeviceOfTest : public ::testing::TestWithParam<DeviceCase> {};

TEST_P(DeviceOfTest, KnowsDeviceNames) { EXPECT_EQ(deviceOf(GetParam().name), GetParam().device); }

// Near misses stand beside the devices: CO is too short, CONX and COM2 have a fitting length but
// are not in the list, and .CON has an empty stem. A separator or colon rules a device out, so
// C:\CON and A:CON give kNone. NUL. is still kNull, since its stem ends before the dot.
INSTANTIATE_TEST_SUITE_P(
    Names, DeviceOfTest,
    ::testing::Values(DeviceCase{"CON", Device::kConsole}, DeviceCase{"con", Device::kConsole},
                      DeviceCase{"CON.TXT", Device::kConsole}, DeviceCase{"NUL", Device::kNull},
                      DeviceCase{"nul", Device::kNull}, DeviceCase{"NUL.", Device::kNull},
                      DeviceCase{"COM1", Device::kOther}, DeviceCase{"LPT1.DOC", Device::kOther},
                      DeviceCase{"prn", Device::kOther}, DeviceCase{"AUX", Device::kOther},
                      DeviceCase{"USER", Device::kOther}, DeviceCase{"ERR", Device::kOther},
                      DeviceCase{"line.x", Device::kOther}, DeviceCase{"CONX", Device::kNone},
                      DeviceCase{"CO", Device::kNone}, DeviceCase{"COM2", Device::kNone},
                      DeviceCase{"CON.TXT.BAK", Device::kNone},
                      DeviceCase{"C:\\CON", Device::kNone},
                      DeviceCase{"C:\\TEMP\\NUL", Device::kNone},
                      DeviceCase{"DIR\\CON", Device::kNone}, DeviceCase{"dir/nul", Device::kNone},
                      DeviceCase{"A:CON", Device::kNone}, DeviceCase{"", Device::kNone},
                      DeviceCase{".CON", Device::kNone}),
    [](const ::testing::TestParamInfo<DeviceCase>& test) {
      // gtest accepts no empty test name, so the empty input needs a word of its own.
      std::string name = test.param.name.empty() ? "Empty" : test.param.name;
      for (char& c : name) {
        // C:\CON becomes C__CON. The cast matters because isalnum is undefined for negative values
        // other than EOF, which a plain char may hold.
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      }
      return name;
    });

TEST(EqualIgnoringCaseTest, FoldsOnlyTheLettersAToZ) {
  EXPECT_TRUE(equalIgnoringCase("C:\\Files\\Game.Zip", "c:\\FILES\\GAME.ZIP"));
  EXPECT_TRUE(equalIgnoringCase("", ""));
  // A prefix is not equal: the sizes are compared before the characters.
  EXPECT_FALSE(equalIgnoringCase("GAME.ZIP", "GAME.ZI"));
  EXPECT_FALSE(equalIgnoringCase("GAME.ZIP", "GAME.ZIQ"));
  // 0xE4 and 0xC4 differ by 32 and are a letter pair in Latin-1, yet bytes outside a to z are not
  // folded.
  EXPECT_FALSE(equalIgnoringCase("\xe4pfel", "\xc4PFEL"));
  EXPECT_TRUE(equalIgnoringCase("\xe4pfel", "\xe4PFEL"));
  EXPECT_FALSE(equalIgnoringCase("[", "{"));  // 0x5B and 0x7B differ by 32 but are no letters
  // 0x40 and 0x60 also differ by 32 and lie just before A and a, so they check the lower edge of
  // the range.
  EXPECT_FALSE(equalIgnoringCase("@", "`"));
}

}  // namespace
}  // namespace zorvik::host
