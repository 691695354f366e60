// X509RSA: whole operations on RSA key files.
//
// A key file is the DER object of the key-file code: a SEQUENCE holding the
// key part and an 8-byte HF1 digest over it. The key part of a private key
// is plain or enciphered (DES under key1, three-key DES under key1, key2
// and key3, RC5 under key2, which the krc5 option fills), and the digest
// is keyed with key1, else key2, else a default key that every copy of the
// library knows; a public key file is always plain under the default key.
// The bare layout is the private key tree alone, the nine INTEGERs 0, n,
// e, d, p, q, dP, dQ, qInv of PKCS #1, never enciphered. The layouts belong
// to asn/key_file.h; the commands only read whole files, call the key-file
// exports and write whole files:
//
//   gen     RSAGENK makes the key; RSATODER writes the private file to
//           fpri under the keys given, then, only when that succeeded, the
//           public file to fpub.
//   chkpri  XRSACHK with key1 (else krc5, else none): the digest, and that
//           the key opens an enciphered file.
//   chkpub  XRSACHK with no key.
//   cryp    XRSACRYP from the old keys (key1-key3, krc5) to the new ones
//           (nk1-nk3, nkrc5), written over fpri; only with o, and the old
//           file stays whole until the new one is.
//   getpub  the public key file of a private one (DERTORSA, RSATODER).
//   cnv     a key file to the bare layout (DERTORSA, KeyRecToAltDer), or a
//           bare layout to a key file under the keys given (AltDerToKeyRec,
//           RSATODER).
//   dumpri, dumpub
//           the text dumps of a private or public key file (asn/text_dumps.h);
//           the private one is written readable by its owner only.
//   dump    refused (alert 1), whatever the options.
//
// Every handler starts by making its conversion record with its output
// option, so that an existing output without o ends the call (206) before
// any work; the key options are then decoded by OptKeys into six slots (0
// key1, 1 key2 or krc5, 2 key3, 3 nk1, 4 nk2 or nkrc5, 5 nk3). Each export
// gets the handler's own result variable as its status, so the first one
// that fails stands and every later step is skipped. The key slots, the
// number buffers and every buffer that held a key file are wiped before
// they are released; the frame keeps the key texts and the seed out of the
// trace, and the key-file exports show no private number.
#include "macros/x509rsa.h"

#include "asn/key_file.h"
#include "asn/text_dumps.h"
#include "macros/x509_shared.h"
#include "support/alert_codes.h"
#include "support/alerts.h"
#include "support/file_layer.h"
#include "support/macro_frame.h"

