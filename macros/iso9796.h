// ISO9796: files signed after ISO/IEC 9796-2 with message recovery (the
// first bytes of the message travel inside the RSA signature), verified and
// recovered with the signer's certificate, and the report of what a
// signature carries.
#pragma once

#include "asn/rsa_key.h"
#include "qel.h"
#include "support/file_layer.h"
#include "support/macro_frame.h"

namespace qel {

// The message is read, digested and copied in chunks of this size.
constexpr u32 kIso9796Chunk = 8000;
// The key file and the certificate are read whole; one of this size or
// longer is refused as unreadable.
constexpr u32 kIso9796FileRoom = 16385;
// The longest digest of the hash table.
constexpr u32 kIso9796MaxDigest = 20;

// Hash identifiers, as the trailer carries them.
constexpr u8 kIso9796Md5 = 0x80;
constexpr u8 kIso9796Ripemd160 = 0x31;
constexpr u8 kIso9796Sha1 = 0x33;
// Last byte of the representative: explicit trailer (the identifier before
// it) and implicit trailer (the hash agreed beforehand).
constexpr u8 kIso9796Explicit = 0xCC;
constexpr u8 kIso9796Implicit = 0xBC;
// Header nibbles: the whole message in the signature, or only its first part.
constexpr u32 kIso9796Total = 4;
constexpr u32 kIso9796Partial = 6;

// Signs the file `in` into `out` with the private key of `keyFile` (read
// with key1..key3, nullptr when absent; key2 may hold an RC5 key) and the
// hash whose option character starts `hash`. Traced inner step 415, in a
// call frame of its own. `replace` is the command's `o`: an existing `out`
// is then replaced when the call succeeds (the macro frame settles it),
// otherwise an existing one is refused.
u16 FFD9796(const char* in, const char* out, const char* keyFile, const u8* key1, const u8* key2, const u8* key3,
            const char* hash, u16* status, bool replace = false);

// Verifies the signed file `in` with the public key of the certificate
// `cert` (the hash text is needed only for an implicit trailer). With
// `out` the message is recovered and takes that name once its digest
// agrees: over an existing file only with `replace`, and never when a file
// appeared there meanwhile without it. With `keyBits` instead (information
// mode) the key length in bits, the hash identifier, the digest length and
// the digest carried (up to 20 bytes) are returned and nothing is written.
// Traced inner step 416, in a call frame of its own.
u16 VFD9796_c(const char* in, const char* out, const char* cert, const char* hash, u16* keyBits, u32* hashId,
              u32* digestLen, u8* digest, u16* status, bool replace = false);
// VFD9796_c recovering into `out`.
u16 Vfd9796Plain(const char* in, const char* out, const char* cert, const char* hash, u16* status,
                 bool replace = false);

// The private key of a key file: checked with XRSACHK and key1 (key2 when
// key1 is absent), read with DERTORSA and the three keys. The record, and
// its key length through *nbits, or nullptr with the alert raised and in
// *status.
RsaKeyPtr Iso9796LoadKey(const char* keyFile, const u8* key1, const u8* key2, const u8* key3, u16* nbits,
                         u16* status);

// The digest of the hash `id` over the whole file and the file's length;
// 0 or the alert (233 open, 234 empty or unreadable, 235 close, 10).
u16 Iso9796HashFile(const char* name, u8* digest, u32* length, u8 id);

// The identifier of an option character ("0", "1", "2"), 0 for others.
u8 Iso9796HashCode(char c);
// The digest length and trailer length (2) of an identifier; 197 for one
// outside the table.
u16 Iso9796HashParams(u8 id, u32* digestLen, u32* trailerLen, u16* status);
// The name of an identifier in the report: 7 characters, "UNKNOWN" for one
// outside the table.
const char* Iso9796HashName(u32 id);

// The header nibble of a representative (*mode): 4 or 6, else 197.
u16 Iso9796Header(const u8* rep, u32* mode, u16* status);
// The trailer of a k-byte representative: explicit (the identifier, CC)
// or implicit (BC, the hash of the hash text; 214 without one); 197 for
// any other last byte or an identifier outside the table.
u16 Iso9796Trailer(const u8* rep, const char* hash, u8* id, u32* digestLen, u32* trailerLen, u32 k, u16* status);
// Writes the message of a signature to `out` and digests it: the recovered
// part (after the padding field of the first `partLen` bytes of `rep`),
// then the rest of `in`, read from its current position, in chunks of
// 8000 bytes. The message length through *total.
u16 Iso9796WriteRecovered(UfFile* in, const char* out, u32 partLen, const u8* rep, u32* total, u8* digest, u8 id,
                          u16* status);

// UfOpen without a conversion record or status.
UfFile* Iso9796Open(const char* name, u32 mode);

// The command's sub-commands (ffd, vfd, dump) and a zero row.
extern const SubCmdRow Iso9796Commands[];

}  // namespace qel
