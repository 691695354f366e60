// ASN1: the readable text dump of a BER or DER file.
//
// The dump is LF text. It opens with a legend box of ten lines, each a "+",
// 76 characters and a "+": the input file's name centred between two rules
// (it starts at column (79 - n) / 2, the first "+" being column 0; a name
// longer than 76 characters keeps its last 76), then the legend of the
// three columns and the heading " BI TAG BT + DESCRIZIONE".
//
// Then every object has one line: its offset in the file right-aligned in
// four places, its identifier octet in two hexadecimal digits, its length
// right-aligned in four places or "NDEF" for an indefinite length, and ": "
// (14 characters in all); two blanks per nesting level; the type's name and
// its value. A line that continues an object starts with the continuation
// prefix, 12 blanks and ": ", so the columns stay readable:
//
//      0 30    3: SEQUENCE {
//      2 02    1:   INTEGER 5
//               :   }
//
// Values by type: INTEGER and ENUMERATED of up to 4 octets as decimal
// numbers (an ENUMERATED by the name of an algorithm, or of a mode when it
// comes right after another ENUMERATED), BOOLEAN as TRUE or FALSE, object
// identifiers by their name in the table of asn1_oid_names.cpp or else as
// their arcs between single quotes, the string types and ObjectDescriptor
// as text between single quotes (48 characters a line, an octet below 0x20
// or 0xFF as '.', at most 3072 characters), everything else in hexadecimal
// (16 octets a line, at most 1024 octets). Longer values end with a note of
// how much was skipped. Constructed objects open a brace on their line and
// close it on a line of their own; their children are indented one level
// deeper. An end-of-contents pair closes an indefinite length and prints no
// line. With `dis`, an OCTET or BIT STRING whose contents are DER is marked
// ", incapsula" and its contents walked two levels deeper.
//
// The file is read forward, one object at a time, and never held in memory.
// The walk keeps in step with the file whatever a value holds: after a
// primitive object is described the reading position is set to the end of
// its contents, and the bytes an object took are the change of position,
// for definite and indefinite lengths alike. A walk stops at the first
// failure (29 for anything malformed: a cut header or value, a long length
// of 5 or more octets, a length of 2^31 or more, an identifier of more than
// 64 octets, children longer than their parent, nesting deeper than
// kMaxLevel), and every open brace still gets its closing line. Contents
// that only look like DER never fail a dump with `dis`: a candidate is
// walked silently first, and only a walk that fills it exactly and meets
// no failure makes it encapsulated; otherwise it is dumped in hexadecimal.
#include "macros/asn1.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support/alerts.h"
#include "support/alert_codes.h"
#include "support/file_layer.h"
#include "support/macro_frame.h"
#include "support/option_parser.h"

