// What the key-file, request, certificate and revocation-list commands
// (X509RSA, X509REQ, X509CRT, X509CRL) share: their options read by name,
// the key slots of OptKeys, the table of number buffers a key travels in,
// whole files read into memory, the conversion record of OptXtbl, and the
// reading of a key file into the numbers.
//
// A key crosses the key-file, request, certificate and list exports as its
// length in bits and eight MpNum arrays in the order e, n, d, p, q, dP, dQ,
// qInv, each in a 2052-byte buffer (1026 words: the count and up to 1025
// digits). Every buffer that may hold a key (slots, numbers, a key file, a
// private file built) is wiped before it is released.
#pragma once

#include "qel.h"
#include "support/macro_frame.h"
#include "support/option_parser.h"

namespace qel {

// The text of a string option, nullptr when it was not given.
const char* X509Text(const OptRow* rows, const char* name);
// Its length in characters (0 when it was not given).
u32 X509TextLength(const OptRow* rows, const char* name);
// The option was given.
bool X509Given(const OptRow* rows, const char* name);
// The value of a number option (0 when it was not given).
i32 X509Number(const OptRow* rows, const char* name);

// Wipes n bytes (stores the compiler keeps).
void X509Wipe(void* bytes, u32 n);

// The six key slots of OptKeys (key1, key2 or krc5, key3, nk1, nk2 or
// nkrc5, nk3), wiped when they go.
class KeySlots {
 public:
  KeySlots() = default;
  ~KeySlots();
  KeySlots(const KeySlots&) = delete;
  KeySlots& operator=(const KeySlots&) = delete;

  // OptKeys on the rows: 0, 214 or 215.
  u16 Read(OptRow* rows);
  // Slot i (0-5), nullptr when its option was not given.
  const u8* operator[](u32 i) const { return keys_[i]; }

 private:
  u8* keys_[6] = {};
  u8 store_[48] = {};
};

// The index of each number in a key's table, in the order of the exports.
enum KeyNumber : u32 { kE = 0, kN, kD, kP, kQ, kDP, kDQ, kQInv };
constexpr u32 kKeyNumbers = 8;

// A table of number buffers from LineTableAlloc, wiped and released when
// it goes.
class NumberTable {
 public:
  NumberTable() = default;
  ~NumberTable();
  NumberTable(const NumberTable&) = delete;
  NumberTable& operator=(const NumberTable&) = delete;

  // n buffers (at most 10), zero-filled: 0 or the allocator's alert.
  u16 Alloc(u32 n);
  u16* operator[](u32 i) const { return reinterpret_cast<u16*>(table_[i]); }
  // The eight numbers of a key starting at buffer `first`, in the order e,
  // n, d, ..., qInv.
  void Key(u32 first, u16* numbers[kKeyNumbers]) const;

 private:
  static constexpr u32 kMost = 10;
  char* table_[kMost + 1] = {};
  u32 count_ = 0;
};

// A block of bytes owned by a command (a file read whole or a file built):
// wiped over its whole size and released when it goes.
class WipedBlock {
 public:
  WipedBlock() = default;
  ~WipedBlock() { Reset(); }
  WipedBlock(const WipedBlock&) = delete;
  WipedBlock& operator=(const WipedBlock&) = delete;

  // The whole file named by the option (binary): 0, or 249 for an empty
  // file, 10, or the file layer's alert.
  u16 Read(const OptRow* rows, const char* name, const UfConv* conv);
  // A new zero-filled block of n bytes: 0, or the allocator's alert.
  u16 Alloc(u32 n);
  void Reset();

  u8* get() const { return data_; }
  // The bytes held (a file's length, or what was built into the block).
  u32 length = 0;
  // The block's size.
  u32 size() const { return size_; }

 private:
  u8* data_ = nullptr;
  u32 size_ = 0;
};

// The conversion record of OptXtbl, released by XtblFree when it goes.
class Conversion {
 public:
  explicit Conversion(const OptRow* rows) : rows_(rows) {}
  ~Conversion() { XtblFree(rows_, conv_); }
  Conversion(const Conversion&) = delete;
  Conversion& operator=(const Conversion&) = delete;

  // OptXtbl with the output option (nullptr: none): 0, 10, or 206 when the
  // output exists and `o` was not given.
  u16 Open(const char* output) { return OptXtbl(rows_, output, &conv_); }
  const UfConv* get() const { return conv_; }

 private:
  const OptRow* rows_;
  UfConv* conv_ = nullptr;
};

// DERTORSA on a key file with three keys (any may be nullptr) into the key
// length and the eight numbers; the export's alert is the result and goes
// through *status.
u16 KeyFileNumbers(const WipedBlock& file, const u8* key1, const u8* key2, const u8* key3, u16* nbits,
                   u16* const numbers[kKeyNumbers], u16* status);

// OptWriteFile of the bytes the block holds to the file named by the
// option, as binary with the conversion record.
u16 WriteBlock(OptRow* rows, const char* name, const Conversion& conv, const WipedBlock& block);

// The room of the requests, certificates and lists the generators write.
constexpr u32 kGeneratedRoom = QEL_GENERATED_MAX;

// The key that verifies a signature, taken from the certificate named by
// the option `certificate` (GETCRTPK) or, when that is not given, from the
// public key file `fpub` (DERTORSA without keys): its length in bits into
// *nbits and its e and n (and, from a key file, the other numbers) into
// the eight buffers. The export's alert is the result and goes through
// *status.
u16 VerifyingKey(const OptRow* rows, const char* certificate, const UfConv* conv, u16* nbits,
                 u16* const numbers[kKeyNumbers], u16* status);

}  // namespace qel
