// CASYM: a file sealed for one recipient into an envelope
// (envelope_format.h), opened again, and an envelope's header described.
//
//   ffd   signs the file with the sender's key, compresses it into an ARKON
//         library when asked, enciphers it under a fresh session key and
//         writes the envelope (FFD, trace id 411)
//   vfd   opens an envelope with the recipient's key, restores the file
//         and verifies the sender's signature over it (VFD, trace id 412)
//   dump  the header, the certificates and the signature as text
#pragma once

#include <cstdint>

#include "asn/rsa_key.h"
#include "macros/envelope_format.h"
#include "qel.h"
#include "support/macro_frame.h"

namespace qel {

// ffd, vfd, dump, and a zero row.
extern const SubCmdRow CasymCommands[];

// No compression: the data is the file itself.
constexpr u16 kCasymPlain = 65535;

// Where the result of FFD and VFD goes: the envelope or the restored file is
// made in a private directory beside its name and takes the name only when
// the work succeeded; with `replace` it takes the place of a file of that
// name, without it a file that appeared meanwhile is never replaced (206).
// `table` is the conversion table VFD hands to ARKON for a compressed
// envelope (nullptr: none).
struct CasymOutput {
  bool replace = false;
  const char* table = nullptr;
};

// Seals `fin` into the envelope `fout`: mode 0-13 an ARKON compression
// type, kCasymPlain none; seed 24 bytes, iv 8; the certificates of the
// sender (fcertm) and the recipient (fcertd), the sender's private-key file
// and its keys (each nullptr when not given). 0 or the alert, also stored
// through *status.
u16 FFD(const u16* mode, const u8* seed, const u8* iv, const char* fin, const char* fout, const char* fcertm,
        const char* fcertd, const char* fpri, const u8* key1, const u8* key2, const u8* key3, u16* status,
        const CasymOutput& output = {});
// Opens the envelope `fin` into `fout` with the recipient's private-key file
// and its keys; dcptxt 1 extracts a compressed file with the text
// conversion of its origin, 0 as its bytes.
u16 VFD(const char* fin, const char* fout, const char* fpri, const u8* key1, const u8* key2, const u8* key3,
        const u16* dcptxt, u16* status, const CasymOutput& output = {});

// The private-key file read whole, checked and read into a new record (its
// modulus length in *bits), or nullptr with the alert in *status (232 the
// file cannot be read, else the key-file exports' alerts). Does nothing
// when *status already holds an alert.
RsaKeyRecord* CasymLoadPriv(const char* fpri, const u8* key1, const u8* key2, const u8* key3, u16* bits,
                            u16* status);
// RIPEMD-160 of a whole file and its length: 0, 233 (open), 234 (empty, or
// a read error), 235 (close).
u16 FileRipemd(const char* name, u8 digest[envelope::kDigestSize], uint64_t* length);
// RIPEMD-160 of the first `length` bytes of a file (fewer when it is
// shorter): 0, 233, 234, 235.
u16 FileRipemd2(const char* name, u8 digest[envelope::kDigestSize], uint64_t length);
// Writes the header and then the `plainLength` bytes of `data` enciphered
// (direction 0) into the new file `envelope`: 0, 10, 233, 234 (the data is
// empty, or not `plainLength` bytes long), 235, 237, 239, 240, 242.
u16 CasymEncryptFile(const char* data, const char* envelope, const u8* k1, const u8* k2, const u8* k3, const u8* iv,
                     const u16* direction, const CasymHeader* header, uint64_t plainLength);
// Deciphers (direction 1) the data of the envelope into the new file
// `output` and gives the bytes written. The header is parsed again and must
// be the one `expected` holds: 0, 10, 14, 237, 238, 240, 241, 243, 244, 245.
u16 DecDEA3CBCdiFile(const char* envelope, const char* output, const u8* k1, const u8* k2, const u8* k3,
                     const u8* iv, const u16* direction, uint64_t* length, const CasymHeader* expected);
// A name of 8 characters ('Q' and 7 letters) that nothing in directory
// `dir` has, made from a counter, the clock, a pseudo-random number and the
// texts given (any may be nullptr).
void TempName(char name[9], const char* dir, const char* text1, const char* text2, const char* text3,
              const char* text4, const char* text5);

}  // namespace qel
