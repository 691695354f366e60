// DHPIN: one-time PINs made from Diffie-Hellman key pairs and kept in a
// record database, so that the server that made them can check each one
// later.
//
// gen draws one group per run, a 64-bit prime p from DHPARAM for the
// generator 5 (a safe prime, p mod 10 = 3), and for every PIN two key pairs
// in it: the server's (x_s, y_s) and the client's (x_c, y_c). The client's
// public value y_c, 8 bytes, is the PIN. The server keeps what lets it
// recognise and check the PIN without storing it: its hash, its own private
// value x_s and the shared value z = y_c^x_s mod p. Values cross the
// Diffie-Hellman exports as MpNum numbers and become bytes through USVTOBA,
// two bytes per 16-bit digit, most significant first; a draw whose x_s or
// y_c does not come out as exactly 8 bytes (a leading zero digit) is drawn
// again, and so is one whose hash the unique index already holds.
//
// The PIN file, for distribution: one line per PIN, LF-ended,
//
//   "%s %04X\n"   the 16 upper-case hexadecimal digits of y_c's 8 bytes, a
//                 blank, and FCS16 (CRC-16/X.25) of those 8 bytes
//
// Each PIN's record is in the database before its line is written, so every
// PIN of a file has its record.
//
// The PIN database is an archive of records of nine fields (125 bytes after
// the archive's own 8-byte record header), in this order:
//
//   offset size field          type
//        0   16 CF             C   never filled: zero bytes
//       16   19 DataCreazione  D   UTC time of generation
//       35   19 DataInizio     D   start of validity, or 0000-00-00 00:00:00
//       54   19 DataFine       D   end of validity, or the same zero date
//       73    8 P              B   p, most significant byte first
//       81    8 Xserver        B   x_s, in clear or DES-ECB under the key
//       89   20 HashYclient    B   RIPEMD-160 of the 8 PIN bytes
//      109    8 Zserver        B   z, left-aligned, zero-filled when shorter
//      117    8 Control        B   the MAC under the key, or 8 zero bytes
//
// and an index on HashYclient that refuses duplicate keys. A record is
// protected under a key K when Control is not zero: Xserver then holds
// DES-ECB_K(x_s) and Control the HF1 hash, from K as start value, of record
// bytes 0-116 padded by PAD64 mode 0 (two zero bytes and a 3) to 120 bytes.
// `Zserver`, and `Xserver` of an unprotected record, are stored in clear.
//
// chk accepts a PIN when its hash is in the index, the time lies within the
// record's period (a record with a zero date has none), a protected
// record's MAC verifies under the key given (with a key, every record is
// taken as protected under it) and y_c^x_s mod p equals Zserver.
//
// cryp re-keys every record: the old key's protection is taken off the
// records whose MAC verifies under it, the new key is put on every record
// left unprotected; others stay as they are. It works on a copy of the
// archive beside it that takes the archive's name only when every record
// was handled, so a failure leaves the database as it was. Deleted records
// are copied unchanged. The index needs nothing: keys, record numbers and
// the archive's creation time all stay.
//
// clever makes a new database and index under temporary names and puts
// them in place once both are whole; an existing one is replaced only with
// `o` (206 without it, and nothing is touched).
//
// Secrets: the frame masks the key texts and the PIN in the argument
// record of the trace and wipes the option texts; while a handler runs the
// trace shows the exports it calls without their buffers, which hold
// private values, PINs and keys; every copy the handlers make is wiped.
#include "macros/dhpin.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "crypto/mpgen.h"
#include "crypto/mpnum.h"
#include "macros/file_macro.h"
#include "support/alerts.h"
#include "support/clock.h"
#include "support/file_layer.h"
#include "support/trace.h"
#include "support/values.h"