namespace qel {

namespace {

constexpr u32 kBinary = 8;

// The key lengths a key file takes: 256 to 16384 bits, a multiple of 64.
bool KeyBitsAllowed(u32 nbits) { return nbits >= 256 && nbits <= 16384 && nbits % 64 == 0; }

// The private key file of a key into `out`, under the keys of slots 0-2.
void PrivateFile(u16 nbits, u16* const k[kKeyNumbers], const KeySlots& keys, WipedBlock& out, u16* result) {
  out.length = out.size();
  RSATODER(&nbits, k[kE], k[kN], k[kD], k[kP], k[kQ], k[kDP], k[kDQ], k[kQInv], keys[0], keys[1], keys[2], out.get(),
           &out.length, result);
}

// The public key file of a key into `out`. Keys have no effect on it.
void PublicFile(u16 nbits, u16* const k[kKeyNumbers], const u8* key1, const u8* key2, const u8* key3, WipedBlock& out,
                u16* result) {
  out.length = out.size();
  RSATODER(&nbits, k[kE], k[kN], nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, key1, key2, key3, out.get(),
           &out.length, result);
}

u16 Write(OptRow* rows, const char* name, const Conversion& conv, const WipedBlock& out) {
  return OptWriteFile(rows, name, kBinary, conv.get(), out.get(), out.length);
}

// A file that holds private numbers (in clear when no key was given) is
// created readable by its owner only, whatever the umask; a rewrite with o
// leaves it so.
u16 WritePrivate(OptRow* rows, const char* name, const Conversion& conv, const WipedBlock& out) {
  return OptWriteFile(rows, name, kBinary | kUfOwnerOnly, conv.get(), out.get(), out.length);
}

u16 M509RsaGen(OptRow* rows) {
  Conversion conv(rows);
  KeySlots keys;
  NumberTable numbers;
  WipedBlock out;
  u16 result = conv.Open("fpri");
  if (!result) result = keys.Read(rows);
  // Refused before a generation that would take long for nothing.
  const u16 nbits = static_cast<u16>(X509Number(rows, "nbits"));
  if (!result && !KeyBitsAllowed(nbits)) result = AlertSet(kAlertBadBits);
  if (!result) result = numbers.Alloc(kKeyNumbers);
  if (!result) result = out.Alloc(kX509RsaOutRoom);
  if (result) return result;

  u16* k[kKeyNumbers];
  numbers.Key(0, k);
  u8 seed[8];
  OptHexDecode(X509Text(rows, "seed"), seed, sizeof seed);
  const u32 e = static_cast<u32>(X509Number(rows, "e"));
  ULTOUSV(&e, k[kE], &result);
  if (!result) RSAGENK(seed, &nbits, k[kE], k[kN], k[kD], k[kP], k[kQ], k[kDP], k[kDQ], k[kQInv], &result);
  X509Wipe(seed, sizeof seed);
  if (!result) PrivateFile(nbits, k, keys, out, &result);
  if (!result) result = WritePrivate(rows, "fpri", conv, out);
  if (!result && X509Given(rows, "fpub")) {
    PublicFile(nbits, k, keys[0], keys[1], keys[2], out, &result);
    if (!result) result = Write(rows, "fpub", conv, out);
  }
  return result;
}

u16 M509RsaChkPri(OptRow* rows) {
  Conversion conv(rows);
  KeySlots keys;
  WipedBlock file;
  u16 result = conv.Open(nullptr);
  if (!result) result = keys.Read(rows);
  if (!result) result = file.Read(rows, "fpri", conv.get());
  if (!result) {
    // key1 for a DES file, krc5 (slot 1) for an RC5 one.
    const u8* key = keys[0] ? keys[0] : keys[1];
    XRSACHK(file.get(), &file.length, key, &result);
  }
  return result;
}

u16 M509RsaChkPub(OptRow* rows) {
  Conversion conv(rows);
  WipedBlock file;
  u16 result = conv.Open(nullptr);
  if (!result) result = file.Read(rows, "fpub", conv.get());
  if (!result) XRSACHK(file.get(), &file.length, nullptr, &result);
  return result;
}

// The new file is written over fpri itself. Without o the file layer
// refuses the existing file (206) and the key file stays as it was; with o
// the frame writes a temporary beside it that replaces it only when the
// call succeeds, so a failed write never costs the only copy of a key.
u16 M509RsaCryp(OptRow* rows) {
  Conversion conv(rows);
  KeySlots keys;
  WipedBlock out, file;
  u16 result = conv.Open(nullptr);
  if (!result) result = keys.Read(rows);
  if (!result) result = out.Alloc(kX509RsaOutRoom);
  if (!result) result = file.Read(rows, "fpri", conv.get());
  if (result) return result;
  out.length = out.size();
  XRSACRYP(file.get(), &file.length, keys[0], keys[1], keys[2], keys[3], keys[4], keys[5], out.get(), &out.length,
           &result);
  if (!result) result = WritePrivate(rows, "fpri", conv, out);
  return result;
}

// The public file goes to a buffer of its own: a file given as fpri may
// itself be a public key file, whose buffer the new file need not fit.
u16 M509RsaGetPub(OptRow* rows) {
  Conversion conv(rows);
  KeySlots keys;
  NumberTable numbers;
  WipedBlock file, out;
  u16 result = conv.Open("fpub");
  if (!result) result = keys.Read(rows);
  if (!result) result = numbers.Alloc(kKeyNumbers);
  if (!result) result = file.Read(rows, "fpri", conv.get());
  if (!result) result = out.Alloc(kX509RsaOutRoom);
  if (result) return result;
  u16* k[kKeyNumbers];
  numbers.Key(0, k);
  u16 nbits = 0;
  KeyFileNumbers(file, keys[0], keys[1], keys[2], &nbits, k, &result);
  if (!result) PublicFile(nbits, k, nullptr, nullptr, nullptr, out, &result);
  if (!result) result = Write(rows, "fpub", conv, out);
  return result;
}

// Layout 1, a key file, becomes the bare layout; layout 0, the bare
// layout, becomes a key file under the keys given.
u16 M509RsaCnv(OptRow* rows) {
  Conversion conv(rows);
  KeySlots keys;
  NumberTable numbers;
  WipedBlock out, file;
  u16 result = conv.Open("fcnv");
  if (!result) result = keys.Read(rows);
  if (!result) result = numbers.Alloc(kKeyNumbers);
  if (!result) result = out.Alloc(kX509RsaOutRoom);
  if (!result) result = file.Read(rows, "fpri", conv.get());
  if (result) return result;
  u16* k[kKeyNumbers];
  numbers.Key(0, k);
  u16 nbits = 0;
  u16 layout = 0;
  result = KeyDerLayout(file.get(), &file.length, &layout);
  if (!result && layout == 1) {
    KeyFileNumbers(file, keys[0], keys[1], keys[2], &nbits, k, &result);
    out.length = out.size();
    if (!result)
      KeyRecToAltDer(&nbits, k[kE], k[kN], k[kD], k[kP], k[kQ], k[kDP], k[kDQ], k[kQInv], out.get(), &out.length,
                     &result);
  } else if (!result) {
    AltDerToKeyRec(file.get(), &file.length, &nbits, k[kE], k[kN], k[kD], k[kP], k[kQ], k[kDP], k[kDQ], k[kQInv],
                   &result);
    if (!result) PrivateFile(nbits, k, keys, out, &result);
  }
  if (!result) result = WritePrivate(rows, "fcnv", conv, out);
  return result;
}

constexpr OptRow kKey1 = OptDef("key1", kValString, 0, "chiave 1");
constexpr OptRow kKey2 = OptDef("key2", kValString, 0, "chiave 2");
constexpr OptRow kKey3 = OptDef("key3", kValString, 0, "chiave 3");
constexpr OptRow kKrc5 = OptDef("krc5", kValString, 0, "chiave RC5");
constexpr OptRow kFdump = OptDef("fdump", kValString, 1, "file di dump");

constexpr OptRow kGenOptions[] = {
    OptDef("nbits", kValShort | kValUnsigned, 1, "lunghezza della chiave in bit"),
    OptDef("e", kValLong | kValUnsigned, 1, "esponente pubblico"),
    OptDef("seed", kValString, 1, "seme del generatore"),
    OptDef("fpri", kValString, 1, "file della chiave privata"),
    OptDef("fpub", kValString, 0, "file della chiave pubblica"),
    kKey1, kKey2, kKey3, kKrc5, OptEnd(),
};
constexpr OptRow kChkPriOptions[] = {
    OptDef("fpri", kValString, 1, "file della chiave privata"), kKey1, kKrc5, OptEnd(),
};
constexpr OptRow kChkPubOptions[] = {
    OptDef("fpub", kValString, 1, "file della chiave pubblica"), OptEnd(),
};
constexpr OptRow kDumpriOptions[] = {
    OptDef("fpri", kValString, 1, "file della chiave privata"), kFdump, kKey1, kKey2, kKey3, kKrc5, OptEnd(),
};
constexpr OptRow kDumpubOptions[] = {
    OptDef("fpub", kValString, 1, "file della chiave pubblica"), kFdump, OptEnd(),
};
constexpr OptRow kDumpOptions[] = {
    OptDef("fpri", kValString, 0, "file della chiave privata"),
    OptDef("fpub", kValString, 0, "file della chiave pubblica"),
    kFdump, kKey1, kKey2, kKey3, kKrc5, OptEnd(),
};
constexpr OptRow kCrypOptions[] = {
    OptDef("fpri", kValString, 1, "file della chiave privata"),
    kKey1, kKey2, kKey3, kKrc5,
    OptDef("nk1", kValString, 0, "nuova chiave 1"),
    OptDef("nk2", kValString, 0, "nuova chiave 2"),
    OptDef("nk3", kValString, 0, "nuova chiave 3"),
    OptDef("nkrc5", kValString, 0, "nuova chiave RC5"),
    OptEnd(),
};
constexpr OptRow kGetPubOptions[] = {
    OptDef("fpri", kValString, 1, "file della chiave privata"),
    OptDef("fpub", kValString, 1, "file della chiave pubblica"),
    kKey1, kKey2, kKey3, kKrc5, OptEnd(),
};
constexpr OptRow kCnvOptions[] = {
    OptDef("fpri", kValString, 1, "file della chiave o forma nuda"),
    OptDef("fcnv", kValString, 1, "file convertito"),
    kKey1, kKey2, kKey3, kKrc5, OptEnd(),
};

}  // namespace

const SubCmdRow X509RsaCommands[] = {
    {"gen", kGenOptions, M509RsaGen, "genera una coppia di chiavi RSA"},
    {"chkpri", kChkPriOptions, M509RsaChkPri, "verifica un file di chiave privata"},
    {"chkpub", kChkPubOptions, M509RsaChkPub, "verifica un file di chiave pubblica"},
    {"dumpri", kDumpriOptions, RsaKeyDump, "dump di un file di chiave privata"},
    {"dumpub", kDumpubOptions, RsaPubDump, "dump di un file di chiave pubblica"},
    {"dump", kDumpOptions, RsaDump, "dump di un file di chiave"},
    {"cryp", kCrypOptions, M509RsaCryp, "cambia la cifratura di un file di chiave privata"},
    {"getpub", kGetPubOptions, M509RsaGetPub, "estrae la chiave pubblica da quella privata"},
    {"cnv", kCnvOptions, M509RsaCnv, "converte tra file di chiave e forma nuda"},
    SubCmdEnd(),
};

}  // namespace qel

extern "C" {

QEL_API u16 QELCALL X509RSA(const char* command, const u32* length, u16* status) {
  return qel::MacroRun(408, qel::X509RsaCommands, command, length, status);
}

}  // extern "C"
