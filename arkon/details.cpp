// The member details of V and the library summary (details.h).
#include "arkon/details.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "arkon/commands.h"
#include "arkon/dates.h"
#include "arkon/library_format.h"
#include "arkon/listing.h"
#include "arkon/result_file.h"
#include "arkon/results.h"
#include "arkon/run_state.h"

namespace qel::arkon {
namespace {

// Turns a member's header and its system-dependent description block into the lines of the V
// listing, and prints the summary of the library. Description reads the block by offset and gives
// 0 past its end, so FormatAttributes and FormatOrganisation can pick the fixed offsets of each
// origin system without testing lengths, except where 0 is itself a meaningful code. PrintFileInfo
// chooses between the quick line and the full details; for the latter it collects the texts of
// both formatters first, then prints them in two columns, with EnvName overlaying part of the
// environment column.
constexpr const char* kRule = "\n------------------------------------------------------------------------------";
constexpr const char* kNoField = "*-*-*-*-*";
constexpr const char* kNoAttributes400 = "*-*-*-*";
constexpr u32 kMacHeaderLength = 51;  // a Macintosh record length counts it
constexpr size_t kEnvNameAt = 23;     // the line's leading line feed counted

// Declared apart from its definition because GCC takes a trailing attribute only on a declaration;
// with it the compiler checks the arguments against the format. Results longer than 511 characters
// are cut.
std::string Printed(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Printed(const char* format, ...) {
  char buffer[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  return buffer;
}

// The description block as far as the member's own length L goes.
class Description {
 public:
  // The smallest of the length the header gives, the bytes held and the size of desc bounds every
  // read, so Byte cannot index past desc. The header is kept by reference and must outlive this
  // object.
  explicit Description(const FileHeader& h)
      : h_(h), length_(std::min<u32>({DescBlockLength(h), h.descHeld, static_cast<u32>(h.desc.size())})) {}
  // The length by the header alone, not limited to the bytes held; Holds and Byte use length_
  // instead.
  u32 length() const { return DescBlockLength(h_); }
  bool Holds(u32 at) const { return at < length_; }
  u8 Byte(u32 at) const { return Holds(at) ? h_.desc[at] : 0; }
  u16 U16(u32 at) const { return static_cast<u16>(Byte(at) | Byte(at + 1) << 8); }
  // Least significant byte first: 78 56 34 12 (hex) reads as 0x12345678. Bytes past the end count
  // as 0, so a field cut short still gives a value.
  u32 U32(u32 at) const {
    return static_cast<u32>(Byte(at)) | static_cast<u32>(Byte(at + 1)) << 8 | static_cast<u32>(Byte(at + 2)) << 16 |
           static_cast<u32>(Byte(at + 3)) << 24;
  }
  // n EBCDIC characters in ASCII, up to the first NUL.
  std::string Text(u32 at, u32 n) const {
    std::string out;
    for (u32 i = 0; i < n; ++i) {
      char c = static_cast<char>(kEbcdicToAscii[Byte(at + i)]);
      if (c == '\0') break;
      out += c;
    }
    return out;
  }
  // The decimal number that n EBCDIC characters write (leading blanks
  // skipped, digits up to the first other character).
  u32 Decimal(u32 at, u32 n) const {
    std::string text = Text(at, n);
    size_t i = text.find_first_not_of(' ');
    u32 value = 0;
    // A field of blanks leaves i at npos, so the loop does not run and the value is 0; " 080 "
    // gives 80.
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) value = value * 10 + static_cast<u32>(text[i] - '0');
    return value;
  }

 private:
  const FileHeader& h_;
  u32 length_;
};

// The system is in the high four bits; the constants below are shifted alike, so the low bits play
// no part in the switches.
int Origin(const FileHeader& h) { return h.origin >> 4; }

constexpr int kPcDos = kOriginPcDos >> 4, kDecVms = kOriginDecVms >> 4, kAs400 = kOriginAs400 >> 4,
              kIbmMvs = kOriginIbmMvs >> 4, kIbmCms = kOriginIbmCms >> 4, kUnix = kOriginUnix >> 4,
              kPcOs2 = kOriginPcOs2 >> 4, kVse = kOriginVse >> 4, kMac = kOriginMac >> 4;

// "label 'abcd'" with a Macintosh four-character code, most significant
// byte first; a NUL ends the text, as it ends a C string.
std::string FourChars(const char* label, u32 code) {
  // 0x54455854 with label "Type" gives "Type 'TEXT'". A NUL cuts off the closing quote as well, so
  // code 0 gives "Type '".
  std::string out = std::string(label) + " '";
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>(code >> shift);
  out += "'";
  return out.substr(0, out.find('\0'));
}

// VSAM and the other kinds of the IBM host systems.
const char* HostKind(char kind, bool mvs) {
  // The letter must be upper case. Kinds that belong to the other system, and unknown ones, give
  // an empty name.
  switch (kind) {
    case 'C': return mvs ? "" : "CMS";
    case 'E': return "VSAM-ESDS";
    case 'K': return "VSAM-KSDS";
    case 'O': return mvs ? "PDS" : "";
    case 'R': return "VSAM-RRDS";
    case 'S': return mvs ? "SEQ" : "";
    case 'V': return "VSAM";
    default: return "";
  }
}

void PrintDateTime(const char* format, u32 seconds) {
  char time[9], date[11];
  FormatDate(seconds, time, date);
  // The format must take two strings, date first, although FormatDate fills the time first.
  std::printf(format, date, time);
}

}  // namespace

std::string& FormatAttributes(const FileHeader& h, std::string& out) {
  Description d(h);
  out.clear();
  switch (Origin(h)) {
    case kPcDos:
    case kPcOs2: {
      static constexpr const char* kBits[] = {"R ", "H ", "S ", "V ", "D ", "A "};
      // Clear bits leave no gap: 0x21 gives "R A ".
      for (int bit = 0; bit < 6; ++bit)
        if (d.Byte(0) & (1 << bit)) out += kBits[bit];
      break;
    }
    case kDecVms:
    case kIbmMvs:
    case kVse:
      out = kNoField;
      break;
    case kAs400: {
      std::string text = d.Text(5, 10);
      out = text == std::string(10, ' ') ? kNoAttributes400 : text;
      break;
    }
    case kIbmCms:
      // An absent character shows as the placeholder rather than as an empty field.
      out = kEbcdicToAscii[d.Byte(8)] == 0 ? kNoField : d.Text(8, 1);
      break;
    case kUnix: {
      u32 mode = d.U32(0);
      // 0x6000 includes the 0x4000 bit, so the block device must be tested before the directory.
      // Mode 0x41ED (octal 40755) comes out as "drwxr-xr-x".
      out += (mode & 0x6000) == 0x6000 ? 'b' : (mode & 0x4000) ? 'd' : '-';
      static constexpr struct {
        u32 bit;
        char c;
      } kRwx[] = {{0x100, 'r'}, {0x80, 'w'}, {0x40, 'x'}, {0x20, 'r'}, {0x10, 'w'},
                  {0x08, 'x'},  {0x04, 'r'}, {0x02, 'w'}};
      for (const auto& r : kRwx) out += (mode & r.bit) ? r.c : '-';
      // The last place is shared: the 0x200 bit shows as t there and hides whether the x bit is
      // set.
      out += (mode & 0x200) ? 't' : (mode & 0x01) ? 'x' : '-';
      break;
    }
    case kMac:
      out = Printed("0x%8lX", static_cast<unsigned long>(d.U32(4)));
      break;
    default:
      break;
  }
  return out;
}

void FormatOrganisation(const FileHeader& h, Organisation& out) {
  Description d(h);
  out = Organisation{};
  switch (Origin(h)) {
    case kPcDos:
    case kUnix:
      out.organisation = "STREAM";
      out.recordFormat = kNoField;
      break;
    case kPcOs2:
      out.organisation = d.Byte(2) == 1 ? "HPFS" : "FAT";
      // The extended attributes are judged from the length in the header, so the suffix appears
      // even when fewer bytes are held.
      if (d.length() > 3) out.organisation += "-EA";
      out.recordFormat = kNoField;
      break;
    case kMac:
      out.organisation = "STREAM";
      out.recordFormat = kNoField;
      // Byte 8 decides whether the Macintosh fields are used; EnvName makes the same test. Without
      // them the member is shown as a plain stream.
      if (d.Byte(8) != 0) {
        u32 whole = d.U32(0);
        // 1075 gives 1024; a length below 51 gives 0 instead of wrapping around in the unsigned
        // subtraction.
        out.recordLength = whole >= kMacHeaderLength ? whole - kMacHeaderLength : 0;
        out.organisation = FourChars("Type", d.U32(24));
        out.recordFormat = FourChars("Creator", d.U32(28));
      }
      break;
    case kDecVms: {
      // Code 0 means SEQ here, and a missing byte also reads as 0, so presence is tested first;
      // otherwise a short block would be shown as sequential. Byte 35 is guarded likewise, as its
      // code 0 is UDF.
      if (d.Holds(33)) {
        switch (d.Byte(33)) {
          case 0x00: out.organisation = "SEQ"; break;
          case 0x10: out.organisation = "REL"; break;
          case 0x20: out.organisation = Printed("IND-%d", d.Byte(2)); break;
          default: break;
        }
      }
      static constexpr const char* kFormats[] = {"UDF", "FIX", "VAR", "VFC", "STM", "STM-LF", "STM-CR"};
      if (d.Holds(35) && d.Byte(35) < std::size(kFormats)) out.recordFormat = kFormats[d.Byte(35)];
      out.recordLength = d.U16(58);
      break;
    }
    case kAs400:
      out.organisation = d.Text(0, 5);
      out.recordFormat = "FIX";
      // Most significant byte first, unlike U16: 0x01 0x90 is 400.
      out.recordLength = d.Byte(15) * 256u + d.Byte(16);
      break;
    case kIbmCms: {
      // An empty text gives the NUL that ends the C string, which HostKind answers with an empty
      // name.
      char kind = Upcased(d.Text(0, 1)).c_str()[0];
      out.organisation = HostKind(kind, false);
      out.recordFormat = kind == 'V' ? kNoField : d.Text(1, 2);
      out.recordLength = d.Decimal(3, 5);
      break;
    }
    case kIbmMvs:
    case kVse: {
      char kind = Upcased(d.Text(0, 1)).c_str()[0];
      out.organisation = HostKind(kind, true);
      // The format takes four characters here against two for CMS, so the length moves from offset
      // 3 to offset 5 and the block length follows at 10.
      out.recordFormat = kind == 'V' ? kNoField : d.Text(1, 4);
      out.recordLength = d.Decimal(5, 5);
      out.blockLength = d.Decimal(10, 5);
      break;
    }
    default:
      break;
  }
}

void EnvName(const FileHeader& h, std::string& line) {
  Description d(h);
  // The whole origin byte is compared here, low bits included, and any other line is left as it
  // is.
  if (h.origin != kOriginMac || d.Byte(8) == 0) return;
  const char* processor = d.Byte(23) != 0 ? "M68K" : "PPC";
  std::string text = Printed("%d.%d %s", static_cast<signed char>(d.Byte(20)), static_cast<signed char>(d.Byte(21)),
                             processor);
  if (d.Byte(11) == '+' && d.Byte(12) == 'H')
    text += " HFS+";
  else if (d.Byte(11) == 'D' && d.Byte(12) == 'B')
    text += " HFS";
  // The line is lengthened first because replace throws when its position lies past the end. Equal
  // lengths are exchanged, so the Password column does not move. The name column starts at 19, so
  // its first four characters stay, and "10.1 M68K HFS+" fills it exactly up to 37.
  if (line.size() < kEnvNameAt + text.size()) line.resize(kEnvNameAt + text.size(), ' ');
  line.replace(kEnvNameAt, text.size(), text);
}

void PrintFileInfo(RunState& run) {
  const OptionBlock& opt = run.opt;
  const FileHeader& h = run.file;
  if (opt.quick) {
    PrintColumns(run);
    PrintResultLine(run);
    if ((opt.listing & kListDates) && !opt.silent) {
      PrintDateTime(" %s %s", h.fileDate);
      std::printf(" %10lu %08lX", static_cast<unsigned long>(h.fileDate), static_cast<unsigned long>(h.checkValue));
    }
    return;
  }
  // An earlier error is kept: a failed quick line sets its own result only while run.result is
  // still good. Either way the next test then skips the details.
  if (opt.esito && PrintQuickLine(run, kResultOk) != kResultOk && run.result == kResultOk)
    run.result = kResultEsitoWrite;
  if (opt.silent || run.result != kResultOk) return;
  std::string attributes;
  FormatAttributes(h, attributes);
  Organisation org;
  FormatOrganisation(h, org);
  std::printf("\nNome File ....... %s", Upcased(MemberDisplayName(run)).c_str());
  std::printf("\nLung. Originale . %-18lu  Lung. Compressa .... %-10lu", static_cast<unsigned long>(h.originalLength),
              static_cast<unsigned long>(h.memberLength));
  std::printf("\n%%Cmp ............ %-18.1lf  Tipo Compressione .. %02d",
              CompressionRatio(h.originalLength, h.memberLength), h.type);
  // The eight digits and the blanks make 20 characters, as wide as an 18-character column with its
  // two blanks, so the right-hand labels line up.
  std::printf("\nCRC 32 .......... %08lX %10s ", static_cast<unsigned long>(h.checkValue), " ");
  PrintDateTime("Data Compressione .. %s %s", h.compressed);
  std::printf("\nAttributi File .. %-18s  Data Orig. File .... ", attributes.c_str());
  PrintDateTime("%s %s", h.fileDate);
  std::printf("\nOrganizzazione .. %-18s  Formato Record...... %-10s", org.organisation.c_str(),
              org.recordFormat.c_str());
  std::printf("\nLunghezza Record  %-18lu  Lunghezza Blocco.... %-10lu", static_cast<unsigned long>(org.recordLength),
              static_cast<unsigned long>(org.blockLength));
  // Built as a string instead of being printed at once, so that EnvName can write into it. It must
  // begin with the line feed, which kEnvNameAt counts.
  std::string line = Printed("\nAmbiente Origine  %-18s  Password ........... %s\n", Environment(h.origin).name,
                             (h.flags & kFlagFilePassword) ? "SI " : "NO ");
  EnvName(h, line);
  std::printf("%s", line.c_str());
  if (h.textLength > 0) std::printf("Testo ........... %s\n", h.text);
  std::printf("   ");
}

void PrintLibInfo(RunState& run) {
  const OptionBlock& opt = run.opt;
  const LibHeader& lib = run.lib;
  if (opt.silent) return;
  std::fputs(kRule, stdout);
  std::printf("\nNome Libreria ... %s", ListingName(opt.library).c_str());
  // The end offset of the library, not a sum of member lengths, stands as its compressed size,
  // here and in the ratio.
  std::printf("\nLung. Originale.. %-18lu  Lung. Compressa..... %-10lu", static_cast<unsigned long>(lib.totalOriginal),
              static_cast<unsigned long>(lib.endOffset));
  std::printf("\n%%Cmp............. %-18.1f  Numero Files........ %-10u",
              CompressionRatio(lib.totalOriginal, lib.endOffset), static_cast<unsigned>(lib.memberCount));
  char createdTime[9], createdDate[11], updatedTime[9], updatedDate[11];
  FormatDate(lib.created, createdTime, createdDate);
  FormatDate(lib.updated, updatedTime, updatedDate);
  std::printf("\nData Creazione... %s %s Data Aggiornamento.. %s %s", createdDate, createdTime, updatedDate,
              updatedTime);
  // A library without password carries 8 blanks as its check.
  static constexpr u8 kNoPassword[kPasswordCheckSize] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
  // This tells only whether a password is set; one byte other than a blank is enough for "SI".
  bool password = std::memcmp(lib.passwordCheck, kNoPassword, sizeof kNoPassword) != 0;
  std::printf("\nPassword......... %-19s ", password ? "SI " : "NO ");
  // Each half of the version byte is one hexadecimal digit: 0x21 prints as 2.1.
  std::printf("Versione Arkon ..... %X.%X", lib.version >> 4, lib.version & 0x0F);
  std::fputs(kRule, stdout);
  if (opt.noLogo) std::fputs("\n", stdout);
}

}  // namespace qel::arkon
