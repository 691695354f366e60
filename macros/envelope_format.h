// The CASYM envelope, byte for byte. Every number is little-endian.
//
// An envelope is a header followed by the enciphered data. The header:
//
//   offset size field
//        0    2 magic 0xFF90 (the bytes 90 FF)
//        2    2 header length: 34 + both certificate lengths + session key
//               bits / 8 + signature bits / 8, the offset of the data
//        4    4 original length: the bytes of the sender's file
//        8    4 enciphered length: L + 8 - L mod 8, where L is the length of
//               the plaintext (the file, or the ARKON library holding it)
//       12    4 creation time, seconds since 1970 (UTC)
//       16    2 sender certificate length
//       18    2 recipient certificate length
//       20    2 session key bits: the recipient's modulus length
//       22    2 signature bits: the sender's modulus length
//       24    1 compression flag: 1 the data is an ARKON library holding the
//               file as its member "INTERNAL", 0 the data is the file
//       25    1 operating system, written 0 and never interpreted
//       26    4 CRC-32 of bytes 0 to 25
//       30    4 CRC-32 of bytes 0 to 25, the sender certificate, the
//               recipient certificate and the session key block, as one run
//       34    . sender certificate (DER)
//        .    . recipient certificate (DER)
//        .    . session key block, session key bits / 8 bytes
//        .    . signature block, signature bits / 8 bytes
//
// then, at the header length, the enciphered length of DES-EDE3-CBC data.
// The check values are the standard CRC-32 (reflected 0xEDB88320, start
// 0xFFFFFFFF, final complement). The signature block is covered by neither:
// the signature check covers it.
//
// Session key block: RSA with the recipient's public key on the ISO/IEC
// 9796 (1991) redundancy of K1 || K2 || K3 || IV (32 bytes) for a block of
// session key bits. Signature block: RSA with the sender's private key on
// the ISO/IEC 9796 redundancy of RIPEMD-160(file) || the second check value
// (4 bytes, little-endian) for a block of signature bits. Data: the
// plaintext, then (7 - L mod 8) zero bytes and a byte holding the count of
// padding bytes (1 to 8), enciphered as one CBC chain under K1, K2, K3 and
// IV.
#pragma once

#include <cstdint>

#include "qel.h"
#include "support/file_layer.h"
#include "support/memory.h"

namespace qel {

namespace envelope {

constexpr u16 kMagic = 0xFF90;

constexpr u32 kOffMagic = 0;
constexpr u32 kOffHeaderLength = 2;
constexpr u32 kOffOriginalLength = 4;
constexpr u32 kOffCipheredLength = 8;
constexpr u32 kOffCreated = 12;
constexpr u32 kOffSenderCertLength = 16;
constexpr u32 kOffRecipientCertLength = 18;
constexpr u32 kOffSessionKeyBits = 20;
constexpr u32 kOffSignatureBits = 22;
constexpr u32 kOffCompressed = 24;
constexpr u32 kOffSystem = 25;
constexpr u32 kOffHeaderCrc = 26;
constexpr u32 kOffBlocksCrc = 30;
constexpr u32 kFixedSize = 34;    // the first certificate starts here
constexpr u32 kCheckedSize = 26;  // the bytes the first check value covers

constexpr u8 kPlain = 0;
constexpr u8 kCompressed = 1;
constexpr u8 kThisSystem = 0;

// The plaintext of the session key block and the signature block.
constexpr u32 kDesKeySize = 8;
constexpr u32 kSessionPlainSize = 4 * kDesKeySize;  // K1, K2, K3, IV
constexpr u32 kDigestSize = 20;                     // RIPEMD-160
constexpr u32 kSignedPlainSize = kDigestSize + 4;   // and the second check value

// The enciphered length of L plaintext bytes (computed in 64 bits: it may
// pass 2^32 - 1, which the field cannot hold).
constexpr uint64_t CipheredLength(uint64_t plain) { return plain + 8 - plain % 8; }

}  // namespace envelope

// A header in memory: the fields in file order, then the four blocks it
// owns (certificates by their byte lengths, the RSA blocks by bits / 8).
struct CasymHeader {
  u16 magic = 0;
  u16 headerLength = 0;
  u32 originalLength = 0;
  u32 cipheredLength = 0;
  u32 created = 0;
  u16 senderCertLength = 0;
  u16 recipientCertLength = 0;
  u16 sessionKeyBits = 0;
  u16 signatureBits = 0;
  u8 compressed = 0;
  u8 system = 0;
  u32 headerCrc = 0;
  u32 blocksCrc = 0;
  MemPtr<u8> senderCert;
  MemPtr<u8> recipientCert;
  MemPtr<u8> sessionKey;
  MemPtr<u8> signature;
};

// Completes a header whose lengths, bit counts, flag and four blocks the
// caller has filled: the magic, the header length, the creation time (the
// library clock) and both check values. Called after the session key block
// exists and before the signature is made, which covers the second value.
void CasymMakeHeader(CasymHeader* header);
// Writes the fixed part and the four blocks; 242 (raised) when the file
// reports an error afterwards, else 0.
u16 CasymWriteHeader(UfFile* file, const CasymHeader* header);
// Reads and checks a header from the file's position, leaving it at the
// first byte of the data; 0, 10, or 241 (a short header, the magic, either
// check value, a compression flag other than 0 or 1).
u16 CasymParseHeader(UfFile* file, CasymHeader* header);
// Opens the named file, parses its header and closes it: 0, 237 (it cannot
// be opened, or its header fails the parse, whose alert is raised first)
// or 240 (the close fails). A header that fails holds no block afterwards.
u16 CasymLoadHeader(const char* name, CasymHeader* header);
// A new header loaded from the named file, or nullptr with the alert in
// *status (10 when the header cannot be allocated).
CasymHeader* CasymReadHeader(const char* name, u16* status);
// Releases a header and its blocks; a NULL header sets *status to 2.
void CasymFreeHeader(CasymHeader* header, u16* status);

// CRC-32 over `*length` bytes: from 0xFFFFFFFF when *first is nonzero,
// else continuing from the complement of *state; the complemented register
// goes to *state and 0 to *error.
void Crc32Update(const u8* bytes, const u32* length, u32* state, const u16* first, u16* error);

// Little-endian numbers: stored into a buffer (the byte count returned),
// written to a file (0 or the alert of the write), read from a buffer.
u32 PutLe16(u8* out, u16 value);
u32 PutLe32(u8* out, u32 value);
u16 WriteLe16(UfFile* file, u16 value);
u16 WriteLe32(UfFile* file, u32 value);
u16 GetLe16(const u8* in);
u32 GetLe32(const u8* in);

}  // namespace qel
