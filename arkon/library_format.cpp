// Reading, checking and writing the two headers of an ARKON library, field
// by field (the layout is in library_format.h), copying members, the run's
// reset and the local-time rule of its dates.
#include "arkon/library_format.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "arkon/dates.h"
#include "arkon/passwords.h"
#include "arkon/platform.h"
#include "arkon/results.h"
#include "arkon/run_state.h"

namespace qel::arkon {
namespace {

// Ceiling for every size, date and total that is worked out in 64 bits here and then stored in a
// u32 field.
constexpr u32 kMaxU32 = 0xFFFFFFFFu;

// Commands that copy members (K, R, and C when -O rewrites the library)
// write their description blocks back, so they keep them whole.
bool NeedsWholeDesc(const RunState& run, u8 origin) {
  // The D case compares only the high four bits, the environment code, so an origin byte such as
  // 0x05 counts as PC-DOS. For other commands and origins ReadMemberVar keeps at most kDescKept
  // bytes of the block, and WriteFileHeader then refuses to write a block that was cut.
  char c = run.opt.command;
  return c == 'K' || c == 'R' || (c == 'C' && run.opt.overwrite) ||
         (c == 'D' && (origin >> 4) == (kOriginPcDos >> 4));
}

// Reads and adds to the CRC n bytes that are not kept.
bool SkipBytes(std::FILE* in, uint64_t n, u16& crc) {
  // The bytes pass through this chunk because the header CRC covers them: seeking past them would
  // make the later comparison with the stored CRC fail. The u64 count is cut to the chunk size
  // before it is narrowed to u32.
  u8 chunk[4096];
  while (n > 0) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(n, sizeof chunk));
    if (!GetBytes(chunk, in, static_cast<u32>(want), &crc)) return false;
    n -= want;
  }
  return true;
}

