// Stands in for a backup, sync or indexing tool that keeps a file open:
//   glint-hold-file PATH none|delete
// opens PATH for reading, sharing nothing or only deletion with others,
// prints "held", and closes it once its standard input ends, printing
// "released". Exit code 1 when the open fails.
#include <windows.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: glint-hold-file PATH none|delete\n");
    return 2;
  }
  const DWORD share = std::strcmp(argv[2], "delete") == 0 ? FILE_SHARE_DELETE : 0;
  HANDLE h =
      CreateFileA(argv[1], GENERIC_READ, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    std::printf("open failed: Windows error %lu\n", GetLastError());
    return 1;
  }
  std::printf("held\n");
  std::fflush(stdout);
  while (std::getchar() != EOF) {
  }
  CloseHandle(h);
  std::printf("released\n");
  std::fflush(stdout);
  return 0;
}
