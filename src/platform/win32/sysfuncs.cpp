// Definitions of the eleven replaced functions. They are given their Windows
// names through asm labels (the SDK headers already declare most of them), and
// each __imp_ pointer is defined too, so that callers compiled against the
// headers bind here instead of to the import libraries.
#include "platform/win32/sysfuncs.h"

#include <windows.h>
#include <winsock2.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace glint::sysfuncs {

namespace {

#ifdef GLINT_SYSFUNCS_TEST_HOOK
// Null means lookups go to find_system_function; tests set it to take modules away.
SystemFunctionFinder g_finder = nullptr;
#endif

// Every replacement resolves its target through here at each call, so a test finder set later
// still takes effect.
void* lookup(const char* module, const char* function) {
#ifdef GLINT_SYSFUNCS_TEST_HOOK
  if (g_finder) return g_finder(module, function);
#endif
  return find_system_function(module, function);
}

template <class Fn>
Fn lookup_as(const char* module, const char* function) {
  return reinterpret_cast<Fn>(lookup(module, function));
}

}  // namespace

void* find_system_function(const char* module, const char* function) {
  HMODULE h = GetModuleHandleA(module);
  // Never from the search path: a DLL planted beside the executable or in the
  // working directory must not be picked up.
  if (!h) h = LoadLibraryExA(module, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  // A failed search-flag load that reports any other error ends here with a null module.
  if (!h && GetLastError() == ERROR_INVALID_PARAMETER) {
    // Windows 7 without KB2533623 knows no search flags: name the file in
    // the system directory by its full path instead.
    char dir[MAX_PATH];
    const UINT n = GetSystemDirectoryA(dir, MAX_PATH);
    const size_t len = std::strlen(module);
    // The length check leaves room for the directory, the backslash, the module name and the
    // terminator. For example, a 19-character directory and a 12-character name need 32 of the
    // 260.
    if (n > 0 && n + 1 + len < MAX_PATH) {
      std::string path(dir, n);
      path += '\\';
      path += module;
      h = LoadLibraryA(path.c_str());
    }
  }
  // A module that cannot be found or loaded gives null, and the caller then takes its fallback.
  if (!h) return nullptr;
  return reinterpret_cast<void*>(GetProcAddress(h, function));
}

#ifdef GLINT_SYSFUNCS_TEST_HOOK
void set_system_function_finder(SystemFunctionFinder finder) {
  g_finder = finder;
}
#endif

}  // namespace glint::sysfuncs

using glint::sysfuncs::lookup_as;

// Defines the import pointer of a replacement under its __imp_ name and points it at the local
// function. Code that calls through the import pointer then reaches the replacement.
#define GLINT_DEFINE_IMP(fn, name)                                            \
  extern "C" {                                                                \
  void* glint_imp_##fn __asm__("__imp_" name) = reinterpret_cast<void*>(&fn); \
  }

