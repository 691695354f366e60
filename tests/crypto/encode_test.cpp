// Text and alphabet encodings: worked examples, base64 against OpenSSL,
// round trips of every pair over many lengths, and the argument checks.
// Inputs live in buffers of exactly their length, so a decoder that reads
// past the length it is given trips the address sanitizer.
#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "support/alerts.h"
#include "testing.h"

namespace qel {
namespace {

// Runs the text encodings through one harness and compares what comes back with hand-worked
// strings, with OpenSSL or with the original bytes. An overload of Call wraps an export in a
// lambda of one common shape, and Run gives that lambda its buffers, checks that the reported
// codes agree and returns code and output together. The tests for refused arguments and oversized
// lengths call the exports directly, since they need null pointers or lengths that do not match
// the buffer. The random tests seed their own generators, so a failing length can be reproduced by
// running that test alone.
struct Result {
  u16 code;
  Bytes out;
};

// The four shapes of the encoding exports: bytes to text or back, with or
// without an alphabet offset.
using Encoder = u16 (*)(const u8*, const u32*, char*, u32*, u16*);
using Decoder = u16 (*)(const char*, const u32*, u8*, u32*, u16*);
using OffsetEncoder = u16 (*)(const u8*, const u32*, char*, u32*, const u16*, u16*);
using OffsetDecoder = u16 (*)(const char*, const u32*, u8*, u32*, const u16*, u16*);

// The callable must set the output length whenever it returns 0, because Run then cuts the output
// to that length. Passing pointers to locals is enough, since nothing is used after the call
// returns.
template <class Fn>
Result Run(const Bytes& in, Fn call) {
  // The input on the heap at its exact size; the output with room to spare.
  std::unique_ptr<u8[]> exact(new u8[in.size() ? in.size() : 1]);
  std::copy(in.begin(), in.end(), exact.get());
  // The fastest growth here is two bytes becoming four letters in RBAU, which is twice the input;
  // the extra 16 bytes cover short inputs, such as one byte becoming four base64 characters.
  Bytes out(2 * in.size() + 16, 0xEE);
  u32 len = static_cast<u32>(in.size()), outLen = 0xDEADBEEF;
  // 99 and 77 differ from each other and from the codes expected in these tests, so an export that
  // forgets to write its status or StatusWord fails the comparisons below.
  u16 status = 99;
  StatusWord = 77;
  u16 code = call(exact.get(), &len, out.data(), &outLen, &status);
  EXPECT_EQ(code, status);
  EXPECT_EQ(code, StatusWord);
  // After a refusal the output length may still hold its filler value, so it is used only when the
  // code is 0.
  out.resize(code == 0 ? outLen : 0);
  return {code, out};
}

// The function pointer's type picks the overload: text and bytes swap sides between Encoder and
// Decoder, and the casts here hide that from Run.
Result Call(Encoder f, const Bytes& in) {
  return Run(in, [&](const u8* i, u32* l, u8* o, u32* ol, u16* s) { return f(i, l, reinterpret_cast<char*>(o), ol, s); });
}
Result Call(Decoder f, const Bytes& in) {
  return Run(in, [&](const u8* i, u32* l, u8* o, u32* ol, u16* s) {
    return f(reinterpret_cast<const char*>(i), l, o, ol, s);
  });
}
// The export wants a pointer to the offset; the by-value parameter gives it an address that stays
// valid for the whole call.
Result Call(OffsetEncoder f, const Bytes& in, u16 offset) {
  return Run(in, [&](const u8* i, u32* l, u8* o, u32* ol, u16* s) {
    return f(i, l, reinterpret_cast<char*>(o), ol, &offset, s);
  });
}
Result Call(OffsetDecoder f, const Bytes& in, u16 offset) {
  return Run(in, [&](const u8* i, u32* l, u8* o, u32* ol, u16* s) {
    return f(reinterpret_cast<const char*>(i), l, o, ol, &offset, s);
  });
}

// Built from a range, so zero bytes inside decoded data are kept and count in comparisons.
std::string Str(const Bytes& b) { return std::string(b.begin(), b.end()); }

// REDA writes two bytes as three base-43 digits, highest first: FF FF is 65535 = 35*43*43 + 19*43
// + 3, hence Z, J, 3. A lone byte takes two digits. RBAU adds 20 to a group below 7980 and writes
// it in base 20, so 0 becomes 0, 1, 0 or ADA. RIRV uses base 93: 8191 = 88*93 + 7, hence z and (.
TEST(Encodings, WorkedExamples) {
  // Expected strings that contain a zero byte are built with an explicit length, because a plain
  // literal would end at the zero. The calls run while the array is being filled, before the loop
  // checks them.
  struct Case {
    const char* what;
    Result got;
    std::string expected;
  } cases[] = {
      {"REDA FF FF", Call(REDA, {0xFF, 0xFF}), "ZJ3"},
      {"REDA FF", Call(REDA, {0xFF}), "5."},
      {"REDA 00 00 01", Call(REDA, {0x00, 0x00, 0x01}), "00001"},
      {"EEDA ZJ3", Call(EEDA, Text("ZJ3")), "\xFF\xFF"},
      {"EEDA 5.", Call(EEDA, Text("5.")), "\xFF"},
      {"EEDA foreign characters count as index 0", Call(EEDA, Text("#!1")), std::string("\x00\x01", 2)},
      // The 13-bit group 7979 (F9 58 holds it and three spare bits) and 7980.
      {"RBAU 7979", Call(RBAU, {0xF9, 0x58}), "YYY"},
      {"RBAU 7980", Call(RBAU, {0xF9, 0x60}), "AAAA"},
      {"RBAU 0", Call(RBAU, {0x00, 0x00}), "ADA"},
      {"EBAU YYY", Call(EBAU, Text("YYY")), "\xF9\x58"},
      {"EBAU AAAA", Call(EBAU, Text("AAAA")), "\xF9\x60"},
      {"RIRV 13 bits of ones", Call(RIRV, {0xFF, 0xFF}), "z("},
      {"EIRV back", Call(EIRV, Text("z(")), "\xFF\xF8"},
      {"DSC86 zeros", Call(DSC86, {0, 0, 0}, 32), "    "},
      {"DSC86 FF", Call(DSC86, {0xFF}, 32), std::string{char(32 + 63), char(32 + 3)}},
      {"DSC68 back", Call(DSC68, Text("_#"), 32), "\xFF"},
      {"DSC87 one byte", Call(DSC87, {0x81}, 0x30), std::string{char(0x30 + 0x40), char(0x30 + 1)}},
      {"RAC86", Call(RAC86, {0x00, 0x01, 0x02}), "AAAG"},
      {"RAC86 FF", Call(RAC86, {0xFF}), ")D"},
      {"EAC68", Call(EAC68, Text("AAAG")), std::string("\x00\x01\x02", 3)},
      {"RBASE64 00", Call(RBASE64, {0x00}), "AA=="},
      {"RBASE64 two bytes", Call(RBASE64, {0xFB, 0xFF}), "+/8="},
      {"EBASE64 AA==", Call(EBASE64, Text("AA==")), std::string(1, '\0')},
      {"EBASE64 stops at =", Call(EBASE64, Text("QUJD====")), "ABC"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.got.code, 0) << c.what;
    EXPECT_EQ(Str(c.got.out), c.expected) << c.what;
  }
}

TEST(Encodings, Base64AgainstOpenSsl) {
  std::mt19937 rng(5);
  for (size_t n = 1; n <= 200; ++n) {
    Bytes data = RandomBytes(n, rng);
    // Four characters for each started group of three bytes, plus one for the terminating zero
    // that EVP_EncodeBlock writes: 200 bytes need 4*67 + 1 = 269.
    std::string expected(4 * ((n + 2) / 3) + 1, '\0');
    int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(expected.data()), data.data(), static_cast<int>(n));
    // The returned count leaves out the terminating zero, so this resize drops it before the
    // comparison.
    expected.resize(written);
    Result text = Call(RBASE64, data);
    ASSERT_EQ(text.code, 0);
    EXPECT_EQ(Str(text.out), expected) << n;
    // Decodes the text OpenSSL made, not our own, so the decoder is checked independently of the
    // encoder.
    Result back = Call(EBASE64, Text(expected));
    ASSERT_EQ(back.code, 0) << n;
    EXPECT_EQ(back.out, data) << n;
  }
}

// Code 2 marks a character that does not belong, line breaks and spaces included; code 5 marks a
// bad length or impossible padding. A=== fails because one letter carries six bits, less than a
// byte, and AAAAA=== because its fifth letter is left alone in the same way.
TEST(Encodings, Base64Refusals) {
  struct Case {
    std::string text;
    u16 code;
  } cases[] = {
      {"A\nA=", 2}, {"\nAAA", 2}, {"A===", 5}, {"AB!=", 2}, {"AB C", 2}, {"AAAAA===", 5},
      {"====", 5},  {"AAA", 5},   {"AAAAA", 5},
  };
  for (const Case& c : cases) EXPECT_EQ(Call(EBASE64, Text(c.text)).code, c.code) << c.text;
}

// A base64 text that a u32 cannot count is refused before anything is read
// or written; the buffers are small, the lengths claimed near 4 GiB.
TEST(Encodings, Base64OfMoreThanAU32CountsIsRefused) {
  // The text length is 4*ceil(n/3). For 0xBFFFFFFF that is exactly 2^32, one more than a u32
  // holds; for 0xC0000001 it is 2^32 + 4, which would wrap to a harmless-looking 4.
  for (u32 length : {0xC0000001u, 0xBFFFFFFFu, 0xFFFFFFFFu}) {
    const Bytes in(16, 'x');
    std::vector<char> out(32, '#');
    u32 outLen = 7;
    u16 status = 0;
    EXPECT_EQ(RBASE64(in.data(), &length, out.data(), &outLen, &status), 5) << length;
    EXPECT_EQ(outLen, 7u);
    EXPECT_EQ(out, std::vector<char>(32, '#'));
  }
}

TEST(Encodings, RoundTrips) {
  std::mt19937 rng(9);
  for (size_t n = 1; n <= 150; ++n) {
    Bytes data = RandomBytes(n, rng);
    Result eda = Call(REDA, data);
    // Three characters per byte pair and two for an odd last byte: n = 3 gives 3 + 2 = 5.
    EXPECT_EQ(eda.out.size(), 3 * (n / 2) + 2 * (n % 2));
    EXPECT_EQ(Call(EEDA, eda.out).out, data) << n;

    Result ac = Call(RAC86, data);
    // Six bits per character, rounded up: 4 bytes are 32 bits and need 6 characters, which is 4 +
    // 2.
    EXPECT_EQ(ac.out.size(), n + (n + 2) / 3);
    for (u8 ch : ac.out) EXPECT_TRUE(std::isalnum(ch) || ch == '(' || ch == ')') << ch;
    EXPECT_EQ(Call(EAC68, ac.out).out, data) << n;

    // 191 is the last offset before the refused 192; its highest character is 191 + 63 = 254,
    // still within a byte.
    for (u16 offset : {0, 32, 64, 191}) {
      Result six = Call(DSC86, data, offset);
      EXPECT_EQ(six.out.size(), n + (n + 2) / 3);
      for (u8 ch : six.out) EXPECT_TRUE(ch >= offset && ch < offset + 64);
      EXPECT_EQ(Call(DSC68, six.out, offset).out, data) << n << " offset " << offset;
    }
    for (u16 offset : {0, 33, 127}) {
      Result seven = Call(DSC87, data, offset);
      // Seven bits per character, rounded up: 8 bytes are 64 bits and need 10 characters, which is
      // 8 + 2.
      EXPECT_EQ(seven.out.size(), n + (n + 6) / 7);
      for (u8 ch : seven.out) EXPECT_TRUE(ch >= offset && ch < offset + 128);
      EXPECT_EQ(Call(DSC78, seven.out, offset).out, data) << n << " offset " << offset;
    }

    // The 13-bit forms lose the bits after the last whole group: padded with
    // PAD13 first, the data survives encoding, decoding and unpadding.
    Bytes padded = data;
    // PAD13 works in place and may lengthen the data, so the buffer gets two spare bytes first and
    // is cut to the reported length afterwards.
    padded.resize(n + 2);
    u32 len = static_cast<u32>(n);
    u16 add = 0, remove = 1, status;
    ASSERT_EQ(PAD13(padded.data(), &len, &add, &status), 0);
    padded.resize(len);
    // The 13-bit encoders refuse a single byte. The continue skips the rest of this round, so
    // checks meant for every n must stand above it.
    if (padded.size() < 2) continue;
    const size_t groups = padded.size() * 8 / 13;
    for (Encoder encode : {Encoder{RIRV}, Encoder{RBAU}}) {
      Result text = Call(encode, padded);
      ASSERT_EQ(text.code, 0);
      // Only RIRV has a fixed two characters per group; RBAU uses three or four depending on the
      // value, so its length is not predicted here.
      if (encode == RIRV) {
        EXPECT_EQ(text.out.size(), 2 * groups);
        for (u8 ch : text.out) EXPECT_TRUE(ch > 0x20 && ch < 0x7F && ch != '-');
      }
      Result bytes = Call(encode == RIRV ? EIRV : EBAU, text.out);
      ASSERT_EQ(bytes.code, 0);
      // The decoder rounds up to whole bytes: 5 padded bytes hold 3 groups, 39 bits, and come back
      // as 5 bytes.
      EXPECT_EQ(bytes.out.size(), (13 * groups + 7) / 8);
      u32 back = static_cast<u32>(bytes.out.size());
      ASSERT_EQ(PAD13(bytes.out.data(), &back, &remove, &status), 0);
      bytes.out.resize(back);
      EXPECT_EQ(bytes.out, data) << n;
    }
  }
}

TEST(Encodings, EveryThirteenBitGroupInBaudotForm) {
  // Each group value alone: 13 bits followed by three zero bits.
  for (u32 g = 0; g < 8192; ++g) {
    // The first byte takes the upper eight bits of the group and the second its lower five,
    // shifted to the top; 7979 gives F9 58.
    Bytes in = {static_cast<u8>(g >> 5), static_cast<u8>(g << 3)};
    Result text = Call(RBAU, in);
    // Twenty letters give 8000 triples; the 20 that begin with AA are kept as the mark of a
    // four-letter group, which leaves 7980.
    ASSERT_EQ(text.out.size(), g < 7980 ? 3u : 4u) << g;
    EXPECT_EQ(text.out[0] == 'A' && text.out[1] == 'A', g >= 7980) << g;
    for (u8 ch : text.out) EXPECT_NE(std::string("ADEGHIJKLMOPQRSUVWXY").find(char(ch)), std::string::npos);
    EXPECT_EQ(Call(EBAU, text.out).out, in) << g;
  }
}

TEST(Encodings, TruncatedTextReadsNothingBeyondIt) {
  // A four-letter group cut short, lone trailing characters: decoded as far
  // as the text goes.
  EXPECT_EQ(Call(EBAU, Text("YYYAA")).out, Call(EBAU, Text("YYY")).out);
  // AA announces a four-letter group but only one letter follows; this is accepted with code 0,
  // not refused.
  EXPECT_EQ(Call(EBAU, Text("AAA")).code, 0);
  // Five characters carry 30 bits, so three whole bytes come out and six bits are dropped. Below,
  // nine carry 63 bits and give seven bytes.
  EXPECT_EQ(Call(DSC68, Text("ABCDE"), 0).out.size(), 3u);
  EXPECT_EQ(Call(DSC78, Text("ABCDEFGHI"), 0).out.size(), 7u);
  EXPECT_EQ(Call(EAC68, Text("AAAGA")).out.size(), 3u);
}

TEST(Encodings, ArgumentChecks) {
  const Bytes six = Text("ABCDEF"), four = Text("ABCD");
  struct Case {
    const char* what;
    u16 got, code;
  };
  u8 out[64];
  // The claimed 0x7FFFFFFF far exceeds the six bytes behind it, so that call must be refused
  // before the input is read.
  u32 outLen, len4 = 4, len0 = 0, len1 = 1, len2 = 2, len3 = 3, len5 = 5, huge = 0x7FFFFFFF;
  u16 s, off0 = 0, off128 = 128, off192 = 192;
  const u8* in = six.data();
  // Codes by argument: 2 for the input, 3 for the output or its length pointer, 5 for the input
  // length, 8 for the offset.
  const Case cases[] = {
      {"REDA input", REDA(nullptr, &len4, reinterpret_cast<char*>(out), &outLen, &s), 2},
      {"REDA length 0", REDA(in, &len0, reinterpret_cast<char*>(out), &outLen, &s), 5},
      {"REDA length 0x7FFFFFFF", REDA(in, &huge, reinterpret_cast<char*>(out), &outLen, &s), 5},
      {"REDA output", REDA(in, &len4, nullptr, &outLen, &s), 3},
      {"REDA output length", REDA(in, &len4, reinterpret_cast<char*>(out), nullptr, &s), 3},
      {"EEDA length 1", EEDA(reinterpret_cast<const char*>(in), &len1, out, &outLen, &s), 5},
      {"EEDA length 4", EEDA(reinterpret_cast<const char*>(in), &len4, out, &outLen, &s), 5},
      {"RIRV length 1", RIRV(in, &len1, reinterpret_cast<char*>(out), &outLen, &s), 5},
      {"EIRV odd", EIRV(reinterpret_cast<const char*>(in), &len3, out, &outLen, &s), 5},
      {"RBAU length 1", RBAU(in, &len1, reinterpret_cast<char*>(out), &outLen, &s), 5},
      {"EBAU length 2", EBAU(reinterpret_cast<const char*>(in), &len2, out, &outLen, &s), 5},
      {"DSC86 offset 192", DSC86(in, &len4, reinterpret_cast<char*>(out), &outLen, &off192, &s), 8},
      {"DSC86 no offset", DSC86(in, &len4, reinterpret_cast<char*>(out), &outLen, nullptr, &s), 8},
      {"DSC68 offset 192", DSC68(reinterpret_cast<const char*>(in), &len4, out, &outLen, &off192, &s), 8},
      {"DSC87 offset 128", DSC87(in, &len4, reinterpret_cast<char*>(out), &outLen, &off128, &s), 8},
      {"DSC78 offset 128", DSC78(reinterpret_cast<const char*>(in), &len4, out, &outLen, &off128, &s), 8},
      {"DSC78 output", DSC78(reinterpret_cast<const char*>(in), &len4, nullptr, &outLen, &off0, &s), 3},
      {"RAC86 length 0", RAC86(in, &len0, reinterpret_cast<char*>(out), &outLen, &s), 5},
      {"EAC68 output length", EAC68(reinterpret_cast<const char*>(in), &len4, out, nullptr, &s), 3},
      {"RBASE64 length 0", RBASE64(in, &len0, reinterpret_cast<char*>(out), &outLen, &s), 5},
      {"EBASE64 length 5", EBASE64(reinterpret_cast<const char*>(in), &len5, out, &outLen, &s), 5},
      {"EBASE64 no length", EBASE64(reinterpret_cast<const char*>(in), nullptr, out, &outLen, &s), 5},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.code) << c.what;
  // A valid call with the same kind of arguments succeeds, which shows that the refusals above
  // come from the one argument changed.
  EXPECT_EQ(DSC86(four.data(), &len4, reinterpret_cast<char*>(out), &outLen, &off0, &s), 0);
}

}  // namespace
}  // namespace qel
