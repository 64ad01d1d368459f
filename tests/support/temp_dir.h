// A private temporary directory per test (or per test program), and small file helpers.
#pragma once

#include <string>
#include <vector>

namespace zub::test {

// A directory made with mkdtemp under the system's temporary directory, removed with
// everything in it when the object goes.
class temp_dir {
 public:
  explicit temp_dir(const std::string& prefix = "zub-test");
  ~temp_dir();
  temp_dir(const temp_dir&) = delete;
  temp_dir& operator=(const temp_dir&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  std::string operator/(const std::string& name) const { return file(name); }

 private:
  std::string path_;
};

// The whole file, byte for byte; empty when it cannot be read.
std::string read_file(const std::string& path);

// Replaces the file's contents.
void write_file(const std::string& path, const std::string& contents);

// The text split at newlines (the newlines dropped).
std::vector<std::string> lines_of(const std::string& text);

}  // namespace zub::test