namespace qel {

namespace {

using i64 = std::int64_t;
using u64 = std::uint64_t;

// The top-level walk's byte count: a file longer than this overruns it.
constexpr i64 kTopRemaining = 0x7FFFFFFF;
// Nesting deeper than this fails the walk (the walk recurses once a level).
constexpr u32 kMaxLevel = 128;
constexpr u32 kHexShown = 1024;
constexpr u32 kTextShown = 3072;
constexpr u32 kTextOnObjectLine = 40;
constexpr u32 kTextLine = 48;
constexpr u32 kHexLine = 16;
constexpr u32 kOidLongest = 64;
// Hexadecimal and text lines are indented for at most this level.
constexpr u32 kValueLevelCap = 8;
constexpr u32 kLongLength = 0x80000000u;
constexpr u32 kFlushAt = 1 << 16;
constexpr char kPrefix[] = "            : ";
constexpr u32 kPrefixWidth = 14;

constexpr u8 kClassMask = 0xC0;
constexpr u8 kApplication = 0x40;
constexpr u8 kContextSpecific = 0x80;
constexpr u8 kConstructed = 0x20;
constexpr u8 kTagMask = 0x1F;
constexpr u8 kEnumerated = 0x0A;

// ---- Name tables -------------------------------------------------------

const char* const kUniversalNames[32] = {
    "End-of-contents octets", "BOOLEAN", "INTEGER", "BIT STRING", "OCTET STRING", "NULL", "OBJECT IDENTIFIER",
    "ObjectDescriptor", "EXTERNAL", "REAL", "ENUMERATED", "EMBEDDED PDV (1993)", "Unknown (Reserved)",
    "Unknown (Reserved)", "Unknown (Reserved)", "Unknown (Reserved)", "SEQUENCE", "SET", "NumericString",
    "PrintableString", "TeletexString", "VideotexString", "IA5String", "UTCTime", "GeneralizedTime",
    "GraphicString", "VisibleString", "GeneralString", "UniversalString (1993)", "Unknown (Reserved)",
    "BMPString (1993)", "Unknown (Reserved)",
};

struct NumberName {
  i32 value;
  const char* name;
};

constexpr NumberName kAlgorithms[] = {
    {0, "CRYPT_ALGO_NONE"},      {1, "CRYPT_ALGO_DES"},       {2, "CRYPT_ALGO_3DES"},      {3, "CRYPT_ALGO_IDEA"},
    {4, "CRYPT_ALGO_CAST"},      {5, "CRYPT_ALGO_RC2"},       {6, "CRYPT_ALGO_RC4"},       {7, "CRYPT_ALGO_RC5"},
    {8, "CRYPT_ALGO_SAFER"},     {9, "CRYPT_ALGO_BLOWFISH"},  {10, "CRYPT_ALGO_GOST"},     {11, "CRYPT_ALGO_SKIPJACK"},
    {100, "CRYPT_ALGO_DH"},      {101, "CRYPT_ALGO_RSA"},     {102, "CRYPT_ALGO_DSS"},     {200, "CRYPT_ALGO_MD2"},
    {201, "CRYPT_ALGO_MD4"},     {202, "CRYPT_ALGO_MD5"},     {203, "CRYPT_ALGO_SHA"},     {204, "CRYPT_ALGO_RIPEMD160"},
};

constexpr NumberName kModes[] = {
    {0, "CRYPT_MODE_NONE"}, {1, "CRYPT_MODE_STREAM"}, {2, "CRYPT_MODE_ECB"},   {3, "CRYPT_MODE_CBC"},
    {4, "CRYPT_MODE_CFB"},  {5, "CRYPT_MODE_OFB"},    {100, "CRYPT_MODE_PKC"},
};

constexpr NumberName kApplicationTags[] = {{0, "TagEncryptedKey"}, {1, "TagPKCEncryptedKey"}};

template <size_t N>
const char* Find(const NumberName (&table)[N], i32 value) {
  for (const NumberName& row : table)
    if (row.value == value) return row.name;
  return nullptr;
}

const char* Asn1TagName(u32 tag) { return kUniversalNames[tag & kTagMask]; }

// The three writers below fill a buffer of at least 48 characters.
void Asn1AppTagName(u32 tag, char* out, size_t room) {
  const char* name = Find(kApplicationTags, static_cast<i32>(tag));
  if (name) std::snprintf(out, room, "%s(%u)", name, tag);
  else std::snprintf(out, room, "Non conosciuto (%u)", tag);
}

void Asn1AlgoName(i32 value, char* out, size_t room) {
  const char* name = Find(kAlgorithms, value);
  std::snprintf(out, room, "%s (%d)", name ? name : "CRYPT_ALGO_UNKNOWN", value);
}

void Asn1ModeName(i32 value, char* out, size_t room) {
  const char* name = Find(kModes, value);
  std::snprintf(out, room, "%s (%d)", name ? name : "CRYPT_MODE_UNKNOWN", value);
}

// ---- One dump ------------------------------------------------------------

struct Header {
  u32 offset;  // of the identifier octet
  u8 identifier;
  u32 length;  // 0 for an indefinite length
  bool indefinite;
};

enum class Next : u8 { Object, End, Failed };

// Whether the contents of the OCTET or BIT STRING at `offset` are
// encapsulated objects, as a silent walk found them.
struct Verdict {
  u32 offset;
  bool holds;
};

// The per-call settings and the state of one dump: the files, the reading
// position, the first failure and the pending output. While `silent` the
// walk writes nothing and raises nothing: it only finds whether a stretch
// of the file is whole objects.
struct DumpRun {
  DumpRun(UfFile* input, UfFile* output, bool dis)
      : in(input), out(output), size(UfSize(input)), pos(UfTell(input, kUfRead)), bitLevel(dis ? 2 : 0),
        octetLevel(dis ? 2 : 0) {}

