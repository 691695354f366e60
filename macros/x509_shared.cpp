// The helpers of the key-file, request, certificate and revocation-list
// commands; see x509_shared.h.
#include "macros/x509_shared.h"

#include <cstring>

#include "support/alert_codes.h"
#include "support/alerts.h"
#include "support/file_layer.h"
#include "support/memory.h"
#include "support/trace.h"

namespace qel {

namespace {

// Binary files, as every key file, request, certificate and list is read.
constexpr u32 kBinary = 8;

// An option that is absent from the table and one that is there but was not given both come back
// as null, so callers need one test only.
const OptRow* Given(const OptRow* rows, const char* name) {
  const OptRow* row = OptGet(rows, name);
  return row && row->present ? row : nullptr;
}

}  // namespace

// Null also when the option was given but is not of string type. The text is not copied: the
// pointer is the row's own.
const char* X509Text(const OptRow* rows, const char* name) {
  const OptRow* row = Given(rows, name);
  return row && row->value.type == kValString ? row->value.text : nullptr;
}

u32 X509TextLength(const OptRow* rows, const char* name) {
  const char* text = X509Text(rows, name);
  return text ? static_cast<u32>(std::strlen(text)) : 0;
}

bool X509Given(const OptRow* rows, const char* name) { return Given(rows, name) != nullptr; }

// A short is widened without its sign, so a stored -1 comes back as 65535. An option not given
// yields 0, the same as a given 0; X509Given tells them apart.
i32 X509Number(const OptRow* rows, const char* name) {
  const OptRow* row = Given(rows, name);
  if (!row) return 0;
  const u16 base = static_cast<u16>(row->value.type & ~kValUnsigned);
  return base == kValShort ? static_cast<u16>(row->value.s) : row->value.i;
}

// The volatile pointer keeps the compiler from dropping these stores as dead when the memory is
// released or goes out of scope right after.
void X509Wipe(void* bytes, u32 n) {
  volatile u8* p = static_cast<volatile u8*>(bytes);
  for (u32 i = 0; i < n; ++i) p[i] = 0;
}

// --- Key slots ---------------------------------------------------------------

KeySlots::~KeySlots() { X509Wipe(store_, sizeof store_); }

u16 KeySlots::Read(OptRow* rows) { return OptKeys(rows, keys_, store_, 8); }

// --- Number buffers ----------------------------------------------------------

NumberTable::~NumberTable() {
  // Stops at the first null entry, so the lines must fill the table from the front. Wiping has to
  // come before LineTableFree.
  for (u32 i = 0; i < kMost && table_[i]; ++i) X509Wipe(table_[i], kLineBytes);
  LineTableFree(table_);
}

u16 NumberTable::Alloc(u32 n) {
  // A larger request is cut to kMost without an alert.
  if (n > kMost) n = kMost;
  count_ = n;
  return LineTableAlloc(table_, n);
}

// Hands out pointers into this table, not copies, so they must not outlive it. A second key's
// `first` must lie at least kKeyNumbers further on, or the two share lines.
void NumberTable::Key(u32 first, u16* numbers[kKeyNumbers]) const {
  for (u32 i = 0; i < kKeyNumbers; ++i) numbers[i] = (*this)[first + i];
}

// --- Blocks ------------------------------------------------------------------

u16 WipedBlock::Read(const OptRow* rows, const char* name, const UfConv* conv) {
  Reset();
  u16 status = 0;
  data_ = static_cast<u8*>(OptReadFile(rows, name, kBinary, conv, &length, &status));
  if (!data_) {
    length = 0;
    return status ? status : AlertSet(kAlertCannotOpenInput);
  }
  // Reset wipes size_ bytes, taken from the allocation rather than from the content's length.
  size_ = MemSize(data_);
  return 0;
}

// On success `length` is still 0 from Reset; the caller sets it, since WriteBlock writes `length`
// bytes and not size_.
u16 WipedBlock::Alloc(u32 n) {
  Reset();
  data_ = static_cast<u8*>(MemAlloc(n));
  if (!data_) return AlertSet(AlertOfSupport(XtrLastAlert(nullptr)));
  size_ = n;
  return 0;
}

// Clearing the pointer makes a repeated call harmless, and lets Read and Alloc reuse a block.
void WipedBlock::Reset() {
  if (data_) {
    X509Wipe(data_, size_);
    ObjDelete(data_);
  }
  data_ = nullptr;
  size_ = length = 0;
}

// --- Key files ---------------------------------------------------------------

u16 KeyFileNumbers(const WipedBlock& file, const u8* key1, const u8* key2, const u8* key3, u16* nbits,
                   u16* const numbers[kKeyNumbers], u16* status) {
  // The block is const, so the export gets the address of a copy.
  u32 length = file.length;
  return DERTORSA(file.get(), &length, key1, key2, key3, nbits, numbers[kE], numbers[kN], numbers[kD], numbers[kP],
                  numbers[kQ], numbers[kDP], numbers[kDQ], numbers[kQInv], status);
}

u16 WriteBlock(OptRow* rows, const char* name, const Conversion& conv, const WipedBlock& block) {
  return OptWriteFile(rows, name, kBinary, conv.get(), block.get(), block.length);
}

u16 VerifyingKey(const OptRow* rows, const char* certificate, const UfConv* conv, u16* nbits,
                 u16* const numbers[kKeyNumbers], u16* status) {
  WipedBlock file;
  // The certificate wins when `fpub` is given as well.
  const bool fromCertificate = X509Given(rows, certificate);
  *status = file.Read(rows, fromCertificate ? certificate : "fpub", conv);
  if (*status) return *status;
  // Only kE and kN are passed here, while a key file takes all eight entries of `numbers`.
  if (fromCertificate) return GETCRTPK(file.get(), &file.length, nbits, numbers[kE], numbers[kN], status);
  return KeyFileNumbers(file, nullptr, nullptr, nullptr, nbits, numbers, status);
}

}  // namespace qel
