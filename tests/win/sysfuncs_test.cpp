// The replaced system functions: the real function where Windows has it, and
// each fallback with the system lookup taken away through the test hook.
#include "platform/win32/sysfuncs.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <winsock2.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

// The executable's own definitions, under names that cannot collide with the SDK's declarations.
extern "C" {
// Each asm label binds the declaration to the exported symbol of that name, so the test calls the
// program's replacement while the C++ name stays clear of the windows.h prototype.
HRESULT WINAPI t_CoIncrementMTAUsage(void** cookie) __asm__("CoIncrementMTAUsage");
void* WINAPI t_CoTaskMemAlloc(SIZE_T size) __asm__("CoTaskMemAlloc");
void WINAPI t_CoTaskMemFree(void* p) __asm__("CoTaskMemFree");
int WSAAPI t_GetHostNameW(wchar_t* name, int namelen) __asm__("GetHostNameW");
void WINAPI t_GetSystemTimePreciseAsFileTime(FILETIME* ft) __asm__("GetSystemTimePreciseAsFileTime");
BOOL WINAPI t_ProcessPrng(unsigned char* data, SIZE_T size) __asm__("ProcessPrng");
HRESULT WINAPI t_RoGetActivationFactory(void* class_id, const GUID& iid,
                                        void** factory) __asm__("RoGetActivationFactory");
BOOL WINAPI t_RoOriginateErrorW(HRESULT error, UINT length,
                                const wchar_t* message) __asm__("RoOriginateErrorW");
BOOL WINAPI t_WaitOnAddress(volatile void* address, void* compare, SIZE_T size,
                            DWORD timeout_ms) __asm__("WaitOnAddress");
void WINAPI t_WakeByAddressAll(void* address) __asm__("WakeByAddressAll");
void WINAPI t_WakeByAddressSingle(void* address) __asm__("WakeByAddressSingle");
}

