// DES and its modes: published examples, OpenSSL's libcrypto as an oracle for
// every mode, the kept-state rules across calls, and the argument checks.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/des.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "cipher_testing.h"
#include "crypto/des.h"
#include "qel.h"
#include "support/function_table.h"
#include "support/alerts.h"

namespace qel {
namespace {

// The DES exports keep key schedules from one call to the next, and DEAOFB keeps its feedback
// register as well. The fixture therefore resets that state around each test, so a call with
// newkey kKeep sees only what its own test loaded.
class Des : public SeededTest<20261226> {
 protected:
  void SetUp() override {
    ResetDesForTests();
    // LastAlertParam and StatusWord are shared by the exports, so a value left by an earlier test
    // could otherwise be taken for one reported in this test.
    ResetAlertsForTests();
  }
  void TearDown() override { ResetDesForTests(); }
};

// ---- The exports with their arguments as vectors -----------------------------

Bytes Ecb(const Bytes& in, const Bytes& key, u16 mode, u16 newkey = kNew) {
  // The lambda captures by reference, and newkey and mode are by-value parameters whose addresses
  // go to the export. It may therefore run only while this wrapper is active. The other wrappers
  // below follow the same pattern.
  return CipherCall(in, [&](const u8* i, u8* o, const u32* l, u16* s) {
    return DEAECB(i, o, l, &newkey, key.data(), &mode, s);
  });
}
Bytes Cbc(const Bytes& in, const Bytes& key, const Bytes& iv, u16 mode, u16 newkey = kNew) {
  return CipherCall(in, [&](const u8* i, u8* o, const u32* l, u16* s) {
    // The IV is passed as read-only, so chaining across calls is up to the caller, who must hand
    // in the last ciphertext block of the previous call as the next IV.
    return DEACBC(i, o, l, &newkey, key.data(), iv.data(), &mode, s);
  });
}
Bytes Sbc(const Bytes& in, const Bytes& key, const Bytes& iv, u16 mode, u16 newkey = kNew) {
  return CipherCall(in, [&](const u8* i, u8* o, const u32* l, u16* s) {
    // Unlike the ECB and CBC wrappers, this one may be given a length that is not a multiple of 8,
    // because the bytes after the last whole block are handled separately.
    return DEASBC(i, o, l, &newkey, key.data(), iv.data(), &mode, s);
  });
}
// The register is written back into iv.
Bytes Cfb(const Bytes& in, const Bytes& key, u16 fbits, Bytes& iv, u16 mode, u16 newkey = kNew) {
  return CipherCall(in, [&](const u8* i, u8* o, const u32* l, u16* s) {
    // The length must be a multiple of fbits / 8 bytes: with fbits 64 a length of 12 is refused,
    // while with fbits 8 each length above zero fits.
    return DEACFB(i, o, l, &newkey, key.data(), &fbits, iv.data(), &mode, s);
  });
}
Bytes Ofb(const Bytes& in, const Bytes& key, u16 fbits, const Bytes& iv, u16 mode, u16 newkey = kNew) {
  return CipherCall(in, [&](const u8* i, u8* o, const u32* l, u16* s) {
    // The IV counts only in a call with newkey kNew, which loads it into the export's own
    // register. With kKeep the keystream goes on from where the previous call stopped.
    return DEAOFB(i, o, l, &newkey, key.data(), &fbits, iv.data(), &mode, s);
  });
}
Bytes Ecb3(const Bytes& in, const Bytes& k1, const Bytes& k2, const Bytes& k3, u16 mode, u16 newkey = kNew) {
  return CipherCall(in, [&](const u8* i, u8* o, const u32* l, u16* s) {
    // The keys go in the order encrypt with k1, decrypt with k2, encrypt with k3, the same order
    // in which OsslEcb3 hands its schedules to libcrypto.
    return DEA3ECB(i, o, l, &newkey, k1.data(), k2.data(), k3.data(), &mode, s);
  });
}
Bytes Cbc3(const Bytes& in, const Bytes& k1, const Bytes& k2, const Bytes& k3, const Bytes& iv, u16 mode,
           u16 newkey = kNew) {
  return CipherCall(in, [&](const u8* i, u8* o, const u32* l, u16* s) {
    return DEA3CBC(i, o, l, &newkey, k1.data(), k2.data(), k3.data(), iv.data(), &mode, s);
  });
}
Bytes Desx(const Bytes& in, const Bytes& key, const Bytes& w1, const Bytes& w2, u16 mode, u16 newkey = kNew) {
  return CipherCall(in, [&](const u8* i, u8* o, const u32* l, u16* s) {
    // w1 is XORed in before the encryption and w2 after it, which matches the input and output
    // whitening arguments of DES_xcbc_encrypt in OsslDesx.
    return DESX(i, o, l, &newkey, key.data(), w1.data(), w2.data(), &mode, s);
  });
}

// ---- OpenSSL's libcrypto as the oracle ------------------------------------------

DES_cblock* Block(Bytes& b) { return reinterpret_cast<DES_cblock*>(b.data()); }
// OpenSSL's input block type is not const-qualified.
const_DES_cblock* In(const u8* p) { return reinterpret_cast<const_DES_cblock*>(const_cast<u8*>(p)); }

struct OsslKey {
  DES_key_schedule ks;
  // The unchecked call accepts keys with wrong parity and weak keys. The tests need that because
  // they use random bytes, an all-zero key and 0101010101010101, which the checking variant can
  // refuse.
  explicit OsslKey(const Bytes& key) { DES_set_key_unchecked(In(key.data()), &ks); }
};

Bytes OsslEcb(const Bytes& in, const Bytes& key, bool enc) {
  OsslKey k(key);
  Bytes out(in.size());
  // Each pass handles one 8-byte block, so the input has to be a multiple of 8 long; a shorter
  // tail would make the last pass read and write beyond the vectors.
  for (size_t i = 0; i < in.size(); i += 8)
    DES_ecb_encrypt(In(in.data() + i), reinterpret_cast<DES_cblock*>(out.data() + i),
                    &k.ks, enc ? DES_ENCRYPT : DES_DECRYPT);
  return out;
}
// The IV is taken by value because DES_ncbc_encrypt writes the last ciphertext block back into it.
// The caller can then use the same IV for the next comparison.
Bytes OsslCbc(const Bytes& in, const Bytes& key, Bytes iv, bool enc) {
  OsslKey k(key);
  Bytes out(in.size());
  DES_ncbc_encrypt(in.data(), out.data(), static_cast<long>(in.size()), &k.ks, Block(iv), enc ? DES_ENCRYPT : DES_DECRYPT);
  return out;
}
// Here the IV is a reference on purpose: libcrypto leaves its final shift register in it, and the
// tests compare that with the register DEACFB wrote back.
Bytes OsslCfb(const Bytes& in, const Bytes& key, int bits, Bytes& iv, bool enc) {
  OsslKey k(key);
  Bytes out(in.size());
  DES_cfb_encrypt(in.data(), out.data(), bits, static_cast<long>(in.size()), &k.ks, Block(iv),
                  enc ? DES_ENCRYPT : DES_DECRYPT);
  return out;
}
// There is no direction argument, since OFB XORs the data with a keystream that does not depend on
// the data, so encryption and decryption are the same operation. For 64 bytes at 16 bits the step
// count passed below is 64 / 2 = 32.
Bytes OsslOfb(const Bytes& in, const Bytes& key, int bits, Bytes iv) {
  OsslKey k(key);
  Bytes out(in.size());
  // OpenSSL counts this length in steps of bits/8 bytes.
  DES_ofb_encrypt(in.data(), out.data(), bits, static_cast<long>(in.size() / (bits / 8)), &k.ks, Block(iv));
  return out;
}
Bytes OsslEcb3(const Bytes& in, const Bytes& k1, const Bytes& k2, const Bytes& k3, bool enc) {
  OsslKey a(k1), b(k2), c(k3);
  Bytes out(in.size());
  for (size_t i = 0; i < in.size(); i += 8)
    DES_ecb3_encrypt(In(in.data() + i), reinterpret_cast<DES_cblock*>(out.data() + i),
                     &a.ks, &b.ks, &c.ks, enc ? DES_ENCRYPT : DES_DECRYPT);
  return out;
}
// The IV is a copy here too, because the libcrypto call advances it to the last ciphertext block.
Bytes OsslCbc3(const Bytes& in, const Bytes& k1, const Bytes& k2, const Bytes& k3, Bytes iv, bool enc) {
  OsslKey a(k1), b(k2), c(k3);
  Bytes out(in.size());
  DES_ede3_cbc_encrypt(in.data(), out.data(), static_cast<long>(in.size()), &a.ks, &b.ks, &c.ks, Block(iv),
                       enc ? DES_ENCRYPT : DES_DECRYPT);
  return out;
}
// OpenSSL's DESX is its CBC form; a zero IV per block gives the ECB form.
Bytes OsslDesx(const Bytes& in, const Bytes& key, Bytes w1, Bytes w2, bool enc) {
  OsslKey k(key);
  Bytes out(in.size());
  for (size_t i = 0; i < in.size(); i += 8) {
    // The IV has to be made anew inside the loop. DES_xcbc_encrypt writes the ciphertext block
    // back into it, so an IV declared outside would chain the blocks and give CBC results instead
    // of ECB.
    Bytes iv(8, 0);
    DES_xcbc_encrypt(in.data() + i, out.data() + i, 8, &k.ks, Block(iv), In(w1.data()),
                     In(w2.data()), enc ? DES_ENCRYPT : DES_DECRYPT);
  }
  return out;
}

// ---- Published examples -----------------------------------------------------------

// Single blocks from the NBS/NIST validation tables (SP 500-20, SP 800-17)
// and the textbook example key 133457799BBCDFF1.
TEST_F(Des, PublishedBlocksByRawAndFramedExports) {
  struct Case {
    const char *key, *plain, *cipher;
  } cases[] = {
      {"0123456789ABCDEF", "4E6F772069732074", "3FA40E8A984D4815"},
      {"133457799BBCDFF1", "0123456789ABCDEF", "85E813540F0AB405"},
      {"0101010101010101", "8000000000000000", "95F8A5E5DD31D900"},
      {"0101010101010101", "4000000000000000", "DD7F121CA5015619"},
      {"8001010101010101", "0000000000000000", "95A8D72813DAA94D"},
      {"4001010101010101", "0000000000000000", "0EEC1487DD8C26D5"},
      {"0000000000000000", "0000000000000000", "8CA64DE9C1B123A7"},
  };
  for (const Case& c : cases) {
    Bytes key = Hex(c.key), plain = Hex(c.plain), cipher = Hex(c.cipher);
    DesKeySched ks;
    // The schedule is filled with a non-zero pattern first, so any part of it that SetKey left
    // unwritten and the rounds use would spoil the expected ciphertext.
    std::memset(&ks, 0xA5, sizeof ks);
    EXPECT_EQ(SetKey(key.data(), &ks), 0u);
    Bytes out(8);
    u32 len = 8;
    // The last argument selects the direction, 1 to encrypt and 0 to decrypt. The schedule is the
    // same for both, so one SetKey serves the two calls.
    EXPECT_EQ(EcbEncrypt(plain.data(), out.data(), &len, &ks, 1), 0u);
    EXPECT_EQ(out, cipher) << c.key;
    EXPECT_EQ(EcbEncrypt(out.data(), out.data(), &len, &ks, 0), 0u);  // in place
    EXPECT_EQ(out, plain) << c.key;
    EXPECT_EQ(Ecb(plain, key, kEnc), cipher) << c.key;
    EXPECT_EQ(Ecb(cipher, key, kDec), plain) << c.key;
  }
}

// The modes example of FIPS 81 (appendix B): key 0123456789ABCDEF, IV
// 1234567890ABCDEF, the text "Now is the time for all ".
TEST_F(Des, PublishedModesExample) {
  Bytes key = Hex("0123456789ABCDEF"), iv = Hex("1234567890ABCDEF"), plain = Text("Now is the time for all ");
  Bytes ecb = Hex("3FA40E8A984D48156A271787AB8883F9893D51EC4B563B53");
  Bytes cbc = Hex("E5C7CDDE872BF27C43E934008C389C0F683788499A7C05F6");
  // This and the OFB value below agree in their first 8 bytes, F3096249C7F46E51, because both
  // modes start by XORing the first block with the encrypted IV. They part after that, as CFB
  // feeds back ciphertext and OFB feeds back keystream.
  Bytes cfb64 = Hex("F3096249C7F46E51A69E839B1A92F78403467133898EA622");
  Bytes ofb64 = Hex("F3096249C7F46E5135F24A242EEB3D3F3D6D5BE3255AF8C3");
  Bytes cfb8 = Hex("F31FDA07011462EE187F");
  EXPECT_EQ(Ecb(plain, key, kEnc), ecb);
  EXPECT_EQ(Cbc(plain, key, iv, kEnc), cbc);
  EXPECT_EQ(Cbc(cbc, key, iv, kDec), plain);
  // Cfb overwrites the register it is given, so a scratch copy is used and set back to the IV
  // before each call; otherwise the decryption would start from the final state of the encryption.
  Bytes reg = iv;
  EXPECT_EQ(Cfb(plain, key, 64, reg, kEnc), cfb64);
  reg = iv;
  EXPECT_EQ(Cfb(cfb64, key, 64, reg, kDec), plain);
  EXPECT_EQ(Ofb(plain, key, 64, iv, kEnc), ofb64);
  EXPECT_EQ(Ofb(ofb64, key, 64, iv, kDec), plain);
  // Ten bytes are not a whole number of blocks, but 8-bit feedback works one byte at a time and
  // accepts them.
  Bytes ten(plain.begin(), plain.begin() + 10);
  reg = iv;
  EXPECT_EQ(Cfb(ten, key, 8, reg, kEnc), cfb8);
  reg = iv;
  EXPECT_EQ(Cfb(cfb8, key, 8, reg, kDec), ten);
}

// ---- Every mode against OpenSSL, random keys, IVs and lengths ---------------------

TEST_F(Des, ModesAgreeWithOpenSsl) {
  for (int round = 0; round < 60; ++round) {
    Bytes key = Random(8), k2 = Random(8), k3 = Random(8), iv = Random(8), w1 = Random(8), w2 = Random(8);
    u32 blocks = Between(1, 300);
    // ECB, CBC, the triple-DES modes and DESX need whole blocks, so the length is built as a
    // multiple of 8. The feedback modes further down draw data of their own.
    Bytes plain = Random(8 * blocks);
    SCOPED_TRACE("round " + std::to_string(round) + ", " + std::to_string(plain.size()) + " bytes");

    Bytes c = Ecb(plain, key, kEnc);
    EXPECT_EQ(c, OsslEcb(plain, key, true));
    EXPECT_EQ(Ecb(c, key, kDec), plain);
    // Libcrypto also decrypts our ciphertext, so the agreement is checked in both directions and
    // not just as a round trip through the same export.
    EXPECT_EQ(OsslEcb(c, key, false), plain);

    c = Cbc(plain, key, iv, kEnc);
    EXPECT_EQ(c, OsslCbc(plain, key, iv, true));
    EXPECT_EQ(Cbc(c, key, iv, kDec), OsslCbc(c, key, iv, false));
    EXPECT_EQ(Cbc(c, key, iv, kDec), plain);

    c = Ecb3(plain, key, k2, k3, kEnc);
    EXPECT_EQ(c, OsslEcb3(plain, key, k2, k3, true));
    EXPECT_EQ(Ecb3(c, key, k2, k3, kDec), plain);

    c = Cbc3(plain, key, k2, k3, iv, kEnc);
    EXPECT_EQ(c, OsslCbc3(plain, key, k2, k3, iv, true));
    EXPECT_EQ(Cbc3(c, key, k2, k3, iv, kDec), OsslCbc3(c, key, k2, k3, iv, false));
    EXPECT_EQ(Cbc3(c, key, k2, k3, iv, kDec), plain);

    c = Desx(plain, key, w1, w2, kEnc);
    EXPECT_EQ(c, OsslDesx(plain, key, w1, w2, true));
    EXPECT_EQ(Desx(c, key, w1, w2, kDec), plain);
    EXPECT_EQ(OsslDesx(c, key, w1, w2, false), plain);

    for (u16 bits : {8, 16, 32, 64}) {
      SCOPED_TRACE("feedback " + std::to_string(bits));
      // n is the number of bytes per feedback step, and len is a multiple of it. For 64 bits n is
      // 8 and 700 / 8 gives 87, so len is at most 696; for 16 bits n is 2 and len is at most 700.
      u32 n = bits / 8u, len = n * Between(1, 700 / n);
      Bytes data = Random(len);
      // Both sides overwrite their register, so each gets its own copy of the IV, and both copies
      // are set back before the direction changes.
      Bytes ours = iv, theirs = iv;
      c = Cfb(data, key, bits, ours, kEnc);
      EXPECT_EQ(c, OsslCfb(data, key, bits, theirs, true));
      EXPECT_EQ(ours, theirs);  // the register written back
      ours = iv, theirs = iv;
      EXPECT_EQ(Cfb(c, key, bits, ours, kDec), OsslCfb(c, key, bits, theirs, false));
      EXPECT_EQ(ours, theirs);
      ours = iv;
      EXPECT_EQ(Cfb(c, key, bits, ours, kDec), data);

      c = Ofb(data, key, bits, iv, kEnc);
      EXPECT_EQ(c, OsslOfb(data, key, bits, iv));
      EXPECT_EQ(Ofb(c, key, bits, iv, kDec), data);
    }
  }
}

// In and out may be the same buffer in every mode.
TEST_F(Des, InPlaceEqualsSeparateBuffers) {
  Bytes key = Random(8), k2 = Random(8), k3 = Random(8), iv = Random(8), w1 = Random(8), w2 = Random(8);
  // plain is 296 bytes, a whole number of blocks as most of the modes demand. odd is 301 bytes and
  // goes to DEASBC, so that its 5-byte tail is run in place as well.
  Bytes plain = Random(8 * 37), odd = Random(8 * 37 + 5);
  // The vector comes in by value and its one pointer is passed as both input and output, so the
  // data is overwritten in the copy and returned while the caller's vector keeps the original for
  // the separate-buffer run.
  auto inPlace = [](Bytes b, const std::function<u16(const u8*, u8*, const u32*)>& run) {
    u32 len = static_cast<u32>(b.size());
    EXPECT_EQ(run(b.data(), b.data(), &len), 0);
    return b;
  };
  // Loading the key anew on each call also restarts the OFB register, so an in-place call and its
  // separate-buffer counterpart begin from the same state.
  u16 nk = kNew, status;
  // Decrypting random bytes that were never encrypted is fine here, since the result is compared
  // with the separate-buffer run and not with a known plaintext.
  for (u16 mode : {kEnc, kDec}) {
    SCOPED_TRACE(mode);
    EXPECT_EQ(inPlace(plain, [&](const u8* i, u8* o, const u32* l) { return DEAECB(i, o, l, &nk, key.data(), &mode, &status); }),
              Ecb(plain, key, mode));
    EXPECT_EQ(inPlace(plain, [&](const u8* i, u8* o, const u32* l) {
                return DEACBC(i, o, l, &nk, key.data(), iv.data(), &mode, &status);
              }),
              Cbc(plain, key, iv, mode));
    EXPECT_EQ(inPlace(odd, [&](const u8* i, u8* o, const u32* l) {
                return DEASBC(i, o, l, &nk, key.data(), iv.data(), &mode, &status);
              }),
              Sbc(odd, key, iv, mode));
    for (u16 bits : {8, 64}) {
      // The in-place and the separate run each need a register of their own, because the first run
      // would otherwise change the starting point of the second.
      Bytes r1 = iv, r2 = iv;
      EXPECT_EQ(inPlace(plain, [&](const u8* i, u8* o, const u32* l) {
                  return DEACFB(i, o, l, &nk, key.data(), &bits, r1.data(), &mode, &status);
                }),
                Cfb(plain, key, bits, r2, mode));
      EXPECT_EQ(r1, r2);
      EXPECT_EQ(inPlace(plain, [&](const u8* i, u8* o, const u32* l) {
                  return DEAOFB(i, o, l, &nk, key.data(), &bits, iv.data(), &mode, &status);
                }),
                Ofb(plain, key, bits, iv, mode));
    }
    EXPECT_EQ(inPlace(plain, [&](const u8* i, u8* o, const u32* l) {
                return DEA3ECB(i, o, l, &nk, key.data(), k2.data(), k3.data(), &mode, &status);
              }),
              Ecb3(plain, key, k2, k3, mode));
    EXPECT_EQ(inPlace(plain, [&](const u8* i, u8* o, const u32* l) {
                return DEA3CBC(i, o, l, &nk, key.data(), k2.data(), k3.data(), iv.data(), &mode, &status);
              }),
              Cbc3(plain, key, k2, k3, iv, mode));
    EXPECT_EQ(inPlace(plain, [&](const u8* i, u8* o, const u32* l) {
                return DESX(i, o, l, &nk, key.data(), w1.data(), w2.data(), &mode, &status);
              }),
              Desx(plain, key, w1, w2, mode));
  }
}

// ---- DEASBC: CBC with residual-block termination ----------------------------------

// Built here from the ECB and CBC exports: the whole blocks are CBC, the last
// r bytes are XORed with E_K of the last ciphertext block (the IV if none).
Bytes SbcFromParts(const Bytes& in, const Bytes& key, const Bytes& iv, u16 mode) {
  // Rounds down to whole blocks: 13 bytes give 8, leaving 5 for the XOR step, and 5 bytes give 0,
  // so the entire input is residual.
  size_t whole = in.size() / 8 * 8;
  Bytes head(in.begin(), in.begin() + static_cast<long>(whole));
  // An input shorter than one block skips the CBC call, since DEACBC refuses a length of 0.
  Bytes out = whole ? Cbc(head, key, iv, mode) : Bytes{};
  // The last ciphertext block lies in the output when encrypting and in the input when decrypting.
  // Both ends of the range come from the same vector because they use the same condition.
  Bytes z = whole ? Bytes((mode == kEnc ? out : in).begin() + static_cast<long>(whole - 8),
                          (mode == kEnc ? out : in).begin() + static_cast<long>(whole))
                  : iv;
  // The pad is made by encryption in both directions: XORing with the same pad twice gives the
  // data back, so decryption has to rebuild the very pad that encryption used.
  Bytes pad = Ecb(z, key, kEnc);
  for (size_t j = whole; j < in.size(); ++j) out.push_back(in[j] ^ pad[j - whole]);
  return out;
}

TEST_F(Des, ResidualBlockModeIsItsComposition) {
  Bytes key = Random(8), iv = Random(8);
  // The lengths cover inputs below one block, where the pad comes from the IV, inputs of whole
  // blocks with no residual, and mixed ones such as 1039, which is 129 blocks and 7 bytes.
  for (u32 len : {1u, 5u, 7u, 8u, 13u, 16u, 21u, 64u, 1039u}) {
    SCOPED_TRACE(len);
    Bytes plain = Random(len);
    Bytes c = Sbc(plain, key, iv, kEnc);
    EXPECT_EQ(c, SbcFromParts(plain, key, iv, kEnc));
    EXPECT_EQ(Sbc(c, key, iv, kDec), SbcFromParts(c, key, iv, kDec));
    EXPECT_EQ(Sbc(c, key, iv, kDec), plain);
  }
}

// ---- Long messages in 1040-byte calls ------------------------------------------------

TEST_F(Des, MessageInChunksEqualsOneCall) {
  // 1040 is 130 blocks and also divides evenly into the 1, 2, 4 and 8 byte feedback steps, so a
  // full chunk never ends in the middle of a step.
  const u32 kChunk = 1040;
  Bytes key = Random(8), k2 = Random(8), k3 = Random(8), iv = Random(8), w1 = Random(8), w2 = Random(8);
  Bytes msg = Random(kChunk * 7 + 8 * 11);     // whole blocks, last call shorter
  // This makes five full calls and one of 333 bytes, which is 41 blocks and 5 bytes. The residual
  // must come in the last call, as a residual ends the CBC chain.
  Bytes file = Random(kChunk * 5 + 333);       // a residual at the end
  // Cuts the message into chunks and joins the results. Only the first chunk is sent with kNew, so
  // the later ones depend on the schedule the export kept.
  auto chunks = [&](const Bytes& m, const std::function<Bytes(const Bytes&, u16)>& call) {
    Bytes out;
    for (size_t at = 0; at < m.size(); at += kChunk) {
      Bytes part(m.begin() + static_cast<long>(at), m.begin() + static_cast<long>(std::min(m.size(), at + kChunk)));
      Bytes o = call(part, at == 0 ? kNew : kKeep);
      out.insert(out.end(), o.begin(), o.end());
    }
    return out;
  };
  // Needs at least 8 bytes, because it counts back from the end.
  auto last8 = [](const Bytes& b) { return Bytes(b.end() - 8, b.end()); };

  for (u16 mode : {kEnc, kDec}) {
    SCOPED_TRACE(mode);
    EXPECT_EQ(chunks(msg, [&](const Bytes& p, u16 nk) { return Ecb(p, key, mode, nk); }), Ecb(msg, key, mode));
    EXPECT_EQ(chunks(msg, [&](const Bytes& p, u16 nk) { return Ecb3(p, key, k2, k3, mode, nk); }),
              Ecb3(msg, key, k2, k3, mode));
    EXPECT_EQ(chunks(msg, [&](const Bytes& p, u16 nk) { return Desx(p, key, w1, w2, mode, nk); }),
              Desx(msg, key, w1, w2, mode));

    // CBC: each call's IV is the last ciphertext block of the previous call.
    Bytes chain = iv;
    auto cbcCall = [&](const Bytes& p, u16 nk) {
      Bytes o = Cbc(p, key, chain, mode, nk);
      // The chain is moved on after the call, as it was that call's IV. The ciphertext is the
      // output when encrypting and the input when decrypting, and the next chunk must start from
      // its last block.
      chain = last8(mode == kEnc ? o : p);
      return o;
    };
    EXPECT_EQ(chunks(msg, cbcCall), Cbc(msg, key, iv, mode));
    chain = iv;
    auto cbc3Call = [&](const Bytes& p, u16 nk) {
      Bytes o = Cbc3(p, key, k2, k3, chain, mode, nk);
      chain = last8(mode == kEnc ? o : p);
      return o;
    };
    EXPECT_EQ(chunks(msg, cbc3Call), Cbc3(msg, key, k2, k3, iv, mode));
    chain = iv;
    auto sbcCall = [&](const Bytes& p, u16 nk) {
      Bytes o = Sbc(p, key, chain, mode, nk);
      // A chunk under 8 bytes holds no whole ciphertext block, so the chain would stay as it is
      // and last8 would not step before the start of the vector.
      if (p.size() >= 8) chain = last8(mode == kEnc ? o : p);
      return o;
    };
    EXPECT_EQ(chunks(file, sbcCall), Sbc(file, key, iv, mode));

    for (u16 bits : {8, 16, 32, 64}) {
      SCOPED_TRACE(bits);
      // CFB: the same IV buffer carries the register from call to call.
      Bytes reg = iv, once = iv;
      EXPECT_EQ(chunks(msg, [&](const Bytes& p, u16 nk) { return Cfb(p, key, bits, reg, mode, nk); }),
                Cfb(msg, key, bits, once, mode));
      // Besides the joined output, the register after eight chunks must equal the one left by the
      // single call, which shows that it was carried across each boundary.
      EXPECT_EQ(reg, once);
      // OFB: the export keeps the register; later calls pass newkey 0.
      EXPECT_EQ(chunks(msg, [&](const Bytes& p, u16 nk) { return Ofb(p, key, bits, nk ? iv : Random(8), mode, nk); }),
                Ofb(msg, key, bits, iv, mode));
    }
  }
}

// ---- The kept state between calls -------------------------------------------------------

TEST_F(Des, CbcIvIsReadNeverWritten) {
  Bytes key = Random(8), iv = Random(8), a = Random(16), b = Random(16);
  Bytes ivCopy = iv;
  Bytes first = Cbc(a, key, iv, kEnc);
  EXPECT_EQ(iv, ivCopy);
  // The kept schedule is used with the original IV again. Equal ciphertext shows that the export
  // does not chain by itself from the previous call.
  EXPECT_EQ(Cbc(a, key, iv, kEnc, kKeep), first);  // same IV buffer, same ciphertext
  Bytes ab = a;
  ab.insert(ab.end(), b.begin(), b.end());
  // Passing the last ciphertext block as the IV joins the two calls into one CBC message, which is
  // compared below with encrypting all 32 bytes at once.
  Bytes second = Cbc(b, key, Bytes(first.end() - 8, first.end()), kEnc, kKeep);
  first.insert(first.end(), second.begin(), second.end());
  EXPECT_EQ(first, Cbc(ab, key, iv, kEnc));
}

TEST_F(Des, CfbWritesTheRegisterBack) {
  Bytes key = Random(8), iv = Hex("0011223344556677"), plain = Random(3);
  Bytes reg = iv;
  Bytes c = Cfb(plain, key, 8, reg, kEnc);
  // With 8-bit feedback each ciphertext byte enters at the right and pushes one byte out at the
  // left. Three bytes of data thus drop 00, 11 and 22 from the IV and append c[0] to c[2].
  Bytes want = {0x33, 0x44, 0x55, 0x66, 0x77, c[0], c[1], c[2]};
  EXPECT_EQ(reg, want);
  Bytes more = Random(5), all = plain;
  all.insert(all.end(), more.begin(), more.end());
  // The second call goes on from the written-back register, so 3 bytes and then 5 bytes must give
  // the same ciphertext as one call with 8.
  Bytes c2 = Cfb(more, key, 8, reg, kEnc, kKeep);
  c.insert(c.end(), c2.begin(), c2.end());
  Bytes fresh = iv;
  EXPECT_EQ(c, Cfb(all, key, 8, fresh, kEnc));
}

TEST_F(Des, OfbNewKeyRestartsTheKeystream) {
  Bytes key = Random(8), iv = Random(8), zeros(24, 0);
  // Encrypting zeros yields the keystream itself, so the outputs can be compared directly as
  // stretches of one stream.
  Bytes stream = Ofb(zeros, key, 64, iv, kEnc);
  Bytes again = Ofb(zeros, key, 64, iv, kEnc);
  EXPECT_EQ(again, stream);
  // Without a new key the IV argument is not read: the stream continues.
  Bytes next = Ofb(zeros, key, 64, Random(8), kEnc, kKeep);
  EXPECT_NE(next, stream);
  Bytes zeros48(48, 0), both = stream;
  both.insert(both.end(), next.begin(), next.end());
  // The two 24-byte outputs put end to end must equal one 48-byte stream, so the kept register
  // resumed at exactly the right block and not merely at some other place.
  EXPECT_EQ(both, Ofb(zeros48, key, 64, iv, kEnc));
}

// A first call with newkey 0 runs under the all-zero key and succeeds.
TEST_F(Des, NeverKeyedExportsUseTheAllZeroKey) {
  Bytes zero(8, 0), plain = Random(32), iv = Random(8), w1 = Random(8), w2 = Random(8);
  Bytes other = Random(8);  // the key argument is not read
  struct Case {
    const char* name;
    std::function<Bytes(u16 newkey, const Bytes& key)> call;
  } cases[] = {
      {"DEAECB", [&](u16 nk, const Bytes& k) { return Ecb(plain, k, kEnc, nk); }},
      {"DEACBC", [&](u16 nk, const Bytes& k) { return Cbc(plain, k, iv, kEnc, nk); }},
      {"DEASBC", [&](u16 nk, const Bytes& k) { return Sbc(Bytes(plain.begin(), plain.begin() + 29), k, iv, kEnc, nk); }},
      {"DEACFB", [&](u16 nk, const Bytes& k) { Bytes r = iv; return Cfb(plain, k, 16, r, kEnc, nk); }},
      {"DEAOFB", [&](u16 nk, const Bytes& k) { return Ofb(plain, k, 32, zero, kEnc, nk); }},
      {"DEA3ECB", [&](u16 nk, const Bytes& k) { return Ecb3(plain, k, k, k, kEnc, nk); }},
      {"DEA3CBC", [&](u16 nk, const Bytes& k) { return Cbc3(plain, k, k, k, iv, kEnc, nk); }},
      {"DESX", [&](u16 nk, const Bytes& k) { return Desx(plain, k, w1, w2, kEnc, nk); }},
  };
  // Each export runs once from the reset state with newkey kKeep and an unrelated key, and once
  // freshly keyed with zeros. The DEAOFB row uses a zero IV because its kKeep call does not read
  // the IV and starts from the register as the reset left it.
  for (const Case& c : cases) {
    ResetDesForTests();
    Bytes unkeyed = c.call(kKeep, other);
    ResetDesForTests();
    EXPECT_EQ(unkeyed, c.call(kNew, zero)) << c.name;
  }
}

TEST_F(Des, EdeWithOneKeyIsSingleDes) {
  Bytes key = Random(8), iv = Random(8), plain = Random(64);
  // With equal keys the middle decryption undoes the first encryption, so one encryption remains
  // and the triple form must match single DES.
  EXPECT_EQ(Ecb3(plain, key, key, key, kEnc), Ecb(plain, key, kEnc));
  EXPECT_EQ(Cbc3(plain, key, key, key, iv, kDec), Cbc(plain, key, iv, kDec));
}

// Each export keeps its own schedule: keying one leaves the others alone.
TEST_F(Des, SchedulesAreKeptPerExport) {
  Bytes k1 = Random(8), k2 = Random(8), iv = Random(8), plain = Random(16);
  Bytes ecb = Ecb(plain, k1, kEnc);
  Bytes cbc = Cbc(plain, k2, iv, kEnc);
  Cbc(plain, k1, iv, kEnc, kNew);
  Ecb(plain, k2, kEnc, kNew);
  Ecb(plain, k1, kEnc, kNew);
  EXPECT_EQ(Ecb(plain, Random(8), kEnc, kKeep), ecb);
  Cbc(plain, k2, iv, kEnc, kNew);
  EXPECT_EQ(Cbc(plain, Random(8), iv, kEnc, kKeep), cbc);
}

// ---- The argument checks --------------------------------------------------------------

// Every argument of every framed DES export, valid unless a row changes it.
struct Args {
  // The pointers below refer to buffers inside the same object. A copied Args would still point
  // into its source, so each test builds its own and passes it by reference.
  u8 inBuf[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  // Starts as zeros, and ArgumentChecks relies on this to show that a refused call wrote no
  // output.
  u8 outBuf[16] = {};
  u8 keyBuf[3][8] = {{1, 2, 3, 4, 5, 6, 7, 8}, {8, 7, 6, 5, 4, 3, 2, 1}, {9, 9, 9, 9, 9, 9, 9, 9}};
  u8 ivBuf[8] = {5, 5, 5, 5, 5, 5, 5, 5};
  u8 wBuf[2][8] = {{1, 1, 1, 1, 1, 1, 1, 1}, {2, 2, 2, 2, 2, 2, 2, 2}};
  // Two whole blocks, a length that satisfies the block modes and also the default fbits of 64.
  u32 lenValue = 16;
  u16 newkeyValue = 1, fbitsValue = 64, modeValue = 0;

  const u8* in = inBuf;
  u8* out = outBuf;
  const u32* len = &lenValue;
  const u16* newkey = &newkeyValue;
  const u8* key = keyBuf[0];
  const u8* key2 = keyBuf[1];
  const u8* key3 = keyBuf[2];
  const u16* fbits = &fbitsValue;
  u8* iv = ivBuf;
  const u8* w1 = wBuf[0];
  const u8* w2 = wBuf[1];
  const u16* mode = &modeValue;
};

// The values index kNames, so both lists must keep the same order.
enum Export { kDeaEcb, kDeaCbc, kDeaSbc, kDeaCfb, kDeaOfb, kDea3Ecb, kDea3Cbc, kDesx };
const char* const kNames[] = {"DEAECB", "DEACBC", "DEASBC", "DEACFB", "DEAOFB", "DEA3ECB", "DEA3CBC", "DESX"};

u16 Invoke(Export e, Args& a, u16* status) {
  switch (e) {
    case kDeaEcb: return DEAECB(a.in, a.out, a.len, a.newkey, a.key, a.mode, status);
    case kDeaCbc: return DEACBC(a.in, a.out, a.len, a.newkey, a.key, a.iv, a.mode, status);
    case kDeaSbc: return DEASBC(a.in, a.out, a.len, a.newkey, a.key, a.iv, a.mode, status);
    case kDeaCfb: return DEACFB(a.in, a.out, a.len, a.newkey, a.key, a.fbits, a.iv, a.mode, status);
    case kDeaOfb: return DEAOFB(a.in, a.out, a.len, a.newkey, a.key, a.fbits, a.iv, a.mode, status);
    case kDea3Ecb: return DEA3ECB(a.in, a.out, a.len, a.newkey, a.key, a.key2, a.key3, a.mode, status);
    case kDea3Cbc: return DEA3CBC(a.in, a.out, a.len, a.newkey, a.key, a.key2, a.key3, a.iv, a.mode, status);
    case kDesx: return DESX(a.in, a.out, a.len, a.newkey, a.key, a.w1, a.w2, a.mode, status);
  }
  // Reached only for a value outside the enum. No row of kChecks expects this result, so such a
  // value would show up as a failure.
  return 0xFFFF;
}

// One way to spoil a valid Args. alert is the code expected as return value, status and
// StatusWord, and param is the 1-based position of the argument that LastAlertParam must name.
struct CheckCase {
  Export exp;
  const char* what;
  std::function<void(Args&)> change;
  u16 alert, param;
};

void NoIn(Args& a) { a.in = nullptr; }
void NoOut(Args& a) { a.out = nullptr; }
void NoLen(Args& a) { a.len = nullptr; }
void ZeroLen(Args& a) { a.lenValue = 0; }
// 12 is not a multiple of 8 but is one of 4, so it fails for whole blocks and for fbits 64 and
// passes with fbits 32.
void Len12(Args& a) { a.lenValue = 12; }
void NoNewkey(Args& a) { a.newkey = nullptr; }
void NoKey(Args& a) { a.key = nullptr; }
void NoKey2(Args& a) { a.key2 = nullptr; }
void NoKey3(Args& a) { a.key3 = nullptr; }
void NoIv(Args& a) { a.iv = nullptr; }
void NoW1(Args& a) { a.w1 = nullptr; }
void NoW2(Args& a) { a.w2 = nullptr; }
void NoMode(Args& a) { a.mode = nullptr; }
void Mode2(Args& a) { a.modeValue = 2; }

// In these rows the alert follows the kind of argument: 1 for mode, 2 for in and newkey, 3 for
// out, 4 for keys, IVs and whitening values, and 5 for len and fbits. Since several arguments
// share a code, param is needed to tell them apart. DEASBC has no "len 12" row because it takes
// partial blocks.
const CheckCase kChecks[] = {
    // The checks every export shares, in order.
    {kDeaEcb, "in", NoIn, 2, 1},           {kDeaEcb, "out", NoOut, 3, 2},
    {kDeaEcb, "len NULL", NoLen, 5, 3},    {kDeaEcb, "len 0", ZeroLen, 5, 3},
    {kDeaEcb, "len 12", Len12, 5, 3},      {kDeaEcb, "newkey", NoNewkey, 2, 4},
    {kDeaEcb, "key", NoKey, 4, 5},         {kDeaEcb, "mode NULL", NoMode, 1, 6},
    {kDeaEcb, "mode 2", Mode2, 1, 6},

    {kDeaCbc, "in", NoIn, 2, 1},           {kDeaCbc, "out", NoOut, 3, 2},
    {kDeaCbc, "len 0", ZeroLen, 5, 3},     {kDeaCbc, "len 12", Len12, 5, 3},
    {kDeaCbc, "newkey", NoNewkey, 2, 4},   {kDeaCbc, "key", NoKey, 4, 5},
    {kDeaCbc, "iv", NoIv, 4, 6},           {kDeaCbc, "mode 2", Mode2, 1, 7},

    {kDeaSbc, "in", NoIn, 2, 1},           {kDeaSbc, "out", NoOut, 3, 2},
    {kDeaSbc, "len NULL", NoLen, 5, 3},    {kDeaSbc, "len 0", ZeroLen, 5, 3},
    {kDeaSbc, "newkey", NoNewkey, 2, 4},   {kDeaSbc, "key", NoKey, 4, 5},
    {kDeaSbc, "iv", NoIv, 4, 6},           {kDeaSbc, "mode NULL", NoMode, 1, 7},

    {kDeaCfb, "in", NoIn, 2, 1},           {kDeaCfb, "out", NoOut, 3, 2},
    {kDeaCfb, "len 0", ZeroLen, 5, 3},     {kDeaCfb, "newkey", NoNewkey, 2, 4},
    {kDeaCfb, "key", NoKey, 4, 5},         {kDeaCfb, "iv", NoIv, 4, 7},
    {kDeaCfb, "mode 2", Mode2, 1, 8},
    {kDeaCfb, "fbits NULL", [](Args& a) { a.fbits = nullptr; }, 5, 6},
    {kDeaCfb, "fbits 4", [](Args& a) { a.fbitsValue = 4; }, 5, 6},
    {kDeaCfb, "fbits 12", [](Args& a) { a.fbitsValue = 12; }, 5, 6},
    {kDeaCfb, "len 12, fbits 64", Len12, 5, 3},
    // The length rule before fbits when both are bad, and fbits 4 before it.
    {kDeaCfb, "len 0, fbits 4", [](Args& a) { a.lenValue = 0, a.fbitsValue = 4; }, 5, 3},
    {kDeaCfb, "len 12, fbits 4", [](Args& a) { a.lenValue = 12, a.fbitsValue = 4; }, 5, 6},
    // fbits 24 gives n = 3: len 12 passes the length rule, then fbits fails.
    {kDeaCfb, "len 12, fbits 24, no key", [](Args& a) { a.lenValue = 12, a.fbitsValue = 24, a.key = nullptr; }, 4, 5},
    {kDeaCfb, "fbits 12, no newkey", [](Args& a) { a.fbitsValue = 12, a.newkey = nullptr; }, 2, 4},

    {kDeaOfb, "in", NoIn, 2, 1},           {kDeaOfb, "out", NoOut, 3, 2},
    {kDeaOfb, "len NULL", NoLen, 5, 3},    {kDeaOfb, "newkey", NoNewkey, 2, 4},
    {kDeaOfb, "key", NoKey, 4, 5},         {kDeaOfb, "iv", NoIv, 4, 7},
    {kDeaOfb, "mode NULL", NoMode, 1, 8},  {kDeaOfb, "mode 2", Mode2, 1, 8},
    {kDeaOfb, "fbits NULL", [](Args& a) { a.fbits = nullptr; }, 5, 6},
    {kDeaOfb, "fbits 7", [](Args& a) { a.fbitsValue = 7; }, 5, 6},
    {kDeaOfb, "fbits 65", [](Args& a) { a.fbitsValue = 65; }, 5, 6},
    {kDeaOfb, "len 12, fbits 64", Len12, 5, 3},
    {kDeaOfb, "len 12, fbits 32, no key", [](Args& a) { a.lenValue = 12, a.fbitsValue = 32, a.key = nullptr; }, 4, 5},

    {kDea3Ecb, "in", NoIn, 2, 1},          {kDea3Ecb, "out", NoOut, 3, 2},
    {kDea3Ecb, "len 12", Len12, 5, 3},     {kDea3Ecb, "newkey", NoNewkey, 2, 4},
    {kDea3Ecb, "key1", NoKey, 4, 5},       {kDea3Ecb, "key2", NoKey2, 4, 6},
    {kDea3Ecb, "key3", NoKey3, 4, 7},      {kDea3Ecb, "mode 2", Mode2, 1, 8},

    {kDea3Cbc, "in", NoIn, 2, 1},          {kDea3Cbc, "out", NoOut, 3, 2},
    {kDea3Cbc, "len 0", ZeroLen, 5, 3},    {kDea3Cbc, "newkey", NoNewkey, 2, 4},
    {kDea3Cbc, "key1", NoKey, 4, 5},       {kDea3Cbc, "key2", NoKey2, 4, 6},
    {kDea3Cbc, "key3", NoKey3, 4, 7},      {kDea3Cbc, "iv", NoIv, 4, 8},
    {kDea3Cbc, "mode NULL", NoMode, 1, 9},

    {kDesx, "in", NoIn, 2, 1},             {kDesx, "out", NoOut, 3, 2},
    {kDesx, "len 12", Len12, 5, 3},        {kDesx, "newkey", NoNewkey, 2, 4},
    {kDesx, "key", NoKey, 4, 5},           {kDesx, "w1", NoW1, 4, 6},
    {kDesx, "w2", NoW2, 4, 7},             {kDesx, "mode 2", Mode2, 1, 8},

    // The first bad argument is the one reported.
    {kDeaCfb, "len 12 and no key", [](Args& a) { a.lenValue = 12, a.key = nullptr; }, 5, 3},
    {kDeaOfb, "len 12 and no newkey", [](Args& a) { a.lenValue = 12, a.newkey = nullptr; }, 5, 3},
    {kDeaCfb, "fbits 12 and no iv", [](Args& a) { a.fbitsValue = 12, a.iv = nullptr; }, 5, 6},
    {kDeaOfb, "no iv and mode 2", [](Args& a) { a.iv = nullptr, a.modeValue = 2; }, 4, 7},
    {kDeaCbc, "no key and no iv", [](Args& a) { a.key = nullptr, a.iv = nullptr; }, 4, 5},
    {kDea3Ecb, "len 12 and no newkey", [](Args& a) { a.lenValue = 12, a.newkey = nullptr; }, 5, 3},
    {kDeaEcb, "out and len", [](Args& a) { a.out = nullptr, a.len = nullptr; }, 3, 2},
    {kDesx, "in and mode", [](Args& a) { a.in = nullptr, a.modeValue = 7; }, 2, 1},
    {kDea3Cbc, "key2 and iv", [](Args& a) { a.key2 = nullptr, a.iv = nullptr; }, 4, 6},
};

TEST_F(Des, ArgumentChecks) {
  for (const CheckCase& c : kChecks) {
    SCOPED_TRACE(std::string(kNames[c.exp]) + ": " + c.what);
    // Key the export first, so that a failing call with newkey 1 can be seen
    // to leave its schedule alone.
    Args keyed;
    u16 status = 0;
    ASSERT_EQ(Invoke(c.exp, keyed, &status), 0);
    // Kept as the reference for the kept schedule: the last call of this pass must produce the
    // same bytes without loading a key.
    Bytes before(keyed.outBuf, keyed.outBuf + 16);

    Args bad;
    // The failing call carries other keys and whitening values than the good call. Were any of
    // them stored before the checks finished, the last call's output would differ from before.
    for (auto& k : bad.keyBuf) std::memset(k, 0x77, 8);
    std::memset(bad.wBuf, 0x33, sizeof bad.wBuf);
    c.change(bad);
    Bytes ivBefore(bad.ivBuf, bad.ivBuf + 8);
    // A value that no row expects, so the comparison below passes only if the export really wrote
    // the status.
    status = 0xBEEF;
    // Clears what the good call left, so that the parameter number read below belongs to the
    // failing call.
    ResetAlertsForTests();
    EXPECT_EQ(Invoke(c.exp, bad, &status), c.alert);
    EXPECT_EQ(status, c.alert);
    EXPECT_EQ(StatusWord, c.alert);
    EXPECT_EQ(LastAlertParam, c.param);
    EXPECT_EQ(Bytes(bad.outBuf, bad.outBuf + 16), Bytes(16, 0));  // no output byte written
    // DEACFB normally writes its register into the IV buffer, so a refused call must be shown to
    // leave that buffer alone.
    EXPECT_EQ(Bytes(bad.ivBuf, bad.ivBuf + 8), ivBefore);

    // The same call without a status pointer reports the same.
    Args bad2;
    c.change(bad2);
    EXPECT_EQ(Invoke(c.exp, bad2, nullptr), c.alert);

    // The schedule (and the OFB register) are as the good call left them.
    Args again;
    // Turns this into a keep call, so the output depends on the stored schedule and not on the key
    // passed in.
    again.newkeyValue = 0;
    ASSERT_EQ(Invoke(c.exp, again, &status), 0);
    // DEAOFB is left out of the output comparison because the good call already moved its register
    // on by 16 bytes, so this call yields the next part of the keystream.
    if (c.exp != kDeaOfb) {
      EXPECT_EQ(Bytes(again.outBuf, again.outBuf + 16), before);
    }
  }
}

// A call that passes its checks resets the status word an earlier call left.
TEST_F(Des, SuccessClearsAPendingStatus) {
  // Both the global word and the caller's status start out non-zero, so the zeros expected below
  // must have been written by the successful call.
  StatusWord = 44;
  Args a;
  u16 status = 9;
  EXPECT_EQ(Invoke(kDeaCfb, a, &status), 0);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(StatusWord, 0);
}

// ---- The raw primitive ---------------------------------------------------------------------

TEST_F(Des, RawPrimitiveKeepsNothingAndIgnoresParity) {
  Bytes key = Random(8), plain = Random(64);
  Bytes flipped = key;
  // DES ignores the lowest bit of each key byte, so flipping it in all 8 bytes gives a key that
  // must expand to the same schedule.
  for (u8& b : flipped) b ^= 1;  // parity bits only
  DesKeySched a, b;
  SetKey(key.data(), &a);
  SetKey(flipped.data(), &b);
  EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
  Bytes out(64);
  u32 len = 64;
  EcbEncrypt(plain.data(), out.data(), &len, &a, 1);
  EXPECT_EQ(out, OsslEcb(plain, key, true));
  // The raw calls leave the framed exports' schedules as they were.
  Bytes zero(8, 0);
  // The fixture has reset the exports and this test has not keyed DEAECB, so the keep call must
  // still run under zeros. Had SetKey stored its key there, the result would follow that key
  // instead.
  EXPECT_EQ(Ecb(plain, zero, kEnc, kKeep), OsslEcb(plain, zero, true));

  DesKeySched zeroSched;
  SetKey(zero.data(), &zeroSched);
  DesKeySched allZero{};
  // The round keys are selections of key bits, so a key of zeros gives a schedule of zeros. A
  // schedule that is merely zero-initialised therefore behaves as one made from that key.
  EXPECT_EQ(std::memcmp(&zeroSched, &allZero, sizeof allZero), 0);
}

TEST_F(Des, BlockHelperMatchesRawExport) {
  Bytes key = Random(8), block = Random(8);
  DesKeySched ks;
  SetKey(key.data(), &ks);
  Bytes out(8);
  DesBlock(ks, block.data(), out.data(), true);
  EXPECT_EQ(out, OsslEcb(block, key, true));
  // Input and output are the same block here, so this also checks that the helper reads the whole
  // block before it overwrites it.
  DesBlock(ks, out.data(), out.data(), false);
  EXPECT_EQ(out, block);
}

// ---- The trace descriptor rows ------------------------------------------------------------

// Spelled out from the descriptor layout: buffers counted by argument 3 (in,
// out marked as output), the length as an output u32, u16 flags and sizes,
// 8-byte keys and IVs marked secret (0x10000000), the status as an output
// u16, then the terminator.
TEST(DesRows, DescriptorRowsListEveryArgument) {
  // The values differ by single marks: out is in with the bit 0x80000000 added, and status is flag
  // with that same bit. The 2 in 0x4002 is the 0-based position of len, which counts the buffer.
  const u32 in = 0x40028101, out = 0xC0028101, len = 0x80008103, flag = 0x8102, key = 0x10088101,
            status = 0x80008102, end = 7;
  struct Row {
    u16 id;
    const char* name;
    std::vector<u32> params;
  } rows[] = {
      {13, "DEAECB", {in, out, len, flag, key, flag, status, end}},
      {11, "DEACBC", {in, out, len, flag, key, key, flag, status, end}},
      {15, "DEASBC", {in, out, len, flag, key, key, flag, status, end}},
      {12, "DEACFB", {in, out, len, flag, key, flag, key, flag, status, end}},
      {14, "DEAOFB", {in, out, len, flag, key, flag, key, flag, status, end}},
      {10, "DEA3ECB", {in, out, len, flag, key, key, key, flag, status, end}},
      {9, "DEA3CBC", {in, out, len, flag, key, key, key, key, flag, status, end}},
      {16, "DESX", {in, out, len, flag, key, key, key, flag, status, end}},
  };
  for (const Row& r : rows) {
    const FuncDesc* row = FuncDescFind(r.id);
    ASSERT_STREQ(row->name, r.name);
    // The expected lists include the status and the terminator, so a row with a missing or an
    // additional argument fails as well as one with a wrong type.
    for (size_t i = 0; i < r.params.size(); ++i) EXPECT_EQ(row->params[i], r.params[i]) << r.name << " #" << i + 1;
  }
  // The raw primitive has no trace row.
  for (size_t i = 0; i < FuncDescCount; ++i) {
    // The raw calls have no trace id to look up, so the whole table is searched by name.
    EXPECT_STRNE(FuncDescTable[i].name, "SetKey");
    EXPECT_STRNE(FuncDescTable[i].name, "EcbEncrypt");
  }
}

}  // namespace
}  // namespace qel