namespace qel {

namespace {

using namespace pinrec;

// The structure of the PIN database, line by line.
constexpr const char* kStructure[] = {
    "#",
    "#",
    "CF,                    C, 16",
    "DataCreazione,         D,   ",
    "DataInizio,            D,   ",
    "DataFine,              D,   ",
    "P,                     B,  8",
    "Xserver,               B,  8",
    "HashYclient,           B, 20",
    "Zserver,               B,  8",
    "Control,               B,  8",
};
constexpr char kKeyDefinition[] = "HashYclient";

// The fields of the record image: field number and offset.
struct PinField {
  u16 number;
  u32 offset;
};
constexpr PinField kPinFields[] = {
    {1, kOffCf}, {2, kOffCreated}, {3, kOffStart},   {4, kOffEnd},     {5, kOffP},
    {6, kOffXserver}, {7, kOffHash}, {8, kOffZserver}, {9, kOffControl},
};

constexpr u16 kPinBits = 64;
constexpr u16 kGenerator = 5;
constexpr u32 kPinBytes = 8;
// The numbers of one 64-bit group have at most four 16-bit digits.
constexpr u16 kPinDigits = 4;

// Bytes that are wiped when they go.
template <size_t N>
struct Wiped {
  u8 b[N] = {};
  Wiped() = default;
  Wiped(const Wiped&) = delete;
  Wiped& operator=(const Wiped&) = delete;
  ~Wiped() { OPENSSL_cleanse(b, N); }
};

// An MpNum with room for any result of the Diffie-Hellman exports.
struct MpBuf {
  u16 w[kMpMaxDigits + 2] = {};
  MpBuf() = default;
  MpBuf(const MpBuf&) = delete;
  MpBuf& operator=(const MpBuf&) = delete;
  ~MpBuf() { OPENSSL_cleanse(w, sizeof w); }
};

// A key option: 8 bytes, or none.
struct PinKey {
  Wiped<8> bytes;
  bool given = false;
  const u8* get() const { return given ? bytes.b : nullptr; }
};

void ReadKey(const OptRow* rows, const char* name, PinKey& key) {
  const char* text = FileMacroText(rows, name);
  key.given = text != nullptr;
  if (text) OptHexDecode(text, key.bytes.b, 8);
}

const char* TextOption(const OptRow* rows, const char* name) {
  const char* text = FileMacroText(rows, name);
  return text ? text : "";
}

bool AllZero(const u8* bytes, u32 n) {
  u8 any = 0;
  for (u32 i = 0; i < n; ++i) any |= bytes[i];
  return any == 0;
}

// While a handler runs, the trace records the calls it makes without the
// buffers they are given or give back: those hold the private values, the
// PINs, the shared values and the keys.
class TraceBuffersHidden {
 public:
  TraceBuffersHidden() : ctx_(TraceContext) {
    if (ctx_) old_ = XtrSetFlags(ctx_, 0, kHidden);
  }
  ~TraceBuffersHidden() {
    if (ctx_ && TraceContext == ctx_) XtrSetFlags(ctx_, old_, kHidden);
  }
  TraceBuffersHidden(const TraceBuffersHidden&) = delete;
  TraceBuffersHidden& operator=(const TraceBuffersHidden&) = delete;