namespace {

using glint::sysfuncs::find_system_function;
using glint::sysfuncs::set_system_function_finder;

// Module names of the functions that Windows 7 lacks.
bool is_newer_module(const char* module) {
  // The comparison ignores case, so a module name in any letter case counts as newer.
  for (const char* m : {"combase.dll", "bcryptprimitives.dll", "api-ms-win-core-synch-l1-2-0.dll"})
    if (_stricmp(module, m) == 0) return true;
  return false;
}

// A finder that reports every function missing, which pushes each replacement onto its fixed
// fallback.
void* nothing_found(const char*, const char*) {
  return nullptr;
}

// An older Windows: the newer modules are missing, and so are the newer
// functions of the modules that exist.
void* older_windows(const char* module, const char* function) {
  // Missing modules are refused before any lookup. Any other name except the two excluded
  // functions goes to the real lookup, so the older modules still serve their functions.
  if (is_newer_module(module)) return nullptr;
  if (std::strcmp(function, "GetSystemTimePreciseAsFileTime") == 0 ||
      std::strcmp(function, "GetHostNameW") == 0)
    return nullptr;
  return find_system_function(module, function);
}

// The length of each call to the fake generator, in call order, so a test can compare the exact
// split.
std::vector<ULONG> g_gen_lengths;
// When set, the second call reports failure, which checks that one failed piece fails the whole
// fill.
bool g_gen_fail_second = false;
BOOLEAN WINAPI fake_gen_random(void*, ULONG length) {
  g_gen_lengths.push_back(length);
  // FALSE only on the second recorded call with the flag set: lengths {0xFFFFFFFF, 6} give TRUE,
  // then FALSE.
  return !(g_gen_fail_second && g_gen_lengths.size() == 2);
}
// Serves only SystemFunction036 and reports every other name missing, so ProcessPrng must take its
// fallback.
void* fake_gen_finder(const char*, const char* function) {
  return std::strcmp(function, "SystemFunction036") == 0 ? reinterpret_cast<void*>(&fake_gen_random)
                                                         : nullptr;
}

// The name the fake gethostname reports; a test sets it before calling.
const char* g_fake_host = "";
int WSAAPI fake_gethostname(char* buf, int len) {
  // Fails when the name and its terminator do not fit: a 10-character name needs len of at least
  // 11.
  if (int(std::strlen(g_fake_host)) >= len) return SOCKET_ERROR;
  std::strcpy(buf, g_fake_host);
  return 0;
}
void* fake_host_finder(const char*, const char* function) {
  return std::strcmp(function, "gethostname") == 0 ? reinterpret_cast<void*>(&fake_gethostname) : nullptr;
}

class SysfuncsTest : public ::testing::Test {
 protected:
  // Runs after every test, even one that stopped at a failed ASSERT, so no fake finder is left
  // installed for the next test.
  void TearDown() override { set_system_function_finder(nullptr); }
};

TEST_F(SysfuncsTest, ReachesTheRealFunctionsWhereWindowsHasThem) {
  FILETIME precise{}, coarse{};
  t_GetSystemTimePreciseAsFileTime(&precise);
  GetSystemTimeAsFileTime(&coarse);
  // FILETIME holds a count of 100 ns ticks in two 32-bit halves. Joining them gives one 64-bit
  // count, so 10,000,000 ticks is one second.
  const auto ticks = [](FILETIME f) { return (uint64_t(f.dwHighDateTime) << 32) | f.dwLowDateTime; };
  // A precise reading left at zero would make the difference the whole tick count of the current
  // time, far past the bound.
  EXPECT_LT(ticks(coarse) - ticks(precise), 10'000'000u);  // within a second

  void* p = t_CoTaskMemAlloc(64);
  ASSERT_NE(p, nullptr);
  t_CoTaskMemFree(p);

  wchar_t name[256] = {};
  EXPECT_EQ(t_GetHostNameW(name, 256), 0);
  EXPECT_NE(name[0], L'\0');

  unsigned char buf[64] = {};
  EXPECT_TRUE(t_ProcessPrng(buf, sizeof buf));

  int value = 1, compare = 2;
  // value holds 1 and compare holds 2, so the bytes already differ and the wait returns TRUE at
  // once, even with a zero time-out.
  EXPECT_TRUE(t_WaitOnAddress(&value, &compare, sizeof value, 0));
}

TEST_F(SysfuncsTest, FallBackToFixedResultsWhenNothingIsFound) {
  set_system_function_finder(nothing_found);
  void* cookie = nullptr;
  // The fallback reports success and writes the fixed cookie 1.
  EXPECT_EQ(t_CoIncrementMTAUsage(&cookie), S_OK);
  EXPECT_EQ(cookie, reinterpret_cast<void*>(1));
  // A null cookie pointer is accepted as well.
  EXPECT_EQ(t_CoIncrementMTAUsage(nullptr), S_OK);
  // With no allocator found, allocation yields nullptr, and freeing nullptr must simply return.
  EXPECT_EQ(t_CoTaskMemAlloc(16), nullptr);
  t_CoTaskMemFree(nullptr);
  GUID iid{};
  void* factory = nullptr;
  EXPECT_EQ(t_RoGetActivationFactory(nullptr, iid, &factory), HRESULT(0x80004001));
  EXPECT_FALSE(t_RoOriginateErrorW(E_FAIL, 0, nullptr));
  unsigned char buf[8] = {};
  EXPECT_FALSE(t_ProcessPrng(buf, sizeof buf));
  wchar_t name[16] = {L'x'};
  EXPECT_EQ(t_GetHostNameW(name, 16), SOCKET_ERROR);
  // Preset halves reveal any write: the fallback must leave the FILETIME as it was.
  FILETIME ft{0xAAAA, 0xBBBB};
  t_GetSystemTimePreciseAsFileTime(&ft);
  EXPECT_EQ(ft.dwLowDateTime, 0xAAAAu);
  EXPECT_EQ(ft.dwHighDateTime, 0xBBBBu);
  int v = 0;
  // With nothing found, the wake fallbacks must return without effect.
  t_WakeByAddressAll(&v);
  t_WakeByAddressSingle(&v);
}

TEST_F(SysfuncsTest, OlderWindowsGetsTheOlderEquivalents) {
  set_system_function_finder(older_windows);
  unsigned char buf[64] = {};
  ASSERT_TRUE(t_ProcessPrng(buf, sizeof buf));  // through advapi32's SystemFunction036
  // An all-zero output would mean that no generator wrote to the buffer.
  EXPECT_NE(std::vector<unsigned char>(buf, buf + 64), std::vector<unsigned char>(64, 0));

  FILETIME ft{};
  t_GetSystemTimePreciseAsFileTime(&ft);
  // ft starts zeroed, so a nonzero high word shows that a real time was written.
  EXPECT_NE(ft.dwHighDateTime, 0u);

  void* p = t_CoTaskMemAlloc(32);  // ole32 serves when combase is missing
  ASSERT_NE(p, nullptr);
  t_CoTaskMemFree(p);

  void* cookie = nullptr;
  EXPECT_EQ(t_CoIncrementMTAUsage(&cookie), S_OK);
  // Under older_windows the MTA usage call still gives the fixed cookie 1, the same as when
  // nothing is found.
  EXPECT_EQ(cookie, reinterpret_cast<void*>(1));
}

TEST_F(SysfuncsTest, PrngFallbackFillsBuffersBeyondFourGibibytesInPieces) {
  set_system_function_finder(fake_gen_finder);
  // The fake never touches the memory, so no buffer of that size is needed.
  auto* base = reinterpret_cast<unsigned char*>(uintptr_t(0x10000));
  g_gen_lengths.clear();
  g_gen_fail_second = false;
  // 0x100000005 bytes do not fit in a ULONG, so the fill is split: first 0xFFFFFFFF bytes, then
  // the rest, 0x100000005 - 0xFFFFFFFF = 6.
  EXPECT_TRUE(t_ProcessPrng(base, SIZE_T(0x100000005ull)));
  EXPECT_EQ(g_gen_lengths, (std::vector<ULONG>{0xFFFFFFFFu, 6u}));

  g_gen_lengths.clear();
  g_gen_fail_second = true;
  // Only the result is checked here: the second piece fails, so the whole call fails.
  EXPECT_FALSE(t_ProcessPrng(base, SIZE_T(0x100000005ull)));  // a failed piece is a failure

  g_gen_lengths.clear();
  // A zero-length request succeeds without calling the generator at all.
  EXPECT_TRUE(t_ProcessPrng(base, 0));
  EXPECT_TRUE(g_gen_lengths.empty());
}

TEST_F(SysfuncsTest, HostNameFallbackConvertsFromTheAnsiCodePageAndCuts) {
  set_system_function_finder(fake_host_finder);
  g_fake_host = "h\xE9llo-host";
  wchar_t expected[64] = {};
  // The expected text comes from the same ANSI code page conversion, so the test holds whatever
  // CP_ACP is. The -1 drops the terminator from the count.
  const int units = MultiByteToWideChar(CP_ACP, 0, g_fake_host, -1, expected, 64) - 1;
  ASSERT_GT(units, 0);

  wchar_t name[256];
  // The '#' fill shows which units the replacement wrote and where it put the terminator.
  std::fill(std::begin(name), std::end(name), L'#');
  ASSERT_EQ(t_GetHostNameW(name, 256), 0);
  EXPECT_EQ(std::wstring(name), std::wstring(expected));

  std::fill(std::begin(name), std::end(name), L'#');
  // namelen 4 cuts the output to 3 units plus a terminator, and the call still reports success.
  ASSERT_EQ(t_GetHostNameW(name, 4), 0);
  EXPECT_EQ(std::wstring(name), std::wstring(expected, 3));

  std::fill(std::begin(name), std::end(name), L'#');
  // namelen 1 leaves room only for the terminator, so the result is an empty name.
  ASSERT_EQ(t_GetHostNameW(name, 1), 0);
  EXPECT_EQ(name[0], L'\0');

  // A length that is not positive fails with WSAEFAULT and writes nothing, so name[0] keeps its
  // '#'.
  for (int bad : {0, -1}) {
    std::fill(std::begin(name), std::end(name), L'#');
    SetLastError(0);
    EXPECT_EQ(t_GetHostNameW(name, bad), SOCKET_ERROR) << bad;
    EXPECT_EQ(GetLastError(), DWORD(WSAEFAULT));
    EXPECT_EQ(name[0], L'#');
  }
}

TEST_F(SysfuncsTest, PollingWaitFollowsTheWaitOnAddressRules) {
  set_system_function_finder(nothing_found);
  int64_t value = 5, same = 5, other = 6;

  EXPECT_TRUE(t_WaitOnAddress(&value, &other, 8, 0));  // differs already

  SetLastError(0);
  // With equal bytes and a zero time-out, the polling wait gives up at once with ERROR_TIMEOUT.
  EXPECT_FALSE(t_WaitOnAddress(&value, &same, 8, 0));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_TIMEOUT));

  // Sizes 0 and 9 are outside what WaitOnAddress accepts. The call fails with
  // ERROR_INVALID_PARAMETER before it waits, even when the time-out is INFINITE.
  for (SIZE_T size : {SIZE_T(0), SIZE_T(9)}) {
    SetLastError(0);
    EXPECT_FALSE(t_WaitOnAddress(&value, &same, size, INFINITE)) << size;
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  }

  // INFINITE waits until the bytes change, which a polling waiter notices by
  // itself: the wake replacements do nothing.
  std::atomic<int64_t> watched{5};
  // The 30 ms sleep lets the main thread start waiting first, and the wake follows the store as a
  // real caller's would.
  std::thread changer([&] {
    Sleep(30);
    watched.store(7);
    t_WakeByAddressSingle(&watched);
  });
  // This returns only because the waiter keeps re-reading the 8 bytes and sees 7 where same holds
  // 5.
  EXPECT_TRUE(t_WaitOnAddress(&watched, &same, 8, INFINITE));
  changer.join();
}