// Keeps `want` + 1 bytes of description buffer; false when there is no
// memory for them.
bool GrowDesc(FileHeader& h, size_t want) {
  // The buffer grows and never shrinks, so it can be larger than the current block when headers
  // are read one after another. descHeld, not desc.size(), tells how much of it is valid. The
  // extra byte is for the closing NUL.
  if (h.desc.size() >= want + 1) return true;
  try {
    h.desc.resize(want + 1);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

// Overwrites whatever result was there, so callers that must keep an earlier failure test
// run.result first, as the end of CopyMember does.
void Fail(RunState& run, i16 code) { run.result = code; }

// What a header that cannot be read whole is: damage, unless the stream
// failed (26).
i16 Unread(std::FILE* in, i16 damage) { return std::ferror(in) ? static_cast<i16>(kResultLibRead) : damage; }

// The sum is made in 64 bits so that the carry is seen: 0xFFFFFFF0 + 0x20 gives 0x100000010, which
// stores 0xFFFFFFFF and sets wrapped. The flag is only ever raised here, so one flag can gather
// several additions.
void AddClamped(u32& field, u32 more, bool& wrapped) {
  uint64_t sum = static_cast<uint64_t>(field) + more;
  wrapped = wrapped || sum > kMaxU32;
  field = static_cast<u32>(std::min<uint64_t>(sum, kMaxU32));
}

}  // namespace

// With D = 0xFFFF the length is taken from the buffer itself, so it is right only once the first 4
// bytes of the block are in h.desc. A buffer shorter than the prefix yields 0 instead of a read
// past its end.
u32 DescBlockLength(const FileHeader& h) {
  if (h.descLength != kDescLengthInBlock) return h.descLength;
  return h.desc.size() >= kDescLengthPrefix ? GetU32Le(h.desc.data()) : 0;
}

// For S = 4, N = 8, T = 0, L = 4 and E = 0 this gives 50 + 4 + 8 + 0 + 4 + 0 + 2 = 68. L can be
// any u32, so the sum is made in 64 bits and clamped; a wrapped, small size would pass the member
// length check in ReadMemberHeader.
u32 MemberHdrSize(const FileHeader& h) {
  uint64_t size = uint64_t{kMemberFixedSize} + h.pathLength + h.nameLength + h.textLength + DescBlockLength(h) +
                  h.extraLength + kCrcSize;
  return static_cast<u32>(std::min<uint64_t>(size, kMaxU32));
}

// ---- Field readers and writers ---------------------------------------------------

bool GetBytes(u8* out, std::FILE* in, u32 n, u16* crc) {
  // A zero length succeeds without touching the stream, the buffer or the CRC, which lets the
  // header chains call this for empty variable parts. On a short read the CRC is left as it was,
  // though part of the buffer may already be overwritten.
  if (n == 0) return true;
  if (std::fread(out, 1, n, in) != n) return false;
  if (crc) *crc = Crc16(out, n, *crc);
  return true;
}

bool GetU16(u16& out, std::FILE* in, u16* crc) {
  u8 b[2];
  if (!GetBytes(b, in, 2, crc)) return false;
  // The low byte comes first: 76 FF on disk becomes 0xFF76 whatever the byte order of the machine.
  out = static_cast<u16>(b[0] | b[1] << 8);
  return true;
}

bool GetU32(u32& out, std::FILE* in, u16* crc) {
  u8 b[4];
  if (!GetBytes(b, in, 4, crc)) return false;
  out = GetU32Le(b);
  return true;
}

// The buffer must hold n + 1 bytes. Header callers pass a one-byte length, at most 255, into
// 256-byte arrays, so the NUL fits. GetBytes adds to the CRC before the conversion because the CRC
// covers the bytes as they are on disk.
bool GetText(char* out, std::FILE* in, u32 n, u16* crc, bool ebcdic) {
  u8* bytes = reinterpret_cast<u8*>(out);
  if (!GetBytes(bytes, in, n, crc)) return false;
  if (ebcdic)
    for (u32 i = 0; i < n; ++i) bytes[i] = kEbcdicToAscii[bytes[i]];
  out[n] = '\0';
  return true;
}

bool PutBytes(const u8* bytes, std::FILE* out, u32 n, u16* crc) {
  if (n == 0) return true;
  if (std::fwrite(bytes, 1, n, out) != n) return false;
  if (crc) *crc = Crc16(bytes, n, *crc);
  return true;
}

// PutU32Le lays the low byte first, so writing the first `bytes` of the array keeps the low part
// of the value: 0xFF76 with bytes = 2 writes 76 FF. bytes must not exceed 4.
bool PutInt(u32 value, std::FILE* out, u32 bytes, u16* crc) {
  u8 b[4];
  PutU32Le(b, value);
  return PutBytes(b, out, bytes, crc);
}

bool PutText(const char* text, std::FILE* out, u32 n, u16* crc, bool ebcdic) {
  // n must not exceed 256; the callers here pass one-byte lengths. The converted copy is what goes
  // to PutBytes, so the CRC is made over the EBCDIC bytes that reach the disk and the caller's
  // text stays in ASCII.
  u8 bytes[256];
  for (u32 i = 0; i < n; ++i) {
    u8 c = static_cast<u8>(text[i]);
    bytes[i] = ebcdic ? kAsciiToEbcdic[c] : c;
  }
  return PutBytes(bytes, out, n, crc);
}

// ---- Headers -------------------------------------------------------------------

void ReadLibHeader(RunState& run, std::FILE* in) {
  // Read into a local copy, so run.lib keeps its former content unless the whole header passes its
  // checks.
  LibHeader h;
  u16 crc = 0;
  // A stream too short for the magic, or one that fails here, is reported as not being an ARKON
  // library; from the version byte on, a short read counts as header damage.
  if (!GetU16(h.magic, in, &crc) || h.magic != kLibMagic) return Fail(run, kResultNotArkon);
  if (!GetBytes(&h.version, in, 1, &crc)) return Fail(run, Unread(in, kResultLibHeaderCrc));
  bool versionOk = run.opt.command == 'C' ? h.version == kLibVersion
                                          : h.version == kLibVersion || h.version == kLibVersionOld;
  if (!versionOk) return Fail(run, kResultVersion);
  u16 stored;
  // The order of the calls is the order of the fields on disk, and && / || stop at the first
  // failure. The stored CRC is read with a null crc pointer so that it does not enter the sum it
  // is compared with, and the comparison comes after every covered byte has been added.
  if (!GetU32(h.created, in, &crc) || !GetU32(h.updated, in, &crc) || !GetU32(h.totalOriginal, in, &crc) ||
      !GetU32(h.endOffset, in, &crc) || !GetU16(h.memberCount, in, &crc) ||
      !GetBytes(h.passwordCheck, in, kPasswordCheckSize, &crc) || !GetBytes(h.reserved, in, kLibReservedSize, &crc) ||
      !GetU16(stored, in, nullptr) || stored != crc || h.endOffset < kLibHeaderSize)
    return Fail(run, Unread(in, kResultLibHeaderCrc));
  h.crc = stored;
  run.lib = h;

  // The -PL check is made aside, so the buffer keeps the password and a
  // second reading in the same run tests the same one.
  u8 given[kPasswordCheckSize];
  LibPasswordValue(run.opt.libPwd, given);
  bool match = std::memcmp(given, run.lib.passwordCheck, sizeof given) == 0;
  char c = run.opt.command;
  // run.lib is already filled here, so after this failure it holds the header of the library that
  // was refused.
  if ((c == 'C' || c == 'D' || c == 'K') && !match) return Fail(run, kResultLibPassword);
  // C, D and K get here only with a matching password; R without a match keeps the stored check
  // value and sets no result. The change is made in memory and reaches a library when
  // WriteLibHeader next writes run.lib.
  if (run.opt.newLibPwd.given && (c != 'R' || match))
    std::memcpy(run.lib.passwordCheck, run.opt.newLibPwd.bytes, kPasswordCheckSize);
}

// Continues the CRC that ReadMemberHeader began over the fixed fields, and needs origin and all
// the lengths already in run.file. The parts must be taken in disk order: path, name, text,
// description block, extra data.
bool ReadMemberVar(RunState& run, std::FILE* in, u16& crc) {
  FileHeader& h = run.file;
  bool ebcdic = Environment(h.origin).ebcdic;
  if (!GetText(h.path, in, h.pathLength, &crc, ebcdic) || !GetText(h.name, in, h.nameLength, &crc, ebcdic) ||
      !GetText(h.text, in, h.textLength, &crc, ebcdic) || !GrowDesc(h, kDescKept)) {
    Fail(run, Unread(in, kResultMemberHeaderCrc));
    return false;
  }
  // The description block, bounded before anything of it is kept.
  u32 length = h.descLength;
  // Counts the bytes of the block already in h.desc: 4 when the prefix has been read, otherwise 0.
  // The prefix is part of the length it holds, so the later read asks for keep - have bytes.
  u32 have = 0;
  if (h.descLength == kDescLengthInBlock) {
    if (!GetBytes(h.desc.data(), in, kDescLengthPrefix, &crc)) {
      Fail(run, Unread(in, kResultMemberHeaderCrc));
      return false;
    }
    length = GetU32Le(h.desc.data());
    have = kDescLengthPrefix;
    // The lower bound keeps keep - have from wrapping below zero; the upper one stops a damaged
    // length from driving the allocation.
    if (length < kDescLengthPrefix || length > kMaxDescLength) {
      Fail(run, kResultMemberHeaderCrc);
      return false;
    }
  }
  // A block of 2000 bytes that is not needed whole gives keep = 512, and SkipBytes runs the other
  // 1488 through the CRC. One of 300 bytes is kept in full and nothing is skipped.
  u32 keep = length < kDescKept || NeedsWholeDesc(run, h.origin) ? length : kDescKept;
  if (!GrowDesc(h, keep)) {
    Fail(run, kResultNoMemoryGrow);
    return false;
  }
  if (!GetBytes(h.desc.data() + have, in, keep - have, &crc) || !SkipBytes(in, length - keep, crc) ||
      !GetBytes(h.extra, in, h.extraLength, &crc)) {
    Fail(run, Unread(in, kResultMemberHeaderCrc));
    return false;
  }
  // GrowDesc made room for keep + 1 bytes, so the NUL falls inside the buffer even when the whole
  // block is held.
  h.desc[keep] = 0;
  h.descHeld = keep;
  return true;
}

// Fills run.file in place, so after a failure it may mix new fields with those of the member read
// before. On success the stream stands at the first byte of the coded data, where CopyMember
// expects it.
u32 ReadMemberHeader(RunState& run, std::FILE* in) {
  FileHeader& h = run.file;
  u16 crc = 0;
  if (!GetU32(h.magic, in, &crc)) {
    Fail(run, Unread(in, kResultMemberHeaderCrc));
    return 0;
  }
  // Tested before anything else is read, so that a stream standing at the wrong offset gets its
  // own result and is not taken for a damaged header.
  if (h.magic != kMemberMagic) {
    Fail(run, kResultPosition);
    return 0;
  }
  u16 stored;
  if (!GetBytes(&h.origin, in, 1, &crc) || !GetBytes(&h.type, in, 1, &crc) || !GetU32(h.compressed, in, &crc) ||
      !GetU32(h.originalLength, in, &crc) || !GetU32(h.prepassLength, in, &crc) ||
      !GetU32(h.memberLength, in, &crc) || !GetU32(h.checkValue, in, &crc) ||
      !GetBytes(h.passwordCheck, in, kPasswordCheckSize, &crc) || !GetU32(h.fileDate, in, &crc) ||
      !GetBytes(&h.flags, in, 1, &crc) || !GetBytes(h.reserved, in, kMemberReservedSize, &crc) ||
      !GetBytes(&h.pathLength, in, 1, &crc) || !GetBytes(&h.nameLength, in, 1, &crc) ||
      !GetBytes(&h.textLength, in, 1, &crc) || !GetU16(h.descLength, in, &crc) ||
      !GetBytes(&h.extraLength, in, 1, &crc)) {
    Fail(run, Unread(in, kResultMemberHeaderCrc));
    return 0;
  }
  if (!ReadMemberVar(run, in, crc)) return 0;
  if (!GetU16(stored, in, nullptr) || stored != crc) {
    Fail(run, Unread(in, kResultMemberHeaderCrc));
    return 0;
  }
  h.crc = stored;
  u32 size = MemberHdrSize(h);
  // Callers get the coded data length as memberLength minus the size; a smaller memberLength would
  // make that unsigned subtraction wrap to a huge count.
  if (h.memberLength < size) {
    Fail(run, kResultMemberHeaderCrc);
    return 0;
  }
  return size;
}

void WriteLibHeader(RunState& run, std::FILE* out) {
  LibHeader& h = run.lib;
  // The date must be set before the fields are written, as the CRC covers it. If the zone offset
  // cannot be told, TimeToLocal sets its result and the date written is 0.
  h.updated = TimeToLocal(run, CurTime());
  u16 crc = 0;
  bool ok = PutInt(h.magic, out, 2, &crc) && PutInt(h.version, out, 1, &crc) && PutInt(h.created, out, 4, &crc) &&
            PutInt(h.updated, out, 4, &crc) && PutInt(h.totalOriginal, out, 4, &crc) &&
            PutInt(h.endOffset, out, 4, &crc) && PutInt(h.memberCount, out, 2, &crc) &&
            PutBytes(h.passwordCheck, out, kPasswordCheckSize, &crc) &&
            PutBytes(h.reserved, out, kLibReservedSize, &crc);
  h.crc = crc;
  // The CRC goes out last with a null crc pointer, since it does not cover itself. The header is
  // written at the stream's current position, so the caller places the stream first.
  if (!ok || !PutInt(crc, out, 2, nullptr) || std::ferror(out)) Fail(run, kResultLibWrite);
}

u32 WriteFileHeader(RunState& run, std::FILE* out) {
  FileHeader& h = run.file;
  bool ebcdic = Environment(h.origin).ebcdic;
  u32 length = DescBlockLength(h);
  // A block that was read only in part cannot be written back.
  if (h.descHeld < length || h.desc.size() < length) {
    Fail(run, kResultLibWrite);
    return 0;
  }
  u16 crc = 0;
  bool ok = PutInt(h.magic, out, 4, &crc) && PutInt(h.origin, out, 1, &crc) && PutInt(h.type, out, 1, &crc) &&
            PutInt(h.compressed, out, 4, &crc) && PutInt(h.originalLength, out, 4, &crc) &&
            PutInt(h.prepassLength, out, 4, &crc) && PutInt(h.memberLength, out, 4, &crc) &&
            PutInt(h.checkValue, out, 4, &crc) && PutBytes(h.passwordCheck, out, kPasswordCheckSize, &crc) &&
            PutInt(h.fileDate, out, 4, &crc) && PutInt(h.flags, out, 1, &crc) &&
            PutBytes(h.reserved, out, kMemberReservedSize, &crc) && PutInt(h.pathLength, out, 1, &crc) &&
            PutInt(h.nameLength, out, 1, &crc) && PutInt(h.textLength, out, 1, &crc) &&
            PutInt(h.descLength, out, 2, &crc) && PutInt(h.extraLength, out, 1, &crc) &&
            PutText(h.path, out, h.pathLength, &crc, ebcdic) && PutText(h.name, out, h.nameLength, &crc, ebcdic) &&
            PutText(h.text, out, h.textLength, &crc, ebcdic) && PutBytes(h.desc.data(), out, length, &crc) &&
            PutBytes(h.extra, out, h.extraLength, &crc);
  h.crc = crc;
  if (!ok || !PutInt(crc, out, 2, nullptr) || std::ferror(out)) {
    Fail(run, kResultLibWrite);
    return 0;
  }
  return MemberHdrSize(h);
}

// Expects run.library to stand just after the header that ReadMemberHeader took into run.file. The
// coded bytes are copied as they are, without decoding.
void CopyMember(RunState& run, std::FILE* out, u32 memberLength) {
  u32 size = WriteFileHeader(run, out);
  if (run.result == kResultOk) {
    std::FILE* in = run.library.get();
    // A length below the header size gives 0 bytes to copy where the unsigned subtraction would
    // wrap. A member of 500 bytes with a 68-byte header leaves 432.
    uint64_t left = memberLength >= size ? memberLength - size : 0;
    bool complete = in != nullptr;
    char chunk[8192];
    while (complete && left > 0) {
      size_t want = static_cast<size_t>(std::min<uint64_t>(left, sizeof chunk));
      size_t got = std::fread(chunk, 1, want, in);
      // Leaving the loop on a short write keeps left above 0, which the test after the loop
      // reports as a write failure.
      if (got > 0 && std::fwrite(chunk, 1, got, out) != got) break;
      left -= got;
      complete = got == want;
    }
    // A library that ends inside the member is as unreadable as one that
    // fails: the copy would be short.
    if (!complete || std::ferror(in))
      Fail(run, kResultLibRead);
    else if (std::ferror(out) || left > 0)
      Fail(run, kResultLibWrite);
  }
  // The counts are updated even when the copy failed; the failure itself is told by run.result.
  // memberCount stops at 65535, the most its two bytes hold.
  LibHeader& lib = run.lib;
  bool wrapped = false;
  if (lib.memberCount < kMaxMembers)
    ++lib.memberCount;
  else
    wrapped = true;
  AddClamped(lib.totalOriginal, run.file.originalLength, wrapped);
  AddClamped(lib.endOffset, memberLength, wrapped);
  // A count or total that no longer fits is reported as a write failure, but an earlier result is
  // kept because it names the first cause.
  if (wrapped && run.result == kResultOk) Fail(run, kResultLibWrite);
}

bool FillFileHeader(RunState& run, std::string_view name) {
  FileHeader& h = run.file;
  const OptionBlock& opt = run.opt;
  run.storeRaw = false;
  h.type = opt.type;
  // The date has to be set before the next calls: both the password check and the member key table
  // are derived from it, so changing it later would leave them out of step with the header. The
  // same value is the start time that ElapsedSeconds subtracts.
  h.compressed = TimeToLocal(run, CurTime());
  run.fileStart = h.compressed;
  MemberPasswordCheck(opt.filePwd.bytes, h.compressed, h.passwordCheck);
  MemberKeyTable(run.fileKey, h.compressed, run.memberKey);

  name = SkipDrive(name);
  // For "docs/a.txt" the slash is at 4, so dir is "docs/" with its separator and file is "a.txt".
  // Without a slash dir is empty and the whole name is the file.
  size_t slash = name.rfind('/');
  std::string_view dir = slash == std::string_view::npos ? std::string_view() : name.substr(0, slash + 1);
  std::string_view file = slash == std::string_view::npos ? name : name.substr(slash + 1);
  // A new path replaces only the directory part given with the command; the subdirectory found in
  // `name` is still added after it.
  std::string path = opt.newPath ? opt.newPathText : std::string(SkipDrive(opt.dirPart));
  path = SepToInternal(path + std::string(dir));
  std::string_view stored = opt.newName ? std::string_view(opt.newNameText) : file;
  // The lengths are stored in one byte, and the arrays hold 255 characters and a NUL. This sets
  // the result of the file and leaves run.result alone. By now the type, date and key table have
  // already been replaced.
  if (path.size() > 255 || stored.size() > 255) {
    run.fileResult = kResultNotCompressible;
    return false;
  }
  std::memcpy(h.path, path.data(), path.size());
  h.path[path.size()] = '\0';
  h.pathLength = static_cast<u8>(path.size());
  std::memcpy(h.name, stored.data(), stored.size());
  h.name[stored.size()] = '\0';
  h.nameLength = static_cast<u8>(stored.size());
  return true;
}

// ---- The run ---------------------------------------------------------------------

void ResetState(RunState& run) {
  // The options, the keys and the command words are left as they are; WipeSecrets deals with the
  // secrets among them.
  run.library.Close();
  run.current.Close();
  run.esito.Close();
  run.result = run.fileResult = run.lastFileResult = 0;
  run.fileList.clear();
  run.present.clear();
  run.sorted.clear();
  run.resultLineWritten = false;
  run.storeRaw = false;
  run.filesHandled = 0;
  run.fileStart = 0;
  run.stream = StreamLayerState{};
  run.libPath.clear();
  run.esitoPath.clear();
  run.tempLibPath.clear();
  run.lib = LibHeader{};
  run.file = FileHeader{};
  // Assigning a new FileHeader empties desc, so its minimum size has to be set up again. This
  // comes after run.result is cleared, or the memory failure would be lost.
  if (!GrowDesc(run.file, kDescKept)) Fail(run, kResultNoMemory);
}

void WipeSecrets(RunState& run) {
  for (PasswordBuffer* pwd : {&run.opt.filePwd, &run.opt.libPwd, &run.opt.newLibPwd}) {
    // The bytes are overwritten before the length is dropped. The same order matters for the
    // strings below: clear() only resets the size and may leave the characters in memory, and
    // afterwards their extent would be unknown.
    WipeBytes(pwd->bytes, sizeof pwd->bytes);
    pwd->length = 0;
  }
  WipeBytes(run.fileKey, sizeof run.fileKey);
  WipeBytes(run.memberKey, sizeof run.memberKey);
  WipeBytes(run.commandText.data(), run.commandText.size());
  run.commandText.clear();
  for (std::string& word : run.words) WipeBytes(word.data(), word.size());
  run.words.clear();
}

// ---- Local time ------------------------------------------------------------------

u32 TimeToLocal(RunState& run, int64_t t) {
  int64_t east;
  if (!ZoneOffset(t, east)) {
    Fail(run, kResultDescription);
    return 0;
  }
  // With an offset of -18000, t = 3600 would give -14400 and is stored as 0.
  return static_cast<u32>(std::clamp<int64_t>(t + east, 0, kMaxU32));
}

// The offset is taken at the instant the local time names, found from a
// first guess; within the hour at which daylight saving starts or ends a
// local time is missing or twice there, and the result may be an hour off.
int64_t TimeToUtc(RunState& run, u32 local) {
  int64_t east;
  // The first call treats the local count as if it were UTC, so near a change of offset it may
  // find the wrong one. The second asks again at local - east, and that answer is used. In a fixed
  // zone of +3600 both calls agree, and 7200 becomes 3600.
  if (!ZoneOffset(local, east) || !ZoneOffset(int64_t{local} - east, east)) {
    Fail(run, kResultDescription);
    return 0;
  }
  return int64_t{local} - east;
}

}  // namespace qel::arkon
