// Shared fixtures: a temporary data directory and an App on the fake shell.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "main/app.h"
#include "platform/fake/fake_shell.h"

namespace glint::test {

// A fresh directory, removed with everything in it at the end of the test.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

std::optional<std::string> slurp(const std::filesystem::path& p);
void spit(const std::filesystem::path& p, const std::string& text);

// A test with the fake shell whose data directory is a fresh folder.
class AppTest : public ::testing::Test {
 protected:
  AppTest();
  std::filesystem::path data() const { return *shell.data_dir; }
  std::optional<std::string> file(const std::string& name) const { return slurp(data() / name); }
  void put(const std::string& name, const std::string& text) { spit(data() / name, text); }
  // Lines of app.log without their time stamps.
  std::vector<std::string> log_messages() const;

  TempDir tmp;
  fake::FakeShell shell;
  App app{shell};
};

}  // namespace glint::test