  UfFile* in;
  UfFile* out;
  u32 size;  // of the input file
  u32 pos;   // the reading position
  u8 bitLevel;    // encapsulation level of BIT STRINGs: 2 with dis, else 0
  u8 octetLevel;  // and of OCTET STRINGs
  u16 failed = 0;
  bool silent = false;
  bool writeFailed = false;
  std::string text;  // written out in pieces of about kFlushAt
  // The verdicts of the candidates met by the silent walk of the outermost
  // candidate, in file order, and the next one the real walk will meet.
  std::vector<Verdict> verdicts;
  size_t nextVerdict = 0;

  void Fail(u16 code) {
    if (failed) return;
    failed = code;
    if (!silent) AlertSet(code);
  }

  // ---- Output

  void Flush() {
    if (text.empty()) return;
    if (UfWrite(out, text.data(), static_cast<u32>(text.size())) != 0) writeFailed = true;
    text.clear();
  }
  void Put(const char* s) {
    if (silent) return;
    text += s;
    if (text.size() >= kFlushAt) Flush();
  }
  void Put(char c) {
    if (!silent) text += c;
  }
  void Putf(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    if (silent) return;
    char line[256];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (n > 0) text.append(line, static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n) : sizeof line - 1);
    if (text.size() >= kFlushAt) Flush();
  }
  void Asn1Indent(u32 n) {
    if (!silent) text.append(2 * static_cast<size_t>(n), ' ');
  }
  void Prefix() { Put(kPrefix); }
  // A line that continues the object: the prefix and the indentation.
  void Continue(u32 indent) {
    Prefix();
    Asn1Indent(indent);
  }

  // ---- Input