 private:
  static constexpr u32 kHidden = kTraceInputs | kTraceOutputs;
  XtrCtx* ctx_;
  u32 old_ = 0;
};

// The bytes of a number of the group (at most 4 digits) into an 8-byte
// area: their count, or 0 with the alert in *status.
u32 GroupBytes(u16* number, u8 out[8], u16* status) {
  if (number[0] > kPinDigits) {
    *status = AlertSet(kAlertBadEncoding);
    return 0;
  }
  u32 n = 0;
  if (USVTOBA(number, out, &n, status)) return 0;
  return n;
}

u16 DesOneBlock(const u8* in, u8* out, const u8* key, u16 mode, u16* status) {
  const u32 n = 8;
  const u16 fresh = 1;
  return DEAECB(in, out, &n, &fresh, key, &mode, status);
}

// ---- Files beside a name -------------------------------------------------------

bool Exists(const char* name) {
  struct stat st;
  return ::lstat(name, &st) == 0;
}

// ---- Database files ------------------------------------------------------------

// The structure text into a temporary beside the database: 203, 204 or 205
// when it cannot be made, written or closed.
u16 WriteStructure(const char* dbName, TempFile& def) {
  const int fd = def.Make(dbName, ".dhpincnf");
  if (fd < 0) return AlertSet(kAlertCannotOpenOutput);
  std::FILE* file = ::fdopen(fd, "w");
  if (!file) {
    ::close(fd);
    return AlertSet(kAlertCannotOpenOutput);
  }
  bool written = true;
  for (const char* line : kStructure) written = written && std::fprintf(file, "%s\n", line) > 0;
  written = written && !std::ferror(file);
  const bool closed = std::fclose(file) == 0;
  if (!written) return AlertSet(kAlertCannotWrite);
  return closed ? 0 : AlertSet(kAlertCannotCloseOutput);
}

void ErrorLine(const char* line) { std::fputs(line, stderr); }

}  // namespace

u16 DhpinPutFields(u32* db, const u8* record, u16* status) {
  for (const PinField& f : kPinFields) {
    if (*status) break;
    PUTFLD(db, &f.number, record + f.offset, nullptr, status);
  }
  return *status;
}

u16 DhpinGetFields(u32* db, u8* record, u16* status) {
  for (const PinField& f : kPinFields) {
    if (*status) break;
    GETFLD(db, &f.number, record + f.offset, nullptr, status);
  }
  return *status;
}

u16 DhpinCreateDb(const char* dbName, const char* ixName, bool replace) {
  TempFile def, dbTemp, ixTemp;
  if (u16 code = WriteStructure(dbName, def)) return code;
  int fd = dbTemp.Make(dbName, ".dhpindb");
  if (fd < 0) return AlertSet(kAlertDbCannotOpen);
  ::close(fd);
  fd = ixTemp.Make(ixName, ".dhpinix");
  if (fd < 0) return AlertSet(kAlertNdxCannotCreate);
  ::close(fd);

  u16 status = 0;
  const u16 dbLength = dbTemp.length(), defLength = def.length(), ixLength = ixTemp.length();
  if (CREATEDB(dbTemp.name(), &dbLength, def.name(), &defLength, &status)) {
    ErrorLine("DB Creation Error\n");
    return status;
  }
  if (!def.Remove()) return AlertSet(kAlertCannotCloseOutput);
  u32 db = 0;
  if (OPENDB(&db, dbTemp.name(), &dbLength, &status)) {
    ErrorLine("DB Open Error\n");
    return status;
  }
  const u16 duplicates = 0, keyLength = sizeof kKeyDefinition - 1;
  if (CREANDX(&db, ixTemp.name(), &ixLength, &duplicates, kKeyDefinition, &keyLength, &status))
    ErrorLine("INDEX Creation Error\n");
  u16 closed = 0;
  StatusWord = 0;
  if (CLOSEDB(&db, &closed)) ErrorLine("DB Close Error\n");
  if (!status) status = closed;
  if (status) return status;

  // Both files are whole: they take their names, the database first. An
  // index that cannot follow takes the new database back out where it
  // took no old one's place.
  if (!dbTemp.Place(dbName, replace)) return AlertSet(errno == EEXIST ? kAlertOutputExists : kAlertDbCannotRename);
  if (!ixTemp.Place(ixName, replace)) {
    const int error = errno;
    if (!replace) std::remove(dbName);
    return AlertSet(error == EEXIST ? kAlertOutputExists : kAlertDbCannotRename);
  }
  return 0;
}

u16 DhpinOpenDb(u32* db, u32* ndx, const char* dbName, const char* ixName, u16* status) {
  const u16 dbLength = static_cast<u16>(std::strlen(dbName)), ixLength = static_cast<u16>(std::strlen(ixName));
  if (OPENDB(db, dbName, &dbLength, status)) return *status;
  if (OPENNDX(db, ndx, ixName, &ixLength, status)) {
    u16 ignored = 0;
    CLOSEDB(db, &ignored);  // keeps the index's alert standing
  }
  return *status;
}

void DhpinClockSeed(u8 seed[8]) {
  const u32 t = ClockSecs();
  for (int i = 0; i < 4; ++i) seed[i] = static_cast<u8>(t >> (8 * i));
  seed[4] = static_cast<u8>(seed[0] + seed[1]);
  seed[5] = static_cast<u8>(seed[1] + seed[2]);
  seed[6] = static_cast<u8>(seed[2] + seed[3]);
  seed[7] = static_cast<u8>(seed[3] + seed[4]);
  // The clock alone would let anyone with the binary and the time of a run
  // recompute its PINs.
  Wiped<8> entropy;
  RndOsEntropy(entropy.b, 8);
  for (int i = 0; i < 8; ++i) seed[i] ^= entropy.b[i];
}

u16 DhpinNow(char text[19], u16* status) {
  DateTime date{};
  if (u16 code = SecsToDate(ClockSecs(), &date)) {
    *status = AlertSet(MapLibCode(code));
    return 0;
  }
  char out[64];
  std::snprintf(out, sizeof out, "%04d-%02d-%02d %02d:%02d:%02d", date.year, date.month, date.day, date.hour,
                date.minute, date.second);
  std::memcpy(text, out, kDateSize);
  return 1;
}

u16 DhpinMac(const u8* record, const u8 key[8], u8 mac[8], u16* status) {
  Wiped<kMacRoom> block;
  std::memcpy(block.b, record, kMacked);
  u32 n = kMacked;
  const u16 zeros = 0;
  if (PAD64(block.b, &n, &zeros, status)) return *status;
  // HF1 leaves its result in the start value too: it starts from a copy.
  Wiped<8> start;
  std::memcpy(start.b, key, 8);
  return HF1(block.b, &n, start.b, mac, status);
}

u16 DhpinFind(u32* db, u32* ndx, const u8 hash[20], u16* found, u16* status) {
  *found = 0;
  if (INITREC(db, status)) return *status;
  const u16 field = 7;
  if (PUTFLD(db, &field, hash, nullptr, status)) return *status;
  u16 mode = 0;
  if (FINDKEY(db, ndx, &mode, status) == kAlertNdxKeyNotFound) {
    *status = StatusWord = 0;
    return 0;
  }
  if (!*status) *found = mode;
  return *status;
}

u16 DhpinCheckRec(const u8* record, const u8* key, u16* status) {
  char now[kDateSize];
  if (!DhpinNow(now, status)) return *status;
  const u8* start = record + kOffStart;
  const u8* end = record + kOffEnd;
  const bool period = std::memcmp(start, kPinZeroDate, kDateSize) != 0 &&
                      std::memcmp(end, kPinZeroDate, kDateSize) != 0;
  if (period && (std::memcmp(start, now, kDateSize) > 0 || std::memcmp(now, end, kDateSize) > 0))
    return *status = AlertSet(kAlertBadDate);
  if (AllZero(record + kOffControl, kNumberSize)) return *status;
  if (!key) return *status = AlertSet(kAlertHashIncongruous);
  Wiped<8> mac;
  if (DhpinMac(record, key, mac.b, status)) return *status;
  if (CRYPTO_memcmp(mac.b, record + kOffControl, kNumberSize) != 0) *status = AlertSet(kAlertHashIncongruous);
  return *status;
}

u16 DhpinRekey(u8* record, const u8* newKey, const u8* oldKey, u16* status) {
  if (!newKey && !oldKey) {
    *status = AlertSet(kAlertMissingOption);
    return 0;
  }
  Wiped<8> mac, value;
  u8* xserver = record + kOffXserver;
  u8* control = record + kOffControl;
  if (oldKey && !*status && !DhpinMac(record, oldKey, mac.b, status) &&
      CRYPTO_memcmp(mac.b, control, kNumberSize) == 0) {
    if (!DesOneBlock(xserver, value.b, oldKey, 1, status)) {
      std::memcpy(xserver, value.b, kNumberSize);
      std::memset(control, 0, kNumberSize);
    }
  }
  if (newKey && !*status && AllZero(control, kNumberSize)) {
    if (!DesOneBlock(xserver, value.b, newKey, 0, status)) {
      std::memcpy(xserver, value.b, kNumberSize);
      DhpinMac(record, newKey, control, status);
    }
  }
  return *status ? 0 : 1;
}

namespace {

// ---- gen -----------------------------------------------------------------------

struct GenPlan {
  i32 count;
  char start[kDateSize];
  char end[kDateSize];
};

// The date option as its 19 characters.
u16 DateText(OptRow* rows, const char* name, char out[19]) {
  OptRow* row = OptGet(rows, name);
  Value text{};
  if (u16 code = ValConvert(&row->value, &text, kValString)) return AlertSet(MapLibCode(code));
  const bool whole = text.text && text.length >= kDateSize;
  if (whole) std::memcpy(out, text.text, kDateSize);
  ValRelease(&text);
  return whole ? 0 : AlertSet(kAlertBadDate);
}

// numpin and the validity period, checked before anything is written.
u16 ReadPlan(OptRow* rows, GenPlan& plan) {
  plan.count = FileMacroNumber(rows, "numpin");
  if (plan.count < 0) return AlertSet(kAlertBadValue);
  std::memcpy(plan.start, kPinZeroDate, kDateSize);
  std::memcpy(plan.end, kPinZeroDate, kDateSize);
  const bool start = FileMacroGiven(rows, "datai"), end = FileMacroGiven(rows, "dataf");
  // A period has both ends; one alone is refused rather than dropped.
  if (start != end) return AlertSet(kAlertMissingOption);
  if (!start) return 0;
  if (ValCompare(&OptGet(rows, "datai")->value, &OptGet(rows, "dataf")->value) >= 0) return AlertSet(kAlertBadDate);
  if (u16 code = DateText(rows, "datai", plan.start)) return code;
  return DateText(rows, "dataf", plan.end);
}

// The group of a run.
struct Group {
  MpBuf p, g;
  u8 pBytes[8] = {};
  Wiped<8> seed;  // GENKMM's key: the seed of every draw
};

u16 MakeGroup(const u8 clockSeed[8], Group& group, u16* status) {
  if (GENKMM(group.seed.b, clockSeed, status)) return *status;
  group.g.w[0] = 1;
  group.g.w[1] = kGenerator;
  if (DHPARAM(group.seed.b, &kPinBits, group.p.w, group.g.w, status)) return *status;
  if (GroupBytes(group.p.w, group.pBytes, status) != kPinBytes && !*status) *status = AlertSet(kAlertBadEncoding);
  return *status;
}

// One draw into the record image and the PIN's bytes: true when it can be
// stored, false to draw again or after an alert.
bool Draw(Group& group, u8* record, const u8* key, u8 pin[8], u16* status) {
  MpBuf xs, ys, xc, yc, z;
  Wiped<8> xsBytes, zBytes;
  if (DHPH1(group.p.w, group.g.w, group.seed.b, &kPinBits, xs.w, ys.w, status)) return false;
  const u32 xsLength = GroupBytes(xs.w, xsBytes.b, status);
  if (*status || DHPH1(group.p.w, group.g.w, group.seed.b, &kPinBits, xc.w, yc.w, status)) return false;
  if (DHPH2(yc.w, xs.w, group.p.w, z.w, status)) return false;
  const u32 ycLength = GroupBytes(yc.w, pin, status);
  if (*status) return false;
  const u32 zLength = GroupBytes(z.w, zBytes.b, status);
  if (*status) return false;
  if (xsLength != kPinBytes || ycLength != kPinBytes) return false;

  const u32 n = kPinBytes;
  const u16 one = 1;
  if (RIPEMD(pin, &n, &one, &one, record + kOffHash, status)) return false;
  std::memset(record + kOffZserver, 0, kNumberSize);
  std::memcpy(record + kOffZserver, zBytes.b, zLength);
  if (key) {
    if (DesOneBlock(xsBytes.b, record + kOffXserver, key, 0, status)) return false;
    if (DhpinMac(record, key, record + kOffControl, status)) return false;
  } else {
    std::memcpy(record + kOffXserver, xsBytes.b, kNumberSize);
    std::memset(record + kOffControl, 0, kNumberSize);
  }
  return true;
}

// The PIN's line: its 16 digits and their FCS16. 204 when it cannot be
// written.
u16 WritePinLine(UfFile* pins, const u8 pin[8], u16* status) {
  char digits[2 * kPinBytes + 1] = {};
  u32 n = kPinBytes, length = 0;
  u16 crc = 0;
  const u16 fresh = 1;
  if (RHEX(pin, &n, digits, &length, status) || FCS16(pin, &n, &crc, &fresh, status)) return *status;
  if (UfPrintf(pins, "%s %04X\n", digits, unsigned{crc}) != 0 || UfError(pins)) *status = AlertSet(kAlertCannotWrite);
  OPENSSL_cleanse(digits, sizeof digits);
  return *status;
}

u16 GenPins(u32* db, u32* ndx, UfFile* pins, const GenPlan& plan, const u8 clockSeed[8], const u8* key,
            u16* status) {
  Group group;
  if (MakeGroup(clockSeed, group, status)) return *status;
  for (i32 made = 0; made < plan.count && !*status;) {
    Wiped<kSize> record;
    Wiped<8> pin;
    std::memcpy(record.b + kOffP, group.pBytes, kNumberSize);
    std::memcpy(record.b + kOffStart, plan.start, kDateSize);
    std::memcpy(record.b + kOffEnd, plan.end, kDateSize);
    if (!DhpinNow(reinterpret_cast<char*>(record.b + kOffCreated), status)) break;
    if (!Draw(group, record.b, key, pin.b, status)) continue;
    if (INITREC(db, status) || DhpinPutFields(db, record.b, status)) break;
    if (ADDKREC(db, ndx, status) == kAlertNdxDuplicateKey) {
      *status = StatusWord = 0;  // a PIN already given: another one
      continue;
    }
    if (*status || WritePinLine(pins, pin.b, status)) break;
    ++made;
  }
  return *status;
}

// Closes the index and the archive; a failure becomes the result only when
// none stands.
void CloseDb(u32* db, u32* ndx, u16* status) {
  if (*ndx) {
    u16 code = 0;
    StatusWord = 0;
    if (CLOSENDX(db, ndx, &code) && !*status) *status = code;
  }
  if (*db) {
    u16 code = 0;
    StatusWord = 0;
    if (CLOSEDB(db, &code) && !*status) *status = code;
  }
}

u16 DhpinGen(OptRow* rows) {
  StatusWord = 0;
  TraceBuffersHidden hidden;
  const char* dbName = TextOption(rows, "dbname");
  const char* ixName = TextOption(rows, "ixname");
  const bool clever = FileMacroGiven(rows, "clever"), replace = FileMacroGiven(rows, "o");
  UfConv* conv = nullptr;
  GenPlan plan{};
  u16 status = OptXtbl(rows, "usrpin", &conv);
  if (!status) status = ReadPlan(rows, plan);
  if (!status && clever && !replace && (Exists(dbName) || Exists(ixName))) status = AlertSet(kAlertOutputExists);
  UfFile* pins = nullptr;
  if (!status) {
    pins = OptOpenFile(rows, "usrpin", kUfText | kUfWrite, conv, &status);
    if (!pins && !status) status = AlertSet(kAlertCannotOpenOutput);
  }
  PinKey key;
  ReadKey(rows, "key1", key);
  Wiped<8> clockSeed;
  if (!status) {
    DhpinClockSeed(clockSeed.b);
    const u32 now = ClockSecs();
    INITRAND(&now, &status);
  }
  // A database that could not be made must not leave the PINs to an old one.
  if (!status && clever) status = DhpinCreateDb(dbName, ixName, replace);
  u32 db = 0, ndx = 0;
  if (!status) DhpinOpenDb(&db, &ndx, dbName, ixName, &status);
  if (!status) GenPins(&db, &ndx, pins, plan, clockSeed.b, key.get(), &status);
  if (pins && UfClose(pins) != 0 && !status) status = AlertSet(kAlertCannotCloseOutput);
  CloseDb(&db, &ndx, &status);
  XtblFree(rows, conv);
  return status;
}

// ---- chk -----------------------------------------------------------------------

// The PIN text as its 8 bytes: 252 for a text of another length.
u16 PinBytes(const char* text, u8 pin[8], u16* status) {
  if (std::strlen(text) != 2 * kPinBytes) return *status = AlertSet(kAlertPinIncongruous);
  Value upper{};
  if (u16 code = ValSetText(&upper, text, 2 * kPinBytes)) return *status = AlertSet(MapLibCode(code));
  if (u16 code = ValUpper(&upper, &upper)) {
    ValRelease(&upper);
    return *status = AlertSet(MapLibCode(code));
  }
  const u32 n = 2 * kPinBytes;
  u32 out = 0;
  EHEX(upper.text, &n, pin, &out, status);
  OPENSSL_cleanse(upper.text, n);
  ValRelease(&upper);
  return *status;
}

u16 CheckPin(u32* db, u32* ndx, const char* text, const u8* key, u16* status) {
  Wiped<8> pin, xs;
  Wiped<20> hash;
  Wiped<kSize> record;
  if (PinBytes(text, pin.b, status)) return *status;
  const u32 n = kPinBytes;
  const u16 one = 1;
  if (RIPEMD(pin.b, &n, &one, &one, hash.b, status)) return *status;
  u16 found = 0;
  if (DhpinFind(db, ndx, hash.b, &found, status)) return *status;
  if (!found || GETRCNDX(db, ndx, status)) return *status = AlertSet(kAlertPinIncongruous);
  if (DhpinGetFields(db, record.b, status) || DhpinCheckRec(record.b, key, status)) return *status;
  if (key) {
    if (DesOneBlock(record.b + kOffXserver, xs.b, key, 1, status)) return *status;
  } else {
    std::memcpy(xs.b, record.b + kOffXserver, kNumberSize);
  }
  MpBuf yc, x, p, z;
  if (BATOUSV(pin.b, &n, yc.w, status) || BATOUSV(xs.b, &n, x.w, status) ||
      BATOUSV(record.b + kOffP, &n, p.w, status))
    return *status;
  if (DHPH2(yc.w, x.w, p.w, z.w, status)) return *status;
  Wiped<8> zBytes;
  const u32 zLength = GroupBytes(z.w, zBytes.b, status);
  if (*status) return *status;
  if (CRYPTO_memcmp(zBytes.b, record.b + kOffZserver, zLength) != 0) *status = AlertSet(kAlertPinIncongruous);
  return *status;
}

u16 DhpinChk(OptRow* rows) {
  StatusWord = 0;
  TraceBuffersHidden hidden;
  UfConv* conv = nullptr;
  u16 status = OptXtbl(rows, nullptr, &conv);
  PinKey key;
  ReadKey(rows, "key1", key);
  u32 db = 0, ndx = 0;
  if (!status) DhpinOpenDb(&db, &ndx, TextOption(rows, "dbname"), TextOption(rows, "ixname"), &status);
  if (!status) CheckPin(&db, &ndx, TextOption(rows, "pin"), key.get(), &status);
  CloseDb(&db, &ndx, &status);
  XtblFree(rows, conv);
  return status;
}

// ---- cryp ----------------------------------------------------------------------

// A byte-for-byte copy of the archive in an exclusive temporary beside it:
// 0, or 107 when the archive cannot be read or the copy written.
u16 CopyArchive(const char* name, TempFile& copy, mode_t* mode) {
  const int in = OpenRegularFile(name, O_RDONLY, 0);
  if (in < 0) return AlertSet(kAlertDbCannotOpen);
  struct stat st;
  const int out = ::fstat(in, &st) == 0 ? copy.Make(name, ".dhpindb") : -1;
  bool whole = out >= 0;
  if (whole) *mode = st.st_mode & 07777;
  char block[65536];
  while (whole) {
    const ssize_t got = ::read(in, block, sizeof block);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      whole = got == 0;
      break;
    }
    for (ssize_t put = 0; whole && put < got;) {
      const ssize_t wrote = ::write(out, block + put, static_cast<size_t>(got - put));
      if (wrote < 0 && errno == EINTR) continue;
      whole = wrote > 0;
      if (whole) put += wrote;
    }
  }
  OPENSSL_cleanse(block, sizeof block);
  ::close(in);
  if (out >= 0 && ::close(out) != 0) whole = false;
  return whole ? 0 : AlertSet(kAlertDbCannotOpen);
}

// The file a name stands for: a symbolic link's target, so that the link
// stays when the archive is replaced.
std::string RealTarget(const char* name) {
  struct stat st;
  if (::lstat(name, &st) != 0 || !S_ISLNK(st.st_mode)) return name;
  char* real = ::realpath(name, nullptr);
  if (!real) return name;
  std::string target = real;
  std::free(real);
  return target;
}

// The re-keyed copy on disk and in the archive's place, with the archive's
// permissions: 0 or 115.
u16 PlaceCopy(TempFile& copy, const char* name, mode_t mode) {
  const int fd = ::open(copy.name(), O_RDONLY);
  const bool synced = fd >= 0 && ::fsync(fd) == 0 && ::fchmod(fd, mode) == 0;
  if (fd >= 0) ::close(fd);
  if (!synced || !copy.Place(name, true)) return AlertSet(kAlertDbCannotRename);
  return 0;
}

u16 RekeyAll(u32* db, const u8* newKey, const u8* oldKey, u16* status) {
  u32 count = 0;
  if (RECCOUNT(db, &count, status)) return *status;
  for (u32 n = 1; n <= count && !*status; ++n) {
    if (GETREC(db, &n, status) == kAlertDbRecordDeleted) {
      *status = StatusWord = 0;  // left as it is, mark and all
      continue;
    }
    Wiped<kSize> record;
    if (*status || DhpinGetFields(db, record.b, status) || !DhpinRekey(record.b, newKey, oldKey, status)) break;
    if (INITREC(db, status) || DhpinPutFields(db, record.b, status)) break;
    PUTREC(db, &n, status);
  }
  return *status;
}

u16 DhpinCryp(OptRow* rows) {
  StatusWord = 0;
  TraceBuffersHidden hidden;
  const std::string dbName = RealTarget(TextOption(rows, "dbname"));
  UfConv* conv = nullptr;
  u16 status = OptXtbl(rows, nullptr, &conv);
  PinKey newKey, oldKey;
  ReadKey(rows, "key1", newKey);
  ReadKey(rows, "key2", oldKey);
  if (!status && !newKey.given && !oldKey.given) status = AlertSet(kAlertMissingOption);
  TempFile copy;
  mode_t mode = 0600;
  if (!status) status = CopyArchive(dbName.c_str(), copy, &mode);
  u32 db = 0;
  if (!status) {
    const u16 length = copy.length();
    OPENDB(&db, copy.name(), &length, &status);
  }
  if (!status) RekeyAll(&db, newKey.get(), oldKey.get(), &status);
  u32 noIndex = 0;
  CloseDb(&db, &noIndex, &status);
  if (!status) status = PlaceCopy(copy, dbName.c_str(), mode);
  XtblFree(rows, conv);
  return status;
}

// ---- Options and sub-commands ----------------------------------------------------

constexpr OptRow kDbName = OptDef("dbname", kValString, 1, "archivio dei PIN");
constexpr OptRow kIxName = OptDef("ixname", kValString, 1, "indice dell'archivio dei PIN");

constexpr OptRow kGenOptions[] = {
    kDbName,
    kIxName,
    OptDef("usrpin", kValString, 1, "file dei PIN generati"),
    OptDef("numpin", kValLong, 1, "numero di PIN"),
    OptDef("datai", kValDate, 0, "inizio validita'"),
    OptDef("dataf", kValDate, 0, "fine validita'"),
    OptDef("key1", kValString, 0, "chiave 1"),
    OptDef("clever", kValSwitch, 0, "nuovi archivio e indice"),
    OptEnd(),
};
constexpr OptRow kChkOptions[] = {
    kDbName,
    kIxName,
    OptDef("pin", kValString, 1, "PIN, 16 cifre esadecimali"),
    OptDef("key1", kValString, 0, "chiave 1"),
    OptEnd(),
};
constexpr OptRow kCrypOptions[] = {
    kDbName,
    OptDef("key1", kValString, 0, "chiave nuova"),
    OptDef("key2", kValString, 0, "chiave vecchia"),
    OptEnd(),
};

}  // namespace

const SubCmdRow DhpinCommands[] = {
    {"gen", kGenOptions, DhpinGen, "genera PIN e li registra nell'archivio"},
    {"chk", kChkOptions, DhpinChk, "verifica un PIN"},
    {"cryp", kCrypOptions, DhpinCryp, "cambia la chiave dell'archivio dei PIN"},
    SubCmdEnd(),
};

}  // namespace qel

extern "C" {

QEL_API u16 QELCALL DHPIN(const char* command, const u32* length, u16* status) {
  return qel::MacroRun(409, qel::DhpinCommands, command, length, status);
}

}  // extern "C"
