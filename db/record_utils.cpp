// The record utilities of the DB command handlers.
#include "db/record_utils.h"

#include <locale.h>
#include <stdlib.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "support/alerts.h"
#include "support/handles.h"

namespace qel {

// ---- Number lists ----------------------------------------------------------

namespace {

bool Digit(char c) { return c >= '0' && c <= '9'; }

// Reads the decimal number at the state's position. A number beyond the
// u32 range stops growing once past it, so it stays above every maximum.
uint64_t ReadDecimal(const char* text, u16 length, FldListState* s) {
  uint64_t n = 0;
  while (s->position < length && Digit(text[s->position])) {
    // The test comes before the multiplication, so n stays below 2^36 and cannot overflow.
    // "99999999999" grows to 9999999999 after ten digits, and the eleventh is read past without
    // being counted.
    if (n <= 0xFFFFFFFFull) n = n * 10 + static_cast<uint64_t>(text[s->position] - '0');
    ++s->position;
  }
  return n;
}

// One step of the list; 1, 0 or -1 as FldListNext.
int ListStep(FldListState* s, const char* text, u16 length, u32 maximum, u32* number) {
  // A range in progress is served before any text is read. With "1,3-5" and a maximum of 10, the
  // first call gives 1, the second parses "3-5" and gives 3, the next two give 4 and 5 from here,
  // and the one after finds the text used up.
  if (s->mode == kListRange && s->current < s->upper) {
    *number = ++s->current;
    return 1;
  }
  s->mode = kListNone;
  // Reaching the end is tested only between items, so "1," is a good list of one number, while
  // "1,,2" fails at the second comma.
  if (!text || s->position >= length) return 0;
  if (!Digit(text[s->position])) return -1;
  const uint64_t start = ReadDecimal(text, length, s);
  if (s->position >= length || text[s->position] == ',') {
    // The comma is consumed with the item before it, so the next step starts on a digit or at the
    // end.
    if (s->position < length) ++s->position;
    s->mode = kListSingle;
    if (start == 0 || start > maximum) return -1;
    s->current = static_cast<u32>(start);
    *number = s->current;
    return 1;
  }
  if (text[s->position] != '-') return -1;
  ++s->position;
  s->mode = kListRange;
  // A range with no upper number runs to the maximum, both at the end of the text ("7-") and
  // before a comma ("7-,9").
  uint64_t upper = maximum;
  if (s->position < length) {
    const char next = text[s->position];
    if (!Digit(next) && next != ',') return -1;
    if (Digit(next)) upper = ReadDecimal(text, length, s);
    if (s->position < length && text[s->position] == ',') ++s->position;
    else if (s->position < length) return -1;
  }
  // An open range can fail here too: "7-" with a maximum of 5 has upper 5, below its start. Past
  // this test both ends fit in a u32, since neither exceeds maximum.
  if (start == 0 || start > upper || upper > maximum) return -1;
  s->current = static_cast<u32>(start);
  s->upper = static_cast<u32>(upper);
  *number = s->current;
  return 1;
}

}  // namespace

int FldListNext(FldListState** state, const char* text, u16 length, u32 maximum, u32* number) {
  if (!*state) {
    *state = static_cast<FldListState*>(MemAlloc(sizeof(FldListState)));
    // Running out of memory gives the same -1 as a bad list.
    if (!*state) return -1;
    // current starts at 0 because each range step increments before giving the number. With a
    // maximum of 0 the list is empty and the first call returns 0.
    if (!text || length == 0) {
      // The whole range: the calls give 1 ... maximum.
      (*state)->mode = kListRange;
      (*state)->current = 0;
      (*state)->upper = maximum;
    }
  }
  const int result = ListStep(*state, text, length, maximum, number);
  // Any result but 1 ends the walk, and the next call with the same variable starts from the
  // beginning. A caller that stops early has to free the state itself.
  if (result != 1) FreeAndNull(state);
  return result;
}

u16* FldListExpand(const char* text, u16 length, u16 maximum) {
  // Counted first, then filled: the list is walked twice.
  FldListState* state = nullptr;
  u32 count = 0, n = 0;
  int r;
  while ((r = FldListNext(&state, text, length, maximum, &n)) == 1) ++count;
  if (r < 0) return nullptr;
  // The extra element holds the closing 0, which cannot be mistaken for an item because the list
  // rejects 0.
  u16* numbers = static_cast<u16*>(MemAlloc((count + 1) * static_cast<u32>(sizeof(u16))));
  if (!numbers) return nullptr;
  // The counting walk left state at nullptr, so this one starts afresh. It stops on the count,
  // before the call that would return 0, which leaves the state allocated for the FreeAndNull
  // below.
  for (u32 i = 0; i < count && FldListNext(&state, text, length, maximum, &n) == 1; ++i)
    numbers[i] = static_cast<u16>(n);
  FreeAndNull(&state);
  return numbers;
}

// ---- Files and names -------------------------------------------------------

namespace {

// The counted name as a terminated text in a new block.
char* NameCopy(const char* name, u16 length) {
  char* copy = static_cast<char*>(MemAlloc(length));
  if (copy && name) std::memcpy(copy, name, length);
  return copy;
}

}  // namespace

UfFile* OpenFileN(const char* name, u16 length, u32 mode) {
  MemPtr<char> copy(NameCopy(name, length));
  if (!copy) {
    AlertSet(kAlertNoMemory);
    return nullptr;
  }
  // The code from UfOpen goes no further than this function; the caller sees only the returned
  // pointer.
  u16 code = 0;
  return UfOpen(copy.get(), mode, nullptr, &code);
}

int FileExistsN(const char* name, u16 length) {
  MemPtr<char> copy(NameCopy(name, length));
  return copy ? UfExists(copy.get()) : 0;
}

const char* HostSysName(u8 code) {
  for (const archive::EnvironmentRow& row : archive::kEnvironments)
    if (row.code == code) return row.name;
  // An unlisted code still gives a printable name, not nullptr.
  return archive::kUnknownEnvironment;
}

namespace {
int HexValue(char c) {
  if (Digit(c)) return c - '0';
  // Lower case is folded to upper first, so one offset serves both: 'A' is 65 and gives 10, 'f'
  // becomes 'F', 70, and gives 15.
  const int upper = (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : static_cast<unsigned char>(c);
  return upper - 55;
}
}  // namespace

u8 HexPairToByte(char high, char low) { return static_cast<u8>(HexValue(high) * 16 + HexValue(low)); }

bool IsHexDigit(char c) { return Digit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

// ---- Numbers ---------------------------------------------------------------

bool FormatFixed(double value, int decimals, char* out, size_t room) {
  // Without this test room - 1 would wrap around to a huge size.
  if (room == 0) return false;
  // to_chars writes no terminator, so one byte is held back for it.
  const std::to_chars_result r = std::to_chars(out, out + room - 1, value, std::chars_format::fixed, decimals);
  if (r.ec != std::errc()) {
    out[0] = '\0';
    return false;
  }
  *r.ptr = '\0';
  return true;
}

double ReadNumber(const char* text, size_t length) {
  // Created on the first call and kept for all later ones.
  static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  char buffer[kNumberTextRoom];
  // The text is counted but strtod_l needs a terminator, hence the copy; anything past 639
  // characters is dropped.
  if (length >= sizeof buffer) length = sizeof buffer - 1;
  std::memcpy(buffer, text, length);
  buffer[length] = '\0';
  return c ? strtod_l(buffer, nullptr, c) : 0.0;
}

// ---- Fields ----------------------------------------------------------------

DbDesc* DbOfHandle(const u32* archive) {
  return archive ? static_cast<DbDesc*>(HdlGet(&DbHandle, *archive, kHdlArchive)) : nullptr;
}

// A result of 0 means equal but is also what the failure paths return, so it proves equality only
// when no error occurred.
int FldCompare(u32* archive, u16 field, const char* value, u32 valueLength, u8 left, u16* status) {
  if (StatusWord) return 0;
  u16 local = 0;
  if (!status) status = &local;
  u16 type = 0;
  if (FLDTYPE(archive, &field, &type, status)) return 0;
  if (type == archive::kTypeN) {
    double number = 0;
    if (GETFLD(archive, &field, nullptr, &number, status)) return 0;
    const double given = ReadNumber(value ? value : "", value ? valueLength : 0);
    return number < given ? -1 : number > given ? 1 : 0;  // unordered compares equal
  }
  u32 size = 0;
  if (FLDSIZE(archive, &field, &size, status)) return 0;
  MemPtr<u8> bytes(static_cast<u8*>(MemAlloc(size)));
  if (!bytes) return 0;
  if (GETFLD(archive, &field, bytes.get(), nullptr, status)) return 0;
  uint64_t fieldLength = size;
  // A field of 8 bytes holding "ABCD" and four blanks equals the value "ABCD" with left set;
  // without it the result is 8 - 4 = 4. A value longer than the field is not cut.
  if (left && fieldLength > valueLength) fieldLength = valueLength;
  const uint64_t common = fieldLength < valueLength ? fieldLength : valueLength;
  const u8* given = reinterpret_cast<const u8*>(value);
  for (uint64_t i = 0; i < common; ++i)
    if (bytes.get()[i] != given[i]) return bytes.get()[i] - given[i];
  // Lengths of fields and values stay far below 2^31.
  return static_cast<int>(static_cast<int64_t>(fieldLength) - static_cast<int64_t>(valueLength));
}

u16 CopyFldsByName(u32* source, u32* destination, u16* status) {
  StatusWord = 0;
  u16 local = 0;
  if (!status) status = &local;
  *status = 0;
  DbDesc* from = DbOfHandle(source);
  DbDesc* to = DbOfHandle(destination);
  if (!from || !to) {
    *status = AlertSet(kAlertDbBadHandle);
    return *status;
  }
  bool matched = false;
  for (u16 i = 0; i < from->header.fieldCount && !StatusWord; ++i) {
    const DbFldDesc& f = from->fields[i];
    u16 j = 0;
    while (j < to->header.fieldCount &&
           (std::memcmp(to->fields[j].name, f.name, archive::kFieldNameSize) != 0 || to->fields[j].type != f.type))
      ++j;
    // A source field without a namesake is skipped, and destination fields that nothing matches
    // keep their contents.
    if (j == to->header.fieldCount) continue;
    // Set before the copy is tried, so a failed copy is not reported as incompatible archives.
    matched = true;
    // Descriptors count from 0, field numbers from 1.
    u16 sourceField = static_cast<u16>(i + 1), destinationField = static_cast<u16>(j + 1);
    if (f.type == archive::kTypeN) {
      double number = 0;
      if (!GETFLD(source, &sourceField, nullptr, &number, status)) PUTFLD(destination, &destinationField, nullptr, &number, status);
      continue;
    }
    // One buffer serves both calls, so it takes the larger size. From 4 bytes to 10, the last six
    // stay blank; from 10 to 4, the first four are stored.
    const u32 room = f.size > to->fields[j].size ? f.size : to->fields[j].size;
    MemPtr<u8> buffer(static_cast<u8*>(MemAlloc(room)));
    if (!buffer) {
      AlertSet(kAlertDbNoMemoryForBuffer);
      break;
    }
    std::memset(buffer.get(), ' ', room);
    if (!GETFLD(source, &sourceField, buffer.get(), nullptr, status))
      PUTFLD(destination, &destinationField, buffer.get(), nullptr, status);
  }
  if (!StatusWord && !matched) AlertSet(kAlertIncompatibleArchives);
  *status = StatusWord;
  return StatusWord;
}

// ---- Walks -----------------------------------------------------------------

int RecIterate(u16* started, u32* archive, u32* index, i32 direction, u16* status) {
  u16 local = 0;
  if (!status) status = &local;
  const bool indexed = index && *index != 0;
  for (;;) {
    // Cleared on every round, since a skipped deleted record leaves its alert behind.
    StatusWord = 0;
    *status = 0;
    DbDesc* desc = DbOfHandle(archive);
    if (!desc) {
      *status = AlertSet(kAlertDbBadHandle);
      return *started = 0;
    }
    if (!*started) {
      *started = 1;
      if (indexed) FRSTKEY(archive, index, status);
      else desc->current = 1;
    } else if (indexed) {
      if (direction == -1) PREVKEY(archive, index, status);
      else if (direction == 0 || direction == 1) NEXTKEY(archive, index, status);
      else return *started = 0;  // no other direction moves the walk
    } else {
      // In record order the position is the descriptor's current record, so anything that changes
      // it between calls also moves the walk.
      ++desc->current;
    }
    if (indexed && *status == kAlertNdxKeyNotFound) {
      // The end of the index, or an empty one: the walk is over.
      StatusWord = *status = 0;
      return *started = 0;
    }
    if (*status) return *started = 0;
    if (!indexed) {
      // An archive with 0 records ends here on the first call, as 1 > 0. The test for 0 catches
      // the counter wrapping around.
      if (desc->current == 0 || desc->current > desc->header.records) return *started = 0;
      u32 n = desc->current;
      GETREC(archive, &n, status);
    } else {
      GETRCNDX(archive, index, status);
    }
    // *started is already 1, so the next round advances. With record 2 of 3 deleted, the second
    // call returns record 3 and the third ends the walk at 4.
    if (*status == kAlertDbRecordDeleted) continue;
    if (*status) return *started = 0;
    return *started = 1;
  }
}

// status must point to a variable here; no local takes its place as in the functions above.
void AddRecAuto(u32* archive, u32* index, u16* status) {
  if (index && *index != 0) {
    ADDKREC(archive, index, status);
    if (*status == kAlertNdxDuplicateKey) StatusWord = 0;
  } else {
    ADDREC(archive, status);
  }
}

}  // namespace qel
