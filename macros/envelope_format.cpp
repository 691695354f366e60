// The CASYM envelope header: its reader and writer, field by field
// (envelope_format.h).
#include "macros/envelope_format.h"

#include <new>

#include "support/alerts.h"
#include "support/clock.h"
#include "support/convert.h"

namespace qel {

using namespace envelope;

namespace {

// Whole bytes of the modulus, since the header stores bits: 1024 bits give 128 bytes, and the
// largest 16-bit count, 65535, gives 8191.
u32 SessionKeySize(const CasymHeader& h) { return h.sessionKeyBits / 8u; }
u32 SignatureSize(const CasymHeader& h) { return h.signatureBits / 8u; }

// The 26 bytes the first check value covers, in file order.
void PackChecked(const CasymHeader& h, u8* out) {
  PutLe16(out + kOffMagic, h.magic);
  PutLe16(out + kOffHeaderLength, h.headerLength);
  PutLe32(out + kOffOriginalLength, h.originalLength);
  PutLe32(out + kOffCipheredLength, h.cipheredLength);
  PutLe32(out + kOffCreated, h.created);
  PutLe16(out + kOffSenderCertLength, h.senderCertLength);
  PutLe16(out + kOffRecipientCertLength, h.recipientCertLength);
  PutLe16(out + kOffSessionKeyBits, h.sessionKeyBits);
  PutLe16(out + kOffSignatureBits, h.signatureBits);
  out[kOffCompressed] = h.compressed;
  out[kOffSystem] = h.system;
}

// The exact inverse of PackChecked. It leaves both check values and the four blocks of the header
// as they were.
void UnpackChecked(const u8* in, CasymHeader& h) {
  h.magic = GetLe16(in + kOffMagic);
  h.headerLength = GetLe16(in + kOffHeaderLength);
  h.originalLength = GetLe32(in + kOffOriginalLength);
  h.cipheredLength = GetLe32(in + kOffCipheredLength);
  h.created = GetLe32(in + kOffCreated);
  h.senderCertLength = GetLe16(in + kOffSenderCertLength);
  h.recipientCertLength = GetLe16(in + kOffRecipientCertLength);
  h.sessionKeyBits = GetLe16(in + kOffSessionKeyBits);
  h.signatureBits = GetLe16(in + kOffSignatureBits);
  h.compressed = in[kOffCompressed];
  h.system = in[kOffSystem];
}

// Wraps the pointer interface of Crc32Update so that runs can be chained by value. With first set,
// state is ignored; otherwise state is the finished CRC of the bytes before, and an empty block
// hands it back unchanged.
u32 Crc(const u8* bytes, u32 n, u32 state, bool first) {
  const u16 fresh = first ? 1 : 0;
  u16 error = 0;
  Crc32Update(bytes, &n, &state, &fresh, &error);
  return state;
}

// The second check value: the first run continued over the two
// certificates and the session key block.
u32 BlocksCrc(const CasymHeader& h, u32 headerCrc) {
  u32 state = Crc(h.senderCert.get(), h.senderCertLength, headerCrc, false);
  state = Crc(h.recipientCert.get(), h.recipientCertLength, state, false);
  return Crc(h.sessionKey.get(), SessionKeySize(h), state, false);
}

// Only the blocks go; the lengths and bit counts keep their values, so after this they no longer
// describe memory that is held.
void DropBlocks(CasymHeader& h) {
  h.senderCert.reset();
  h.recipientCert.reset();
  h.sessionKey.reset();
  h.signature.reset();
}

// A block of n bytes; one byte for an empty block, so that an absent block
// and a failed allocation stay apart.
bool Allocate(MemPtr<u8>& block, u32 n) {
  block.reset(static_cast<u8*>(MemAlloc(n ? n : 1)));
  return block != nullptr;
}

// An absent block succeeds without touching the file; a short read counts as failure.
bool ReadBlock(UfFile* file, u8* bytes, u32 n) { return n == 0 || UfRead(file, bytes, n) == n; }

}  // namespace

void CasymMakeHeader(CasymHeader* h) {
  h->magic = kMagic;
  // For certificates of 500 and 600 bytes and two 1024-bit keys this is 34 + 500 + 600 + 128 + 128
  // = 1390, the offset where the enciphered data starts.
  const u32 length = kFixedSize + h->senderCertLength + h->recipientCertLength + SessionKeySize(*h) + SignatureSize(*h);
  h->headerLength = static_cast<u16>(length);
  // The length and the time have to be set before the packing below, because both lie inside the
  // 26 bytes that the first check value covers.
  h->created = ClockSecs();
  u8 fixed[kFixedSize] = {};
  PackChecked(*h, fixed);
  h->headerCrc = Crc(fixed, kCheckedSize, 0, true);
  // Comes after headerCrc is stored, since the second run continues from that value. Changing a
  // covered field or block later makes both this value and any signature over it stale.
  h->blocksCrc = BlocksCrc(*h, h->headerCrc);
}

// Writes the check values as they stand in the header and computes nothing, so CasymMakeHeader
// must have run on the final fields.
u16 CasymWriteHeader(UfFile* file, const CasymHeader* h) {
  u8 fixed[kFixedSize] = {};
  PackChecked(*h, fixed);
  PutLe32(fixed + kOffHeaderCrc, h->headerCrc);
  PutLe32(fixed + kOffBlocksCrc, h->blocksCrc);
  const struct {
    const u8* bytes;
    u32 n;
  } pieces[] = {
      {fixed, kFixedSize},
      {h->senderCert.get(), h->senderCertLength},
      {h->recipientCert.get(), h->recipientCertLength},
      {h->sessionKey.get(), SessionKeySize(*h)},
      {h->signature.get(), SignatureSize(*h)},
  };
  bool written = true;
  // A failed piece does not end the loop: the write stands left of the conjunction, so later
  // pieces are still attempted while the earlier failure is kept. A missing block with a nonzero
  // size counts as a failure too.
  for (const auto& piece : pieces)
    if (piece.n > 0) written = (piece.bytes && UfWrite(file, piece.bytes, piece.n) == 0) && written;
  if (!written || UfError(file)) return AlertSet(kAlertCannotWriteCipheredHeader);
  return 0;
}

u16 CasymParseHeader(UfFile* file, CasymHeader* h) {
  u8 fixed[kFixedSize];
  if (UfRead(file, fixed, kFixedSize) != kFixedSize) return AlertSet(kAlertCannotReadCipheredHeader);
  const u32 crc = Crc(fixed, kCheckedSize, 0, true);
  // Tested on the raw bytes, so a file of another kind leaves the caller's header unchanged.
  if (GetLe16(fixed + kOffMagic) != kMagic) return AlertSet(kAlertCannotReadCipheredHeader);
  UnpackChecked(fixed, *h);
  h->headerCrc = GetLe32(fixed + kOffHeaderCrc);
  // The lengths must pass this check before they size any allocation or read below.
  if (h->headerCrc != crc) return AlertSet(kAlertCannotReadCipheredHeader);
  // Readers know plain data and an ARKON library, nothing else.
  if (h->compressed != kPlain && h->compressed != kCompressed) return AlertSet(kAlertCannotReadCipheredHeader);
  h->blocksCrc = GetLe32(fixed + kOffBlocksCrc);
  // The sizes come from 16-bit fields, which bounds a certificate at 65535 bytes and an RSA block
  // at 8191.
  if (!Allocate(h->senderCert, h->senderCertLength) || !Allocate(h->recipientCert, h->recipientCertLength) ||
      !Allocate(h->sessionKey, SessionKeySize(*h)) || !Allocate(h->signature, SignatureSize(*h))) {
    DropBlocks(*h);
    return AlertSet(kAlertNoMemory);
  }
  // The reads follow file order and stop at the first short one, so the file ends up at the
  // enciphered data only when all four succeed.
  const bool whole = ReadBlock(file, h->senderCert.get(), h->senderCertLength) &&
                     ReadBlock(file, h->recipientCert.get(), h->recipientCertLength) &&
                     ReadBlock(file, h->sessionKey.get(), SessionKeySize(*h)) &&
                     ReadBlock(file, h->signature.get(), SignatureSize(*h));
  // The CRC over the blocks runs only when they were read whole; otherwise it would cover unfilled
  // memory.
  if (!whole || UfError(file) || BlocksCrc(*h, crc) != h->blocksCrc) {
    DropBlocks(*h);
    return AlertSet(kAlertCannotReadCipheredHeader);
  }
  return 0;
}

u16 CasymLoadHeader(const char* name, CasymHeader* h) {
  u16 code = 0;
  UfFile* file = UfOpen(name ? name : "", 1 | kUfRead, nullptr, &code);
  if (!file) return AlertSet(kAlertCannotOpenCiphered);
  // The parse's own alert is replaced in the result by the open alert, so callers see one code for
  // every unusable header.
  u16 status = CasymParseHeader(file, h) ? AlertSet(kAlertCannotOpenCiphered) : 0;
  // The file is closed on both paths, but a close failure is reported only when the parse went
  // well, which keeps the first error.
  if (UfClose(file) != 0 && !status) status = AlertSet(kAlertCannotCloseCiphered);
  // Needed for a failed close after a good parse, when the blocks are still held.
  if (status) DropBlocks(*h);
  return status;
}

CasymHeader* CasymReadHeader(const char* name, u16* status) {
  CasymHeader* h = new (std::nothrow) CasymHeader{};
  if (!h) {
    *status = AlertSet(kAlertNoMemory);
    return nullptr;
  }
  *status = CasymLoadHeader(name, h);
  if (*status) {
    // The blocks go with the header through its owning pointers. On success the caller owns the
    // result and releases it with CasymFreeHeader.
    delete h;
    return nullptr;
  }
  return h;
}

// A successful release leaves *status untouched, so the caller must set it beforehand if it is to
// be tested.
void CasymFreeHeader(CasymHeader* h, u16* status) {
  if (!h) {
    if (status) *status = AlertSet(kAlertBadInput);
    return;
  }
  delete h;
}

void Crc32Update(const u8* bytes, const u32* length, u32* state, const u16* first, u16* error) {
  // Complementing a finished CRC recovers the running register. After "123456789" the CRC is
  // 0xCBF43926, so a continued run starts from 0x340BC6D9.
  const u32 start = *first ? 0xFFFFFFFFu : ~*state;
  *state = ~Crc32Step(start, bytes, *length);
  *error = 0;
}

// The magic 0xFF90 is stored as 90 FF. The returned size lets WriteLe16 fill its buffer and pass
// the count in one expression.
u32 PutLe16(u8* out, u16 value) {
  out[0] = static_cast<u8>(value);
  out[1] = static_cast<u8>(value >> 8);
  return 2;
}

u32 PutLe32(u8* out, u32 value) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<u8>(value >> (8 * i));
  return 4;
}

u16 WriteLe16(UfFile* file, u16 value) {
  u8 bytes[2];
  return UfWrite(file, bytes, PutLe16(bytes, value));
}

u16 WriteLe32(UfFile* file, u32 value) {
  u8 bytes[4];
  return UfWrite(file, bytes, PutLe32(bytes, value));
}

u16 GetLe16(const u8* in) { return static_cast<u16>(in[0] | in[1] << 8); }

// Each byte is widened to unsigned before its shift; as a plain int, a top byte of 0x80 or more
// would run into the sign bit.
u32 GetLe32(const u8* in) { return u32{in[0]} | u32{in[1]} << 8 | u32{in[2]} << 16 | u32{in[3]} << 24; }

}  // namespace qel
