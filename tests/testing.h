// What the test programs of every directory share: byte strings written as
// hex or text, slices of them, seeded random bytes, the vector files of the
// test data directory, scratch directories, whole files written and read
// with plain stdio, shell commands run for their output (the command-line
// oracles: openssl, Debian's python3), a trace log read back, and
// OpenSSL's legacy provider for the oracles that need MD4, RC4 or DES.
#pragma once

#include <openssl/provider.h>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "qel.h"

namespace qel {

using Bytes = std::vector<u8>;

// Two hex digits a byte; an odd last digit is ignored.
inline Bytes Hex(std::string_view text) {
  Bytes out;
  for (size_t i = 0; i + 1 < text.size(); i += 2)
    out.push_back(static_cast<u8>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
  return out;
}

// The characters of `text` as bytes, without a terminator.
inline Bytes Text(std::string_view text) { return Bytes(text.begin(), text.end()); }

inline Bytes Slice(const Bytes& b, size_t from, size_t n) { return Bytes(b.begin() + from, b.begin() + from + n); }

// `a` with `b` XORed over its first a.size() bytes.
inline Bytes Xor(Bytes a, const Bytes& b) {
  for (size_t i = 0; i < a.size(); ++i) a[i] ^= b[i];
  return a;
}

inline void Append(Bytes& to, const Bytes& more) { to.insert(to.end(), more.begin(), more.end()); }

// `n` bytes, each the low byte of one number drawn from `rng`.
inline Bytes RandomBytes(size_t n, std::mt19937& rng) {
  Bytes b(n);
  for (u8& x : b) x = static_cast<u8>(rng());
  return b;
}

// `n` bytes from a generator of their own `seed`: the same bytes every run.
inline Bytes SeededBytes(size_t n, u32 seed) {
  std::mt19937 rng(seed);
  return RandomBytes(n, rng);
}

// A fixture whose random inputs come from a generator of its own seed, so
// that every run of a test sees the same inputs.
template <u32 Seed>
class SeededTest : public ::testing::Test {
 protected:
  std::mt19937 rng{Seed};
  Bytes Random(size_t n) { return RandomBytes(n, rng); }
  u32 Between(u32 lo, u32 hi) { return std::uniform_int_distribution<u32>(lo, hi)(rng); }
};

// The lines of a vector file of the test data directory, without blank
// lines and '#' comments.
inline std::vector<std::string> VectorLines(const std::string& name) {
  std::vector<std::string> lines;
  std::ifstream file(std::string(QEL_TEST_DATA) + "/" + name);
  EXPECT_TRUE(file) << name;
  std::string line;
  while (std::getline(file, line))
    if (!line.empty() && line[0] != '#') lines.push_back(line);
  return lines;
}

// A fresh directory under /tmp whose name starts with `prefix`, removed with
// everything in it at the latest when the object goes. made() is false when
// it could not be created.
class ScratchDir {
 public:
  explicit ScratchDir(const std::string& prefix) {
    std::string pattern = "/tmp/" + prefix + "XXXXXX";
    if (mkdtemp(pattern.data())) path_ = pattern;
  }
  ~ScratchDir() { Remove(); }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  bool made() const { return !path_.empty(); }
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  // Removes the directory now; true when it is gone (or was never made).
  bool Remove() {
    if (!made() || removed_) return true;
    std::error_code error;
    std::filesystem::remove_all(path_, error);
    removed_ = !error;
    return removed_;
  }

 private:
  std::string path_;
  bool removed_ = false;
};

// While it lives, a write that would take a file past `bytes` fails as on
// a full disk (the file-size limit of the process; its signal is ignored,
// so the write reports EFBIG instead).
class FullDiskAt {
 public:
  explicit FullDiskAt(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &old_);
    rlimit limit = old_;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
    handler_ = std::signal(SIGXFSZ, SIG_IGN);
  }
  ~FullDiskAt() {
    setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, handler_);
  }
  FullDiskAt(const FullDiskAt&) = delete;
  FullDiskAt& operator=(const FullDiskAt&) = delete;

 private:
  rlimit old_;
  void (*handler_)(int);
};

