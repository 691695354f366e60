// The signing configuration reader on outside bytes written to a file,
// then the signing time of a `date` option cut from the same bytes and the
// two attribute sets of the record. The reader must give one of its alerts
// (and raise it), leave a fresh record when it fails and, when it passes,
// only values it accepts: a digest 0 to 2, placements -1, 0 or 1, no empty
// or over-long file name. A signing time is kept only as a DER time that
// the date check accepts, and each attribute set, when it exists, encodes.
//
// Seeds (fuzz/corpus/sign_config): a configuration of every label, its
// CRLF twin, and one that fails after a good line.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "asn/der.h"
#include "macros/sign_config.h"
#include "support/alerts.h"
#include "support/macro_frame.h"

using namespace qel;

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

char dirName[] = "/tmp/qel_signcfg_fuzz_XXXXXX";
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

constexpr OptRow kRows[] = {OptDef("config", kValString), OptDef("date", kValString), OptEnd()};

// The rows with the string options set by hand, as the parser leaves them.
struct Rows {
  OptRow rows[3] = {kRows[0], kRows[1], kRows[2]};
  void Set(u32 i, const char* text) {
    rows[i].present = 1;
    rows[i].value.type = kValString;
    rows[i].value.text = const_cast<char*>(text);
    rows[i].value.length = static_cast<u32>(std::strlen(text));
  }
};

bool FileName(const std::string& name) { return !name.empty() && name.size() <= 255; }

void CheckSet(AsnNode* set) {
  if (!set) return;
  u32 size = 0;
  u8* der = AsnEncode(set, &size);
  Check(der != nullptr && size > 0 && der[0] == 0x31);
  std::free(der);
  AsnFree(set);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* name = File();
  if (size > 1 << 14 || !name) return 0;
  unlink(name);
  std::FILE* f = std::fopen(name, "wb");
  if (!f) return 0;
  const bool written = std::fwrite(data, 1, size, f) == size;
  if (std::fclose(f) != 0 || !written) return 0;

  Rows rows;
  rows.Set(0, name);
  // The date: the text of the first line, at most 31 characters.
  std::string date;
  for (size_t i = 0; i < size && i < 31 && data[i] != '\n' && data[i] != '\0'; ++i)
    date += static_cast<char>(data[i]);
  if (!date.empty()) rows.Set(1, date.c_str());

  StatusWord = 0;
  SignCfg record;
  const u16 r = SignCfgRead(rows.rows, "config", &record);
  Check(r == 0 || r == kAlertBadConfiguration || r == kAlertDbBadFieldType || r == kAlertNoMemory ||
        r == kAlertDbCannotCloseDefinition);
  Check(StatusWord == r);
  if (r != 0) {
    Check(record.hash == -1 && record.senderCertFile.empty() && record.certFiles.empty() &&
          record.crlFiles.empty() && record.emailFlag == -1 && record.timeFlag == -1 && record.xlatFile.empty());
  } else {
    Check(record.hash >= -1 && record.hash <= 2);
    Check(record.emailFlag >= -1 && record.emailFlag <= 1 && record.timeFlag >= -1 && record.timeFlag <= 1);
    Check(record.senderCertFile.empty() || FileName(record.senderCertFile));
    Check(record.xlatFile.empty() || FileName(record.xlatFile));
    for (const std::string& file : record.certFiles) Check(FileName(file));
    for (const std::string& file : record.crlFiles) Check(FileName(file));
  }

  StatusWord = 0;
  const u16 t = SignCfgTime(rows.rows, &record);
  Check(t == 0 || t == kAlertDbBadDate);
  Check(t == 0 ? (date.empty() ? record.signingTime.empty() : P7DateCheck(record.signingTime.c_str()))
               : record.signingTime.empty());
  if (t == 0 && !date.empty() && date != "0") Check(P7DateCheck(date.c_str()));

  record.email = date;
  if (record.emailFlag == -1) record.emailFlag = size % 2;
  if (record.timeFlag == -1) record.timeFlag = size / 2 % 2;
  bool failed = false;
  CheckSet(P7AuthAttrsExtra(&record, &failed));
  Check(!failed);
  CheckSet(P7UnauthAttrs(&record, &failed));
  Check(!failed);
  StatusWord = 0;
  return 0;
}
