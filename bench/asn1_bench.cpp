// ASN1 dump beside `openssl asn1parse -inform DER -i` on one 20 MB
// revocation list that the openssl command makes from an index of 530000
// revoked serial numbers, each with its revocation date and a reason code
// (`openssl ca -gencrl`, then `openssl crl -outform DER`). Both sides read
// the same file and write their text to a file of the same directory.
//
// Ratio/ASN1_dump_vs_asn1parse reports ours_MBps, theirs_MBps and ratio =
// our speed / theirs (above 1: ours is faster).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "qel.h"
#include "side_by_side.h"

namespace {

constexpr int kRevoked = 530000;

struct Files {
  std::string dir;
  std::string crl;
  std::string ours;
  std::string theirs;
  size_t size = 0;
};

bool Run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// The index of a small CA, its configuration and key, then the list.
bool WriteCrl(const std::string& dir, const std::string& path, size_t* size) {
  static const char* const kReasons[] = {"keyCompromise", "CACompromise", "affiliationChanged", "superseded",
                                         "cessationOfOperation", "certificateHold"};
  FILE* index = std::fopen((dir + "/index.txt").c_str(), "w");
  if (!index) return false;
  for (int i = 0; i < kRevoked; ++i)
    std::fprintf(index, "R\t301231000000Z\t231114221320Z,%s\t%010llX\tunknown\t/CN=n%d\n", kReasons[i % 6],
                 0x1000000000ull + 7919ull * static_cast<unsigned>(i), i);
  std::fclose(index);
  FILE* config = std::fopen((dir + "/ca.cnf").c_str(), "w");
  if (!config) return false;
  std::fprintf(config, "[ca]\ndefault_ca = bench\n[bench]\ndatabase = %s/index.txt\ncrlnumber = %s/crlnumber\n"
               "default_md = sha256\ndefault_crl_days = 30\n", dir.c_str(), dir.c_str());
  std::fclose(config);
  FILE* number = std::fopen((dir + "/crlnumber").c_str(), "w");
  if (!number) return false;
  std::fputs("01\n", number);
  std::fclose(number);
  const std::string d = dir + "/";
  bool ok = Run("openssl req -x509 -newkey rsa:2048 -nodes -keyout " + d + "ca.key -subj /CN=Bench -days 30 -out " +
                d + "ca.pem") &&
            Run("openssl ca -gencrl -config " + d + "ca.cnf -keyfile " + d + "ca.key -cert " + d + "ca.pem -out " + d +
                "list.pem") &&
            Run("openssl crl -in " + d + "list.pem -outform DER -out " + path);
  FILE* f = ok ? std::fopen(path.c_str(), "rb") : nullptr;
  if (!f) return false;
  std::fseek(f, 0, SEEK_END);
  *size = static_cast<size_t>(std::ftell(f));
  std::fclose(f);
  return *size > 0;
}

const Files& Prepared() {
  static const Files files = [] {
    Files f;
    char pattern[] = "/tmp/qel_asn1_benchXXXXXX";
    if (mkdtemp(pattern)) f.dir = pattern;
    f.crl = f.dir + "/list.crl";
    f.ours = f.dir + "/ours.txt";
    f.theirs = f.dir + "/theirs.txt";
    if (f.dir.empty() || !WriteCrl(f.dir, f.crl, &f.size)) f.size = 0;
    // Removed at exit through a copy of its own: the handler runs after the
    // static's destructor.
    static const std::string* scratch = new std::string(f.dir);
    std::atexit([] { Run("rm -rf " + *scratch); });
    return f;
  }();
  return files;
}

void Asn1DumpVsAsn1parse(benchmark::State& state) {
  const Files& f = Prepared();
  if (f.size == 0) return state.SkipWithError("the revocation list could not be made");
  const std::string command = "dump -fin " + f.crl + " -fdump " + f.ours + " -o";
  const std::string peer = "openssl asn1parse -inform DER -i -in " + f.crl + " > " + f.theirs;
  bool failed = false;
  qel::Work ours = [&] {
    u32 length = static_cast<u32>(command.size());
    u16 status = 0;
    if (ASN1(command.c_str(), &length, &status) != 0) failed = true;
  };
  qel::Work theirs = [&] {
    if (std::system(peer.c_str()) != 0) failed = true;
  };
  qel::Ratio(state, ours, theirs, f.size);
  if (failed) state.SkipWithError("a side failed");
}

}  // namespace

BENCHMARK(Asn1DumpVsAsn1parse)->Name("Ratio/ASN1_dump_vs_asn1parse")->Unit(benchmark::kMillisecond)->Iterations(3);
