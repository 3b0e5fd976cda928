// Runs the built pelimor-cli in a folder of its own, as a user or a script would: its
// standard output and error, its exit status, limits and signals.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace pelimor::test {

struct Outcome {
  int status;  // the exit status, or 128 + the signal that ended it
  std::string out;
  std::string err;
};

inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream content;
  content << file.rdbuf();
  return content.str();
}

class CliProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string name =
        (std::filesystem::path(::testing::TempDir()) / "pelimor-cli-XXXXXX").string();
    ASSERT_NE(mkdtemp(name.data()), nullptr);
    dir_ = name;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  void Write(const std::string& name, const std::string& content) const {
    std::ofstream(Path(name), std::ios::binary) << content;
  }
  std::string Read(const std::string& name) const { return ReadFile(Path(name)); }

  struct Limits {
    std::optional<rlim_t> addressSpace;  // prlimit --as
    std::string stdinPath;               // empty: /dev/null
    std::vector<std::pair<std::string, std::string>> environment;
  };

  pid_t Start(std::vector<std::string> args, const Limits& limits = {}) {
    const std::string out = Path(".stdout");
    const std::string err = Path(".stderr");
    std::string program = PELIMOR_CLI_PATH;
    std::vector<char*> argv{program.data()};
    for (std::string& arg : args)
      argv.push_back(arg.data());
    argv.push_back(nullptr);
    const std::string in = limits.stdinPath.empty() ? "/dev/null" : limits.stdinPath;
    // Emptied here too: a child that a signal ends before it opens them must not leave the
    // last run's output behind.
    for (const std::string& path : {out, err})
      close(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
    const pid_t pid = fork();
    if (pid == 0) {
      const int in_fd = open(in.c_str(), O_RDONLY);
      const int out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (in_fd < 0 || out_fd < 0 || err_fd < 0)
        _exit(126);
      dup2(in_fd, 0);
      dup2(out_fd, 1);
      dup2(err_fd, 2);
      if (chdir(dir_.c_str()) != 0)
        _exit(126);
      setenv("LC_ALL", "C", 1);
      for (const auto& [name, value] : limits.environment)
        setenv(name.c_str(), value.c_str(), 1);
      if (limits.addressSpace) {
        const rlimit limit{*limits.addressSpace, *limits.addressSpace};
        setrlimit(RLIMIT_AS, &limit);
      }
      execv(argv[0], argv.data());
      _exit(127);
    }
    return pid;
  }

  Outcome Wait(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status),
            ReadFile(Path(".stdout")), ReadFile(Path(".stderr"))};
  }

  Outcome Run(std::vector<std::string> args, const Limits& limits = {}) {
    return Wait(Start(std::move(args), limits));
  }

  std::filesystem::path dir_;
};

// Address-space limits mean nothing to a build whose sanitizer reserves terabytes.
inline bool AddressSpaceLimitsWork() {
#if defined(__SANITIZE_ADDRESS__)
  return false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  return false;
#else
  return true;
#endif
#else
  return true;
#endif
}

}  // namespace pelimor::test
