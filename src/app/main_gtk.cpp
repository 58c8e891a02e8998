// The Linux program: webview mode on GTK and WebKitGTK.
#include "backend/backend.h"
#include "backend/curl_client.h"
#include "main/app_main.h"
#include "platform/gtk/gtk_shell.h"

int main(int argc, char** argv) {
  // Before any thread exists.
  glint::init_http_client();
  return glint::app_main(
      [&](const glint::AppContext& ctx) -> std::unique_ptr<glint::Shell> {
        return std::make_unique<glint::gtk::GtkShell>(ctx.identity, &argc, &argv);
      },
      [](glint::App& app) {
        // Lives as long as the process: worker threads may still be in a call.
        app.backend = glint::make_backend(app).release();
      });
}