extern "C" {

HRESULT WINAPI glint_CoIncrementMTAUsage(void** cookie) __asm__("CoIncrementMTAUsage");
HRESULT WINAPI glint_CoIncrementMTAUsage(void** cookie) {
  using Fn = HRESULT(WINAPI*)(void**);
  if (auto f = lookup_as<Fn>("combase.dll", "CoIncrementMTAUsage")) return f(cookie);
  // Without combase the call still reports success and hands back a nonzero cookie, so a caller
  // that tests the cookie sees it as set.
  if (cookie) *cookie = reinterpret_cast<void*>(1);
  return S_OK;
}

void* WINAPI glint_CoTaskMemAlloc(SIZE_T size) __asm__("CoTaskMemAlloc");
void* WINAPI glint_CoTaskMemAlloc(SIZE_T size) {
  using Fn = void*(WINAPI*)(SIZE_T);
  auto f = lookup_as<Fn>("combase.dll", "CoTaskMemAlloc");
  // ole32 is tried when combase lacks the function, and a null result means neither has it.
  if (!f) f = lookup_as<Fn>("ole32.dll", "CoTaskMemAlloc");
  return f ? f(size) : nullptr;
}

void WINAPI glint_CoTaskMemFree(void* p) __asm__("CoTaskMemFree");
void WINAPI glint_CoTaskMemFree(void* p) {
  using Fn = void(WINAPI*)(void*);
  auto f = lookup_as<Fn>("combase.dll", "CoTaskMemFree");
  if (!f) f = lookup_as<Fn>("ole32.dll", "CoTaskMemFree");
  // When neither module has it, the pointer is left as it is.
  if (f) f(p);
}

int WSAAPI glint_GetHostNameW(wchar_t* name, int namelen) __asm__("GetHostNameW");
int WSAAPI glint_GetHostNameW(wchar_t* name, int namelen) {
  using Fn = int(WSAAPI*)(wchar_t*, int);
  // The wide call is used when present; otherwise the ANSI name is read and converted below.
  if (auto f = lookup_as<Fn>("ws2_32.dll", "GetHostNameW")) return f(name, namelen);
  using AnsiFn = int(WSAAPI*)(char*, int);
  auto ansi = lookup_as<AnsiFn>("ws2_32.dll", "gethostname");
  if (!ansi) return SOCKET_ERROR;
  // No room even for the terminator: refuse instead of writing before or past the buffer.
  if (!name || namelen <= 0) {
    SetLastError(WSAEFAULT);
    return SOCKET_ERROR;
  }
  char buf[256];
  // Zeroing the buffer and bounding strnlen by its size keep the length within 256 even if the
  // name fills the buffer unterminated.
  std::memset(buf, 0, sizeof buf);
  if (ansi(buf, int(sizeof buf)) != 0) return SOCKET_ERROR;
  const int bytes = int(strnlen(buf, sizeof buf));
  // The ANSI name is in the system code page, not Latin-1.
  wchar_t wide[257];
  // At most 256 units are converted into the 257-unit array. A conversion failure returns 0 and
  // leaves an empty name.
  int units = bytes ? MultiByteToWideChar(CP_ACP, 0, buf, bytes, wide, 256) : 0;
  if (units < 0) units = 0;
  // The name is cut to fit the caller's buffer with its terminator. With namelen 5 and 10 units, 4
  // are copied and the fifth slot gets L'\0'.
  if (units > namelen - 1) units = namelen - 1;
  std::memcpy(name, wide, size_t(units) * sizeof(wchar_t));
  name[units] = L'\0';
  return 0;
}

void WINAPI glint_GetSystemTimePreciseAsFileTime(FILETIME* ft) __asm__("GetSystemTimePreciseAsFileTime");
void WINAPI glint_GetSystemTimePreciseAsFileTime(FILETIME* ft) {
  using Fn = void(WINAPI*)(FILETIME*);
  auto f = lookup_as<Fn>("kernel32.dll", "GetSystemTimePreciseAsFileTime");
  // The older call gives the same FILETIME with coarser resolution.
  if (!f) f = lookup_as<Fn>("kernel32.dll", "GetSystemTimeAsFileTime");
  if (f) f(ft);
}

BOOL WINAPI glint_ProcessPrng(unsigned char* data, SIZE_T size) __asm__("ProcessPrng");
BOOL WINAPI glint_ProcessPrng(unsigned char* data, SIZE_T size) {
  using Fn = BOOL(WINAPI*)(unsigned char*, SIZE_T);
  if (auto f = lookup_as<Fn>("bcryptprimitives.dll", "ProcessPrng")) return f(data, size);
  using GenFn = BOOLEAN(WINAPI*)(void*, ULONG);
  auto gen = lookup_as<GenFn>("advapi32.dll", "SystemFunction036");
  if (!gen) return FALSE;
  // The older call takes a 32-bit length: fill a longer buffer piece by piece
  // so that success always means the whole buffer.
  while (size > 0) {
    // For a 5 GiB request the first call fills 0xFFFFFFFF bytes, and the loop then continues with
    // the remainder.
    const ULONG chunk = size > 0xFFFFFFFFu ? 0xFFFFFFFFu : ULONG(size);
    if (!gen(data, chunk)) return FALSE;
    data += chunk;
    size -= chunk;
  }
  return TRUE;
}

HRESULT WINAPI glint_RoGetActivationFactory(void* class_id, const GUID& iid,
                                            void** factory) __asm__("RoGetActivationFactory");
HRESULT WINAPI glint_RoGetActivationFactory(void* class_id, const GUID& iid, void** factory) {
  using Fn = HRESULT(WINAPI*)(void*, const GUID&, void**);
  if (auto f = lookup_as<Fn>("combase.dll", "RoGetActivationFactory")) return f(class_id, iid, factory);
  return E_NOTIMPL;
}

BOOL WINAPI glint_RoOriginateErrorW(HRESULT error, UINT length,
                                    const wchar_t* message) __asm__("RoOriginateErrorW");
BOOL WINAPI glint_RoOriginateErrorW(HRESULT error, UINT length, const wchar_t* message) {
  using Fn = BOOL(WINAPI*)(HRESULT, UINT, const wchar_t*);
  if (auto f = lookup_as<Fn>("combase.dll", "RoOriginateErrorW")) return f(error, length, message);
  return FALSE;
}

BOOL WINAPI glint_WaitOnAddress(volatile void* address, void* compare, SIZE_T size,
                                DWORD timeout_ms) __asm__("WaitOnAddress");
BOOL WINAPI glint_WaitOnAddress(volatile void* address, void* compare, SIZE_T size, DWORD timeout_ms) {
  using Fn = BOOL(WINAPI*)(volatile void*, void*, SIZE_T, DWORD);
  if (auto f = lookup_as<Fn>("api-ms-win-core-synch-l1-2-0.dll", "WaitOnAddress"))
    return f(address, compare, size, timeout_ms);
  // The polling fallback compares 1 to 8 bytes, the sizes the real call accepts.
  if (size < 1 || size > 8) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  uint64_t deadline = 0;
  if (timeout_ms != INFINITE) {
    const uint64_t now = GetTickCount64();
    // The deadline saturates at UINT64_MAX instead of wrapping, so a large timeout near the top of
    // the tick range still waits.
    deadline = now > UINT64_MAX - timeout_ms ? UINT64_MAX : now + timeout_ms;
  }
  const volatile unsigned char* a = static_cast<const volatile unsigned char*>(address);
  const unsigned char* c = static_cast<const unsigned char*>(compare);
  for (;;) {
    // Returns TRUE as soon as any byte differs from the compare value.
    for (SIZE_T i = 0; i < size; ++i)
      if (a[i] != c[i]) return TRUE;
    if (timeout_ms != INFINITE && GetTickCount64() >= deadline) {
      SetLastError(ERROR_TIMEOUT);
      return FALSE;
    }
    // Checks about once per millisecond until the value changes or the deadline passes.
    Sleep(1);
  }
}

void WINAPI glint_WakeByAddressAll(void* address) __asm__("WakeByAddressAll");
void WINAPI glint_WakeByAddressAll(void* address) {
  using Fn = void(WINAPI*)(void*);
  // Without the real call nothing is signalled; the polling fallback of WaitOnAddress notices the
  // change on its next check.
  if (auto f = lookup_as<Fn>("api-ms-win-core-synch-l1-2-0.dll", "WakeByAddressAll")) f(address);
}

void WINAPI glint_WakeByAddressSingle(void* address) __asm__("WakeByAddressSingle");
void WINAPI glint_WakeByAddressSingle(void* address) {
  using Fn = void(WINAPI*)(void*);
  if (auto f = lookup_as<Fn>("api-ms-win-core-synch-l1-2-0.dll", "WakeByAddressSingle")) f(address);
}

}  // extern "C"

// Each line gives one replacement its import pointer, so the eleven functions above are all
// reachable through the __imp_ names.
GLINT_DEFINE_IMP(glint_CoIncrementMTAUsage, "CoIncrementMTAUsage")
GLINT_DEFINE_IMP(glint_CoTaskMemAlloc, "CoTaskMemAlloc")
GLINT_DEFINE_IMP(glint_CoTaskMemFree, "CoTaskMemFree")
GLINT_DEFINE_IMP(glint_GetHostNameW, "GetHostNameW")
GLINT_DEFINE_IMP(glint_GetSystemTimePreciseAsFileTime, "GetSystemTimePreciseAsFileTime")
GLINT_DEFINE_IMP(glint_ProcessPrng, "ProcessPrng")
GLINT_DEFINE_IMP(glint_RoGetActivationFactory, "RoGetActivationFactory")
GLINT_DEFINE_IMP(glint_RoOriginateErrorW, "RoOriginateErrorW")
GLINT_DEFINE_IMP(glint_WaitOnAddress, "WaitOnAddress")
GLINT_DEFINE_IMP(glint_WakeByAddressAll, "WakeByAddressAll")
GLINT_DEFINE_IMP(glint_WakeByAddressSingle, "WakeByAddressSingle")