  // The next octet, or -1 at the end of the file (or after a read error,
  // which fails the walk with 201).
  int Getc() {
    if (pos >= size) return -1;
    i32 c = UfGetc(in);
    if (c < 0) {
      if (UfError(in)) Fail(kAlertCannotRead);
      return -1;
    }
    ++pos;
    return c;
  }
  // Up to n octets; how many were read.
  u32 Read(u8* to, u32 n) {
    if (n > size - pos) n = size - pos;
    u32 got = n ? UfRead(in, to, n) : 0;
    pos += got;
    if (got < n && UfError(in)) Fail(kAlertCannotRead);
    return got;
  }
  void Seek(u32 to) {
    UfSeek(in, kUfRead, to);
    pos = to;
  }
  // Contents cut by the end of the file: the line is ended, the walk fails.
  void Cut() {
    Put('\n');
    Fail(kAlertAsnParse);
  }
  // Moves to the end of a value; false, after Cut, when it lies past the
  // end of the file.
  bool SkipTo(u64 end) {
    if (end > size) {
      Cut();
      return false;
    }
    if (end != pos) Seek(static_cast<u32>(end));
    return true;
  }
};

i64 Asn1Walk(DumpRun& run, u32 level, i64 remaining, bool indefinite);

// ---- Headers and numbers -------------------------------------------------

// Reads one header: the identifier octet (and, for tag number 31, the
// further tag octets, which are not shown), then the length. At the end of
// the file before an identifier there is no further object.
Next Asn1ReadLen(DumpRun& run, Header& h) {
  h.offset = run.pos;
  int c = run.Getc();
  if (c < 0) return run.failed ? Next::Failed : Next::End;
  h.identifier = static_cast<u8>(c);
  auto cut = [&run] {
    run.Fail(kAlertAsnParse);
    return Next::Failed;
  };
  if ((h.identifier & kTagMask) == kTagMask) {
    do {
      if ((c = run.Getc()) < 0) return cut();
    } while (c & 0x80);
  }
  if ((c = run.Getc()) < 0) return cut();
  h.indefinite = false;
  h.length = 0;
  if (c < 0x80) {
    h.length = static_cast<u32>(c);
    return Next::Object;
  }
  const int octets = c & 0x7F;
  if (octets == 0) {
    h.indefinite = true;
    return Next::Object;
  }
  if (octets >= 5) {
    run.Putf("\nErrore: La lunghezza del campo %d e' troppo grande.\n", octets);
    run.Fail(kAlertAsnParse);
    return Next::Failed;
  }
  for (int i = 0; i < octets; ++i) {
    if ((c = run.Getc()) < 0) return cut();
    h.length = h.length << 8 | static_cast<u32>(c);
  }
  return Next::Object;
}

// Up to 4 content octets as a big-endian two's-complement number; further
// octets are left to the caller, which moves past the whole value.
i32 Asn1ReadInt(DumpRun& run, u32 length) {
  u32 value = 0;
  for (u32 i = 0; i < length && i < 4; ++i) {
    int c = run.Getc();
    if (c < 0) {
      run.Cut();
      return 0;
    }
    if (i == 0 && (c & 0x80)) value = 0xFFFFFFFFu;
    value = value << 8 | static_cast<u32>(c);
  }
  return static_cast<i32>(value);
}

// ---- Values ----------------------------------------------------------------

constexpr char kHexDigits[] = "0123456789ABCDEF";

// The value buffers of the two dumps stay off the stack of the recursion.
[[gnu::noinline]] void Asn1HexDump(DumpRun& run, u32 length, u32 level, bool integer) {
  if (level > kValueLevelCap) level = kValueLevelCap;
  const u32 shown = length < kHexShown ? length : kHexShown;
  u8 bytes[kHexShown];
  const u32 got = run.Read(bytes, shown);
  const bool negative = integer && got > 0 && (bytes[0] & 0x80);
  if (!run.silent) {
    for (u32 i = 0; i < got; ++i) {
      if (i % kHexLine == 0) {
        run.text += '\n';
        run.Continue(level + 1);
      } else {
        run.text += ' ';
      }
      run.text += kHexDigits[bytes[i] >> 4];
      run.text += kHexDigits[bytes[i] & 15];
    }
    if (run.text.size() >= kFlushAt) run.Flush();
  }
  if (got < shown) return run.Cut();
  if (length > kHexShown) {
    run.Put('\n');
    run.Continue(level + 5);
    run.Putf("%c Numero %u bytes saltati %c", '[', length - kHexShown, ']');
    if (!run.SkipTo(static_cast<u64>(run.pos) + (length - kHexShown))) return;
  }
  run.Put('\n');
  if (negative) {
    run.Continue(level + 1);
    run.Put("Attenzione : Il valore Integer e' negativo\n");
  }
}

[[gnu::noinline]] void Asn1TextDump(DumpRun& run, u32 length, u32 level) {
  if (level > kValueLevelCap) level = kValueLevelCap;
  const u32 shown = length < kTextShown ? length : kTextShown;
  u8 bytes[kTextShown];
  const u32 got = run.Read(bytes, shown);
  if (!run.silent) {
    if (length <= kTextOnObjectLine) run.text += " '";
    for (u32 i = 0; i < got; ++i) {
      if (length > kTextOnObjectLine && i % kTextLine == 0) {
        if (i) run.text += '\'';
        run.text += '\n';
        run.Continue(level + 1);
        run.text += '\'';
      }
      run.text += bytes[i] < 0x20 || bytes[i] == 0xFF ? '.' : static_cast<char>(bytes[i]);
    }
  }
  if (got < shown) return run.Cut();
  if (length > kTextShown) {
    run.Put("'\n");
    run.Continue(level + 5);
    run.Putf("%c Numero %u caratteri saltati %c", '[', length - kTextShown, ']');
    if (!run.SkipTo(static_cast<u64>(run.pos) + (length - kTextShown))) return;
  } else {
    run.Put('\'');
  }
  run.Put('\n');
}

// The warning line of a value that has no octet to show.
void ZeroLength(DumpRun& run, u32 level) {
  run.Put('\n');
  run.Continue(level + 1);
  run.Put("Attenzione: L'Object ha lunghezza pari a zero byte.\n");
}

void ObjectIdentifier(DumpRun& run, u32 length, u32 level) {
  if (length > kOidLongest) {
    run.Putf("\nErrore: La lunghezza dell'Object Identifier %u e' troppo grande.\n", length);
    return run.Fail(kAlertAsnParse);
  }
  if (length == 0) return ZeroLength(run, level);
  u8 octets[kOidLongest];
  if (run.Read(octets, length) < length) return run.Cut();
  if (run.silent) return;
  if (const Asn1OidName* row = Asn1OidLookup(octets, length)) {
    // The name goes on the object line when the line stays within 80
    // columns (18 being the room of the longest type name's line).
    if (kPrefixWidth + 2 * level + std::strlen(row->display) + 18 < 80) {
      run.Put(' ');
    } else {
      run.Put('\n');
      run.Continue(level + 1);
    }
    run.Putf("%s\n", row->display);
    if (row->comment) {
      run.Continue(level + 1);
      run.Putf("(%s)\n", row->comment);
    }
    return;
  }
  // Not in the table: the arcs. The first sub-identifier, a base-128 group
  // like the others, holds the first two arcs (40x + y, x at most 2).
  u32 i = 0;
  auto subIdentifier = [&] {
    u32 value = 0;
    while (i < length) {
      const u8 octet = octets[i++];
      value = value << 7 | (octet & 0x7F);
      if (!(octet & 0x80)) break;
    }
    return value;
  };
  const u32 first = subIdentifier();
  const u32 x = first < 80 ? first / 40 : 2;
  run.Putf(" '%u %u", x, first - 40 * x);
  while (i < length) run.Putf(" %u", subIdentifier());
  run.Put("'\n");
}

// ---- Encapsulation -----------------------------------------------------

// Whether the `length` octets at the reading position are whole objects
// that a walk at `level` dumps without a failure, exactly filling them.
// The outermost candidate is walked silently here and the position set
// back; the verdicts of the candidates inside it are kept, in file order,
// for the real walk that follows, so no stretch is scanned twice. Inside a
// silent walk a candidate that holds has been walked and the position is
// after it; one that does not is set back to its start.
bool Holds(DumpRun& run, u32 level, u32 length) {
  const u32 start = run.pos;
  if (!run.silent && run.nextVerdict < run.verdicts.size() && run.verdicts[run.nextVerdict].offset == start)
    return run.verdicts[run.nextVerdict++].holds;
  const bool outermost = !run.silent;
  if (outermost) {
    run.verdicts.clear();
    run.silent = true;
  }
  const size_t mark = run.verdicts.size();
  run.verdicts.push_back({start, false});
  const i64 overrun = Asn1Walk(run, level + 2, length, false);
  const bool holds = !run.failed && overrun == 0;
  run.failed = 0;
  if (holds) run.verdicts[mark].holds = true;
  else run.verdicts.resize(mark + 1);
  if (outermost) {
    run.silent = false;
    run.nextVerdict = 1;
  }
  if (outermost || !holds) run.Seek(start);
  return holds;
}

// The contents of an OCTET STRING (tag 4) or BIT STRING (3) may hold DER
// when their first octet is a SEQUENCE or INTEGER identifier, or, from
// level 2, an IA5String one. A yes is only given when the walk holds.
bool Asn1IsEncap(DumpRun& run, u32 tag, u32 length, u32 level) {
  const u32 encapLevel = tag == 3 ? run.bitLevel : run.octetLevel;
  if (encapLevel == 0 || length < 2) return false;
  const u32 start = run.pos;
  const int first = run.Getc();
  if (first < 0) return false;  // the hexadecimal dump reports the cut
  run.Seek(start);
  if (first != 0x02 && first != 0x30 && !(encapLevel >= 2 && first == 0x16)) return false;
  return Holds(run, level, length);
}

// ---- Objects -------------------------------------------------------------

void Asn1Constructed(DumpRun& run, u32 level, const Header& h) {
  if (!h.indefinite && h.length == 0) return run.Putf(" %c%c\n", '{', '}');
  run.Putf(" %c\n", '{');
  const i64 overrun = Asn1Walk(run, level + 1, h.length, h.indefinite);
  if (!run.failed && overrun > 0) {
    run.Fail(kAlertAsnParse);
    run.Putf("Errore: La lunghezza dell'Object non e' congrua, %u byte%s di differenza.\n",
             static_cast<u32>(overrun), overrun > 1 ? "s" : "");
  }
  run.Continue(1);
  run.Asn1Indent(level);
  run.Putf("%c\n", '}');
}

// An OCTET or BIT STRING's contents (for a BIT STRING, after the octet of
// unused bits).
void StringContents(DumpRun& run, const Header& h, u32 length, u32 level) {
  if (!Asn1IsEncap(run, h.identifier & kTagMask, length, level)) return Asn1HexDump(run, length, level, false);
  if (run.silent) return;  // walked by the check
  run.Put(", incapsula");
  Asn1Constructed(run, level + 1, Header{run.pos, h.identifier, length, false});
}

void Universal(DumpRun& run, const Header& h, u32 level, u32 countdown) {
  const u32 tag = h.identifier & kTagMask;
  const u32 length = h.length;
  char name[64];
  switch (tag) {
    case 0:
    case 5:
      return run.Put('\n');
    case 1: {
      if (length == 0) return ZeroLength(run, level);
      int c = run.Getc();
      if (c < 0) return run.Cut();
      return run.Putf(" %s\n", c ? "TRUE" : "FALSE");
    }
    case 2: {
      if (length > 4) return Asn1HexDump(run, length, level, true);
      i32 value = Asn1ReadInt(run, length);
      if (run.failed) return;
      run.Putf(" %d\n", value);
      if (value < 0) {
        run.Put('\n');
        run.Continue(level + 1);
        run.Put("Attenzione : Il valore Integer e' negativo.\n");
      }
      return;
    }
    case 3: {
      // An empty BIT STRING has not even the octet of unused bits.
      if (length == 0) return ZeroLength(run, level);
      int unused = run.Getc();
      if (unused < 0) return run.Cut();
      run.Putf(" %d bits non usati", unused);
      return StringContents(run, h, length - 1, level);
    }
    case 4:
      return StringContents(run, h, length, level);
    case 6:
      return ObjectIdentifier(run, length, level);
    case 7:
    case 18: case 19: case 20: case 21: case 22: case 23: case 24: case 25: case 26: case 27: case 28:
    case 30:
      return Asn1TextDump(run, length, level);
    case kEnumerated: {
      i32 value = Asn1ReadInt(run, length);
      if (run.failed) return;
      if (countdown) Asn1ModeName(value, name, sizeof name);
      else Asn1AlgoName(value, name, sizeof name);
      return run.Putf(" %s\n", name);
    }
    default:
      run.Put("Primitiva non nota, il valore hex e':\n ");
      return Asn1HexDump(run, length, level, false);
  }
}

void Asn1Describe(DumpRun& run, const Header& h, u32 level, u32 countdown) {
  const u32 tag = h.identifier & kTagMask;
  const bool constructed = (h.identifier & kConstructed) != 0;
  const u64 end = static_cast<u64>(run.pos) + h.length;
  if (h.identifier & kClassMask) {
    char name[64];
    switch (h.identifier & kClassMask) {
      case kApplication:
        Asn1AppTagName(tag, name, sizeof name);
        run.Putf("%cAPPLICATION %s%c", '[', name, ']');
        break;
      case kContextSpecific:
        run.Putf("%cCONTEXT-SPECIFIC", '[');
        run.Putf(" %u%c", tag, ']');
        break;
      default:
        run.Putf("%cPRIVATE", '[');
        run.Putf(" %u%c", tag, ']');
        break;
    }
    if (h.length >= kLongLength && tag != 5) {
      run.Put("\nErrore: L'Object ha una lunghezza non congrua.");
      return run.Fail(kAlertAsnParse);
    }
    if (!h.indefinite && h.length == 0) return ZeroLength(run, level);
    if (constructed) return Asn1Constructed(run, level, h);
    Asn1HexDump(run, h.length, level, false);
  } else {
    run.Put(Asn1TagName(tag));
    if (h.length >= kLongLength && tag != 5) {
      run.Put("\nErrore: L'Object ha un campo con lunghezza non congrua.");
      return run.Fail(kAlertAsnParse);
    }
    if (constructed) return Asn1Constructed(run, level, h);
    Universal(run, h, level, countdown);
  }
  // A primitive's value was read as far as its type asked: the walk goes
  // on from the end of its contents.
  if (!run.failed && !h.indefinite) run.SkipTo(end);
}

// Dumps objects at `level` until `remaining` bytes are used up (definite)
// or an end-of-contents pair is met (indefinite). Returns 0, or by how many
// bytes the objects overran `remaining`; after a failure (run.failed) it
// returns at once. Only the top-level walk (level 0) may meet the end of
// the file: below it the end of the file cuts an enclosing object.
i64 Asn1Walk(DumpRun& run, u32 level, i64 remaining, bool indefinite) {
  if (level > kMaxLevel) {
    run.Fail(kAlertAsnParse);
    return 0;
  }
  // ENUMERATED naming: 2 after an ENUMERATED, one less after every object,
  // so an ENUMERATED right after another one takes the mode table.
  u32 countdown = 0;
  for (;;) {
    const u32 start = run.pos;
    Header h;
    const Next next = Asn1ReadLen(run, h);
    if (next == Next::Failed) return 0;
    if (next == Next::End) {
      if (level > 0) run.Fail(kAlertAsnParse);
      return 0;
    }
    if (countdown > 0) --countdown;
    const bool endMark = h.identifier == 0;
    if (endMark) {
      // An end mark prints nothing; contents it should not have are skipped.
      if (!h.indefinite && !run.SkipTo(static_cast<u64>(run.pos) + h.length)) return 0;
    } else {
      if (h.indefinite) run.Putf("%4u %02X NDEF: ", h.offset, h.identifier);
      else run.Putf("%4u %02X %4u: ", h.offset, h.identifier, h.length);
      run.Asn1Indent(level);
      Asn1Describe(run, h, level, countdown);
      if (h.identifier == kEnumerated) countdown = 2;
      if (run.failed) return 0;
    }
    remaining -= run.pos - start;
    if (indefinite) {
      if (endMark) return 0;
      continue;
    }
    if (remaining > 0) continue;
    return -remaining;
  }
}

// ---- Legend --------------------------------------------------------------

void Legend(DumpRun& run, const char* title) {
  constexpr size_t kInside = 76;
  auto line = [&run](std::string body) {
    body.resize(kInside, ' ');
    run.Put('+');
    run.Put(body.c_str());
    run.Put("+\n");
  };
  const std::string rule(kInside, '-');
  size_t n = std::strlen(title);
  if (n > kInside) {
    title += n - kInside;
    n = kInside;
  }
  // Column (79 - n) / 2 of the line, the first "+" being column 0.
  std::string centred((79 - n) / 2 - 1, ' ');
  centred += title;
  line(rule);
  line(centred);
  line(rule);
  line(" Legenda :");
  line(" BI  = Byte inizio object");
  line(" TAG = Tag object");
  line(" BT  = Totale bytes in object");
  line(std::string(11, '-') + "+" + std::string(64, '-'));
  line(" BI TAG BT + DESCRIZIONE");
  line(rule);
}

// ---- The handler -----------------------------------------------------------

const char* TextOption(const OptRow* rows, const char* name) {
  const OptRow* row = OptGet(rows, name);
  return row && row->present && row->value.text ? row->value.text : nullptr;
}

bool Switch(const OptRow* rows, const char* name) {
  const OptRow* row = OptGet(rows, name);
  return row && row->present;
}

// Opens fin (200; an empty file 249) and, when named, fdump as a text file
// (203, or 206 when it exists and o was not given), dumps, and closes the
// output (205) and the input (202).
u16 DumpFiles(const OptRow* rows, const char* input, const char* output, bool dis) {
  u16 code = 0;
  UfFile* in = OptOpenFile(rows, "fin", kUfRead | 1, nullptr, &code);
  if (!in) return code;
  if (UfSize(in) == 0) {
    UfClose(in);
    return AlertSet(kAlertEmptyFile);
  }
  UfFile* out = nullptr;
  if (output && !(out = OptOpenFile(rows, "fdump", kUfWrite | kUfText, nullptr, &code))) {
    UfClose(in);
    return code;
  }
  code = Asn1DumpFile(in, out, input, dis);
  if (out && UfClose(out) != 0 && !code) code = AlertSet(kAlertCannotCloseOutput);
  if (UfClose(in) != 0 && !code) code = AlertSet(kAlertCannotCloseInput);
  return code;
}

u16 Asn1Dump(OptRow* rows) {
  StatusWord = 0;
  UfConv* conv = nullptr;
  u16 code = OptXtbl(rows, "fdump", &conv);
  const char* output = TextOption(rows, "fdump");
  if (!code && !output && Switch(rows, "s"))
    code = AlertWhy(kAlertMissingOption, "Option '-s' needs mandatory '-fdump'");
  const char* input = TextOption(rows, "fin");
  if (!code) code = DumpFiles(rows, input ? input : "", output, Switch(rows, "dis"));
  XtblFree(rows, conv);
  return code;
}

constexpr OptRow kDumpOptions[] = {
    OptDef("fin", kValString, 1, "file BER/DER di input"),
    OptDef("fdump", kValString, 0, "file del dump; se assente, standard output"),
    OptDef("dis", kValSwitch, 0, "analisi dei contenuti incapsulati"),
    OptEnd(),
};

}  // namespace

u16 Asn1DumpFile(UfFile* in, UfFile* out, const char* title, bool dis) {
  DumpRun run(in, out, dis);
  Legend(run, title);
  const i64 overrun = Asn1Walk(run, 0, kTopRemaining, false);
  if (overrun != 0) run.Fail(kAlertAsnParse);
  run.Flush();
  if (!run.failed && UfError(in)) run.Fail(kAlertCannotRead);
  if (!run.failed && (run.writeFailed || UfError(out))) run.Fail(kAlertCannotWrite);
  return run.failed;
}

const SubCmdRow Asn1Commands[] = {
    {"dump", kDumpOptions, Asn1Dump, "dump testuale di un file BER/DER"},
    SubCmdEnd(),
};

}  // namespace qel

extern "C" {

QEL_API u16 QELCALL ASN1(const char* command, const u32* length, u16* status) {
  return qel::MacroRun(407, qel::Asn1Commands, command, length, status);
}

}  // extern "C"
