// How the Windows host finds DOS names: the drives' folders, case, the code
// page of the log's bytes, and names kept inside the drives once confined.
#include <gtest/gtest.h>
#include <windows.h>

#include <set>
#include <string>

#include "host/win32/win32_host.h"
#include "host/win32/win32_host_test_fixture.h"

namespace zorvik::host {
namespace {

std::wstring literal(const std::wstring& path) { return L"\\\\?\\" + path; }

TEST_F(Win32HostTest, MappedDriveSeparatorsAndClimbingStopAtItsRoot) {
  Win32Host host(drives_, kOemUnitedStates);
  EXPECT_EQ(host.resolve("C:\\FILES\\GAME.ZIP"), literal(at(L"FILES\\GAME.ZIP")));
  EXPECT_EQ(host.resolve("c:/files/game.zip"), literal(at(L"files\\game.zip")));
  EXPECT_EQ(host.resolve("C:\\FILES\\..\\..\\..\\GAME.ZIP"), literal(at(L"GAME.ZIP")));
  EXPECT_EQ(host.resolve("C:..\\A\\.\\B"), literal(at(L"A\\B")));
}

TEST_F(Win32HostTest, AnUnmappedDriveIsTheWindowsDrive) {
  Win32Host host(drives_, kOemUnitedStates);
  EXPECT_EQ(host.resolve("D:\\FILES\\..\\..\\GAME.ZIP"), L"\\\\?\\D:\\GAME.ZIP");
  EXPECT_EQ(host.resolve("z:/tmp"), L"\\\\?\\Z:\\tmp");
}

TEST_F(Win32HostTest, ADeviceNameInAFolderIsAnOrdinaryName) {
  // As on the other hosts the system's attribute query alone decides: no
  // file NUL in the folder, so none exists.
  Win32Host host(drives_, kOemUnitedStates);
  EXPECT_FALSE(host.exists("C:\\NUL"));
  EXPECT_FALSE(host.exists("C:\\CON.TXT"));
  EXPECT_EQ(host.open("C:\\NUL", Access::kReadOnly).failure, kNotFound);
}

TEST_F(Win32HostTest, NamesAreFoundInAnyCaseAndARewriteKeepsTheNameOnDisk) {
  write(L"files.bbs", "GAME.ZIP <1> A game\r\n");
  Win32Host host(drives_, kOemUnitedStates);
  EXPECT_TRUE(host.exists("C:\\FILES.BBS"));
  ASSERT_EQ(rewrite(host, "C:\\FILES.BBS", "GAME.ZIP <2> A game\r\n"), kNoFailure);
  EXPECT_EQ(names(), std::set<std::wstring>{L"files.bbs"});
  EXPECT_EQ(contents(L"files.bbs"), "GAME.ZIP <2> A game\r\n");
}

TEST_F(Win32HostTest, TheLogsBytesAreTakenInTheCodePage) {
  write(L"caf\u00e9.zip", "data");  // e acute is byte 0x82 in code page 437
  Win32Host host(drives_, kOemUnitedStates);
  EXPECT_TRUE(host.exists("C:\\caf\x82.zip"));
  EXPECT_TRUE(host.exists("C:\\CAF\x90.ZIP"));  // capital E acute, the same file
  EXPECT_FALSE(host.exists("C:\\caf\xE9.zip"));
}

TEST_F(Win32ListTest, ConfinedNamesStayInTheirDriveOrTheCurrentFolder) {
  write(L"GAME.ZIP", "game");
  Win32Host host(drives_, kOemUnitedStates);
  const std::string outside = "Z:" + std::string(1, '\\') + "tmp";
  drives_.set('Y', L"Z:\\");
  EXPECT_TRUE(host.exists("C:\\GAME.ZIP"));
  EXPECT_TRUE(host.exists("\\"));
  host.confineToDrives();
  EXPECT_TRUE(host.exists("C:\\GAME.ZIP"));
  EXPECT_TRUE(host.exists("C:\\"));
  EXPECT_FALSE(host.exists("\\"));  // the root of the current drive is no drive's
  EXPECT_FALSE(host.exists(".."));  // above the current folder
  EXPECT_FALSE(host.exists("..\\" + currentFolderName()));  // out and back in
  EXPECT_TRUE(host.exists("."));
  EXPECT_EQ(host.open("\\", Access::kReadOnly).failure, kOpenRefused);
  auto byName = host.identify("C:\\GAME.ZIP");
  Opened opened = host.open("C:\\GAME.ZIP", Access::kReadOnly);
  ASSERT_EQ(opened.failure, kNoFailure);
  EXPECT_EQ(host.identify(opened.handle), byName);
  ASSERT_TRUE(byName);
  EXPECT_EQ(byName->size, 4u);
  host.close(opened.handle);
}

TEST_F(Win32ListTest, DrivesAreMappedFoldersOrWindowsDrives) {
  write(L"plain", "x");
  drives_.set('D', at(L"plain"));
  drives_.set('E', at(L"missing"));
  Win32Host host(drives_, kOemUnitedStates);
  EXPECT_EQ(host.drive('C').state, DriveMapping::State::kMapped);
  EXPECT_EQ(host.drive('d').state, DriveMapping::State::kNotADirectory);
  EXPECT_EQ(host.drive('E').state, DriveMapping::State::kNotADirectory);
  drives_.set('F', L"");
  Win32Host withEmpty(drives_, kOemUnitedStates);
  EXPECT_EQ(withEmpty.drive('F').state, DriveMapping::State::kEmpty);
  EXPECT_FALSE(withEmpty.exists("F:\\"));
  EXPECT_EQ(withEmpty.open("F:\\FILES.BBS", Access::kReadOnly).failure, kNotFound);
  char absent = 0;
  for (char letter = 'Y'; letter > 'F'; --letter) {
    if (::GetDriveTypeW((std::wstring(1, static_cast<wchar_t>(letter)) + L":\\").c_str()) ==
        DRIVE_NO_ROOT_DIR) {
      absent = letter;
      break;
    }
  }
  ASSERT_NE(absent, 0);
  EXPECT_EQ(host.drive(absent).state, DriveMapping::State::kUnset);
  EXPECT_EQ(Win32Host(Win32DriveMap{}, kOemUnitedStates).drive('Z').state,
            DriveMapping::State::kMapped);
}

// The bulletin walks only the folders the board's setting maps: a Windows
// drive that nothing maps is a whole disk (under wine, Z: is the root).
TEST_F(Win32ListTest, OnlyMappedFoldersAreTheBoardsDrives) {
  write(L"plain", "x");
  drives_.set('D', at(L"plain"));
  drives_.set('F', L"");
  Win32Host host(drives_, kOemUnitedStates);
  EXPECT_TRUE(host.boardDrive('C'));
  EXPECT_TRUE(host.boardDrive('c'));
  EXPECT_FALSE(host.boardDrive('D'));
  EXPECT_FALSE(host.boardDrive('F'));
  Win32Host unmapped(Win32DriveMap{}, kOemUnitedStates);
  EXPECT_EQ(unmapped.drive('Z').state, DriveMapping::State::kMapped);
  EXPECT_FALSE(unmapped.boardDrive('Z'));
  EXPECT_FALSE(unmapped.boardDrive('C'));
}

TEST_F(Win32ListTest, HostPathsAreTheDriveFolderAndTheNamesOnDisk) {
  ASSERT_TRUE(::CreateDirectoryW(at(L"Files").c_str(), nullptr));
  write(L"Files\\files.bbs", "list");
  Win32Host host(drives_, kOemUnitedStates);
  std::string folder;
  for (wchar_t c : folder_) folder += static_cast<char>(c);
  EXPECT_EQ(host.hostPath("C:/FILES/FILES.BBS"), folder + "\\Files\\files.bbs");
  EXPECT_EQ(host.hostPath("c:\\files\\..\\FILES\\Files.Bbs"), folder + "\\Files\\files.bbs");
  EXPECT_EQ(host.hostPath("C:\\FILES\\NEW.BBS"), folder + "\\Files\\NEW.BBS");
  Win32DriveMap relative;
  relative.set('D', L"board");
  EXPECT_EQ(Win32Host(relative, kOemUnitedStates).hostPath("D:\\A\\B"), "board\\A\\B");
  host.confineToDrives();
  EXPECT_EQ(host.hostPath("C:\\FILES\\NEW.BBS"), folder + "\\Files\\NEW.BBS");
  EXPECT_EQ(host.hostPath("\\FILES.BBS"), "");  // the current drive's root is no drive's
}

}  // namespace
}  // namespace zorvik::host
