// Library files as a crafted one may be: the input is written as the
// library of a scratch directory, and V, X, D -M -O (into that directory),
// R (into a second library there) and K run on it. Nothing may read or write outside its buffers, no run
// may hang, and D must write nothing outside the directory.
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "arkon/program.h"

namespace {

namespace fs = std::filesystem;

// The scratch directory: `base` holds only the directory `work`, where the
// runs take place; anything else in `base` came from outside `work`.
struct Scratch {
  std::string base, work;
  Scratch() {
    char pattern[] = "/tmp/arkon-fuzz-XXXXXX";
    if (!mkdtemp(pattern)) std::abort();
    base = pattern;
    work = base + "/work";
    fs::create_directory(work);
    // A member may say it holds gigabytes: files stop at 64 MiB (the
    // write then fails), and the listing goes nowhere.
    rlimit limit{64u << 20, 64u << 20};
    setrlimit(RLIMIT_FSIZE, &limit);
    std::signal(SIGXFSZ, SIG_IGN);
    if (!std::freopen("/dev/null", "w", stdout)) std::abort();
  }
  ~Scratch() {
    std::error_code error;
    fs::remove_all(base, error);
  }
};

void Run(const std::string& text) {
  u16 length = static_cast<u16>(text.size()), result = 0;
  qel::arkon::ArkonMain(text.c_str(), &length, &result);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Scratch scratch;
  // The fuzzer reads its corpus by relative names: the runs go to the
  // scratch directory and come back.
  fs::path previous = fs::current_path();
  if (chdir(scratch.work.c_str()) != 0) std::abort();
  std::FILE* fp = std::fopen("lib.ark", "wb");
  if (!fp) std::abort();
  if (size) std::fwrite(data, 1, size, fp);
  std::fclose(fp);
  for (const char* command : {"-V lib.ark * -M", "-VS lib.ark * -M -Q", "-X lib.ark * -M", "-D lib.ark * -M -O -NC",
                              "-DB lib.ark * -M -A -ED", "-R lib.ark out.ark -O -ED -NOLOGO", "-K lib.ark * -M"})
    Run(command);
  for (const auto& entry : fs::directory_iterator(scratch.base))
    if (entry.path().filename() != "work") std::abort();  // written outside the directory
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(scratch.work)) fs::remove_all(entry.path(), error);
  if (chdir(previous.c_str()) != 0) std::abort();
  return 0;
}