// Writes `bytes` as the whole of the file at `path`, with plain stdio,
// independent of the library's file layer.
inline void PutFile(const std::string& path, const std::string& bytes) {
  std::FILE* fp = std::fopen(path.c_str(), "wb");
  ASSERT_NE(fp, nullptr) << path;
  if (!bytes.empty()) {
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), fp), bytes.size());
  }
  std::fclose(fp);
}

// The bytes of the file at `path`, read with plain stdio; "<missing>" when
// it cannot be opened.
inline std::string FileContents(const std::string& path) {
  std::FILE* fp = std::fopen(path.c_str(), "rb");
  if (!fp) return "<missing>";
  std::string bytes;
  char chunk[4096];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, fp)) > 0) bytes.append(chunk, n);
  std::fclose(fp);
  return bytes;
}

// What a shell command wrote on its standard output, and its exit status
// (-1 when it did not exit normally).
struct ShellOutput {
  std::string out;
  int status;
};

inline ShellOutput RunShell(const std::string& command) {
  ShellOutput result{"", -1};
  std::FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return result;
  char chunk[4096];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) result.out.append(chunk, n);
  int raw = pclose(pipe);
  result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return result;
}

// The system's Python, whose modules come from Debian's packages
// (python3-crcmod among them, see scripts/deps.sh); any python3 on the path
// when there is none.
inline std::string SystemPython() { return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3"; }

// Runs a Python program given as text (written to `path` first) and returns
// what it printed; a failing program fails the test.
inline std::string RunPython(const std::string& path, const std::string& program) {
  {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << program;
  }
  ShellOutput run = RunShell(SystemPython() + " " + path);
  EXPECT_EQ(run.status, 0) << program;
  return run.out;
}

// While it lives, the library traces at `level` (1 alerts, 2 every call)
// into a log file of its own scratch directory; tracing is off again when
// it goes.
class TraceLogFile {
 public:
  explicit TraceLogFile(u16 level) : path_(dir_ / "trace.log") {
    u32 n = static_cast<u32>(path_.size());
    u16 status = 0;
    TRLOG(path_.c_str(), &n, &status);
    TRDEBUG(&level, &status);
  }
  ~TraceLogFile() { Stop(); }
  TraceLogFile(const TraceLogFile&) = delete;
  TraceLogFile& operator=(const TraceLogFile&) = delete;
  // Ends tracing (the log gets its status report) and keeps the file.
  void Stop() {
    if (stopped_) return;
    stopped_ = true;
    u16 off = 0, status = 0;
    TRDEBUG(&off, &status);
  }
  const std::string& path() const { return path_; }
  std::string Text() const { return FileContents(path_); }

  // The text of every record ("Action: ..."), its wrapped lines joined again:
  // the log wraps at a blank, so each continuation line stands for one blank
  // and its text without the indent.
  std::vector<std::string> Records() const {
    std::vector<std::string> records;
    std::ifstream in(path_);
    std::string line, record;
    bool inRecord = false;
    while (std::getline(in, line)) {
      if (line.rfind("----", 0) == 0) {
        if (inRecord) records.push_back(record);
        inRecord = false;
      } else if (line.rfind("Action: ", 0) == 0) {
        record = line.substr(8);
        inRecord = true;
      } else if (inRecord) {
        const size_t text = line.find_first_not_of(' ');
        record += " " + (text == std::string::npos ? std::string() : line.substr(text));
      }
    }
    return records;
  }
  // The reasons of the alert notes ("Note - last alert was generated
  // because " and the reason), in order.
  std::vector<std::string> Reasons() const {
    static const std::string kPrefix = "Note - last alert was generated because ";
    std::vector<std::string> reasons;
    for (const std::string& r : Records())
      if (r.rfind(kPrefix, 0) == 0) reasons.push_back(r.substr(kPrefix.size()));
    return reasons;
  }

 private:
  ScratchDir dir_{"qel_trace_"};
  std::string path_;
  bool stopped_ = false;
};

// Loads OpenSSL's legacy provider (MD4, RC4, DES) once for the program,
// beside the default one that loading any provider would otherwise displace.
// True when both are there.
inline bool LoadLegacyProvider() {
  static OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(nullptr, "legacy");
  static OSSL_PROVIDER* standard = OSSL_PROVIDER_load(nullptr, "default");
  return legacy != nullptr && standard != nullptr;
}

}  // namespace qel
