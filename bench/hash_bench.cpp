// The HASH macro's sha1 and md5 over a 256 MiB file beside libcrypto
// digesting the same file read in the same 16384-byte chunks.
//
// Both sides open the file, read it through, digest it and write the
// upper-case hexadecimal result to a file of their own; the input is made
// once (and stays in the page cache), so both read from memory.
// Counters: ours_MBps, theirs_MBps and ratio = our throughput / theirs.
#include <openssl/evp.h>

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "qel.h"
#include "side_by_side.h"

namespace qel {
namespace {

constexpr size_t kFileSize = 256u << 20;
constexpr size_t kChunk = 16384;

// The input file, made on first use and removed, with both sides' outputs,
// when the program ends.
class InputFile {
 public:
  InputFile() : path_("/tmp/qel_hash_bench_" + std::to_string(getpid())) {
    std::FILE* fp = std::fopen(path_.c_str(), "wb");
    if (!fp) return;
    std::vector<u8> chunk(1 << 20);
    u32 x = 0x9E3779B9u;
    for (size_t done = 0; done < kFileSize; done += chunk.size()) {
      for (u8& c : chunk) c = static_cast<u8>((x = x * 1664525u + 1013904223u) >> 24);
      std::fwrite(chunk.data(), 1, chunk.size(), fp);
    }
    std::fclose(fp);
  }
  ~InputFile() {
    for (const char* suffix : {"", ".ours", ".theirs"}) std::remove((path_ + suffix).c_str());
  }
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  static const std::string& Path() {
    static const InputFile file;
    return file.path_;
  }

 private:
  std::string path_;
};

void Compare(benchmark::State& state, const char* sub, const char* evpName) {
  const std::string& in = InputFile::Path();
  const std::string command = std::string(sub) + " -fin " + in + " -fout " + in + ".ours -o";
  EVP_MD* md = EVP_MD_fetch(nullptr, evpName, nullptr);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (!md || !ctx) {
    state.SkipWithError("OpenSSL digest not available");
    return;
  }
  std::vector<u8> buffer(kChunk);
  u16 result = 0;
  bool theirsFailed = false;
  Ratio(
      state,
      [&] {
        u32 length = static_cast<u32>(command.size());
        HASH(command.c_str(), &length, &result);
      },
      [&] {
        std::FILE* fp = std::fopen(in.c_str(), "rb");
        if (!fp) {
          theirsFailed = true;
          return;
        }
        EVP_DigestInit_ex(ctx, md, nullptr);
        size_t n;
        while ((n = std::fread(buffer.data(), 1, kChunk, fp)) > 0) EVP_DigestUpdate(ctx, buffer.data(), n);
        std::fclose(fp);
        u8 digest[EVP_MAX_MD_SIZE];
        unsigned length = 0;
        EVP_DigestFinal_ex(ctx, digest, &length);
        std::FILE* out = std::fopen((in + ".theirs").c_str(), "w");
        if (!out) {
          theirsFailed = true;
          return;
        }
        for (unsigned i = 0; i < length; ++i) std::fprintf(out, "%02X", digest[i]);
        std::fclose(out);
      },
      kFileSize);
  if (result) state.SkipWithError("HASH failed");
  if (theirsFailed) state.SkipWithError("the input could not be read");
  EVP_MD_CTX_free(ctx);
  EVP_MD_free(md);
}

void BM_HashFileSha1(benchmark::State& state) { Compare(state, "sha1", "SHA1"); }
void BM_HashFileMd5(benchmark::State& state) { Compare(state, "md5", "MD5"); }

BENCHMARK(BM_HashFileSha1)->Unit(benchmark::kMillisecond)->Iterations(4);
BENCHMARK(BM_HashFileMd5)->Unit(benchmark::kMillisecond)->Iterations(4);

}  // namespace
}  // namespace qel
