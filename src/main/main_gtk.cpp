// The Linux program: webview mode on GTK and WebKitGTK.
#include "main/app_main.h"
#include "platform/gtk/gtk_shell.h"

int main(int argc, char** argv) {
  return glint::app_main([&](const glint::AppContext& ctx) -> std::unique_ptr<glint::Shell> {
    return std::make_unique<glint::gtk::GtkShell>(ctx, &argc, &argv);
  });
}
