// The three configuration readers on outside bytes written to a file. Each
// reader must keep every slot a NUL-terminated text of at most 255
// characters, give one of its result codes, raise alert 36 exactly when it
// fails, and pass a file only with its required values present and its
// dates valid.
//
// Seeds (fuzz/corpus/cfg_reader): a request, a certificate and a revocation
// list configuration as the tests write them, one with CRLF line ends.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "asn/x509_config.h"
#include "support/alerts.h"

using namespace qel;

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

// The scratch file and its directory, removed when the program ends (plain
// arrays: they outlive every destructor that runs at exit).
char dirName[] = "/tmp/qel_cfg_fuzz_XXXXXX";
char fileName[sizeof dirName + 8];

const char* File() {
  static const bool made = [] {
    if (!mkdtemp(dirName)) return false;
    std::snprintf(fileName, sizeof fileName, "%s/config", dirName);
    std::atexit([] {
      unlink(fileName);
      rmdir(dirName);
    });
    return true;
  }();
  return made ? fileName : nullptr;
}

template <size_t N>
void CheckSlots(const CfgSlot (&slots)[N], u16 result, std::initializer_list<u32> required,
                std::initializer_list<u32> dates) {
  for (const CfgSlot& s : slots) Check(strnlen(s, kCfgSlotSize) <= kCfgSlotText);
  Check(result == 0 || result == kCfgNotOpened || result == kCfgUnknownLabel || result == kCfgNoSlot ||
        result == kCfgBadLine || result == kCfgMissing || result == kCfgBadDate);
  Check((result != 0) == (StatusWord == kAlertBadConfiguration));
  if (result != 0) return;
  for (u32 slot : required) Check(slots[slot][0] != '\0');
  for (u32 slot : dates) Check(CfgDateCheck(slots[slot]) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* name = File();
  if (size > 1 << 14 || !name) return 0;
  // A new file each time: rewriting one in place makes the file system
  // flush it on every close.
  unlink(name);
  std::FILE* f = std::fopen(name, "wb");
  if (!f) return 0;
  const bool written = std::fwrite(data, 1, size, f) == size;
  if (std::fclose(f) != 0 || !written) return 0;

  static CfgReqRec req;
  static CfgCrtRec crt;
  static CfgCrlRec crl;
  u32 lines = 0;
  StatusWord = 0;
  u16 r = CfgReadReq(name, &req, &lines);
  CheckSlots(req.slot, r, {kReqVersion, kReqAlgorithm, kReqSignedWith}, {});
  if (r == 0) Check(req.slot[kReqSubject + 5][0] || req.slot[kReqEmailAddress][0]);
  Check(lines <= size + 1);
  StatusWord = 0;
  r = CfgReadCrt(name, &crt, &lines);
  CheckSlots(crt.slot, r, {kCrtVersion, kCrtAlgorithm, kCrtSignedWith, kCrtNotBefore, kCrtNotAfter},
             {kCrtNotBefore, kCrtNotAfter});
  if (r == 0) Check(!(crt.slot[kCrtAkiKeyId][0] && crt.slot[kCrtAkiCertFile][0]));
  StatusWord = 0;
  r = CfgReadCrl(name, &crl, &lines);
  CheckSlots(crl.slot, r, {kCrlVersion, kCrlSignedWith, kCrlThisUpdate}, {kCrlThisUpdate});
  if (r == 0 && crl.slot[kCrlNextUpdate][0]) Check(CfgDateCheck(crl.slot[kCrlNextUpdate]) == 0);
  StatusWord = 0;
  return 0;
}
