// The Windows program: native mode on Win32 (this build has no webview).
#include "main/app_main.h"
#include "native_win/native_win.h"
#include "platform/win32/win32_shell.h"

int main() {
  return glint::app_main(
      [](const glint::AppContext& ctx) -> std::unique_ptr<glint::Shell> {
        return std::make_unique<glint::win32::Win32Shell>(ctx.identity);
      },
      [](glint::App& app) { glint::native_win::install(app); });
}