TEST_F(SysfuncsTest, ModulesComeFromTheSystemDirectoryOnly) {
  // A known export is found, while an unknown function and an unknown module both give nullptr.
  EXPECT_NE(find_system_function("kernel32.dll", "GetTickCount64"), nullptr);
  EXPECT_EQ(find_system_function("kernel32.dll", "NoSuchFunctionAnywhere"), nullptr);
  EXPECT_EQ(find_system_function("glint-no-such-module.dll", "f"), nullptr);

  // A DLL beside the program is what the search path would find first.
  wchar_t sysdir[MAX_PATH];
  ASSERT_GT(GetSystemDirectoryW(sysdir, MAX_PATH), 0u);
  wchar_t exe[MAX_PATH];
  ASSERT_GT(GetModuleFileNameW(nullptr, exe, MAX_PATH), 0u);
  const std::filesystem::path planted = std::filesystem::path(exe).parent_path() / L"glintplanted.dll";
  // A copy of the system's version.dll under a new name, placed beside the executable.
  ASSERT_TRUE(CopyFileW((std::filesystem::path(sysdir) / L"version.dll").c_str(), planted.c_str(), FALSE));
  // Loading the copy by its path first shows that it is a loadable module, so a nullptr below
  // comes from the lookup's directory rule and not from a broken file.
  HMODULE control = LoadLibraryW(planted.c_str());
  if (!control) {
    DeleteFileW(planted.c_str());
    GTEST_SKIP() << "the copied module does not load here";
  }
  FreeLibrary(control);
  // The planted name exists only beside the executable, so the lookup must miss it, while
  // version.dll still resolves from the system directory.
  EXPECT_EQ(find_system_function("glintplanted.dll", "GetFileVersionInfoSizeW"), nullptr);
  EXPECT_NE(find_system_function("version.dll", "GetFileVersionInfoSizeW"), nullptr);
  DeleteFileW(planted.c_str());
}

}  // namespace
