// CMP and DCP: round trips of every method, the header's check values, the
// scrambler, the check order of DCP and damaged containers.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "compress/container.h"
#include "qel.h"
#include "testing.h"

namespace qel {
namespace {

// CRC-16/X.25 bit by bit, as the standard defines it: reflected polynomial
// 0x8408, start 0xFFFF, final complement.
u16 X25(const u8* p, size_t n) {
  u16 crc = 0xFFFF;
  for (size_t i = 0; i < n; ++i) {
    crc ^= p[i];
    for (int b = 0; b < 8; ++b) crc = (crc & 1) ? static_cast<u16>((crc >> 1) ^ 0x8408) : static_cast<u16>(crc >> 1);
  }
  return static_cast<u16>(~crc);
}

u32 Le32(const u8* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<u32>(p[3]) << 24; }
u16 Le16(const u8* p) { return static_cast<u16>(p[0] | p[1] << 8); }
void SetLe16(u8* p, u16 v) {
  p[0] = static_cast<u8>(v);
  p[1] = static_cast<u8>(v >> 8);
}

// The payload keystream written out from its definition, with the
// multiplier this library fixed.
void Unscramble(u8* payload, u32 length, u8 method) {
  u32 state = length + method;
  u8 ks[256];
  for (u32 i = 0; i < 256; ++i) {
    state *= 0x9E37u;
    ks[i] = static_cast<u8>(state + i);
  }
  for (u32 i = 3; i < length; ++i) payload[i] ^= ks[i % 256];
}

Bytes Text(size_t n) {
  static const char* words[] = {"the ", "quick ", "brown ", "fox ", "jumps ", "over ", "lazy ", "dog ",
                                "compression ", "container ", "header ", "payload\n", "check ", "value "};
  std::mt19937 rng(7);
  Bytes out;
  while (out.size() < n) {
    const char* w = words[rng() % 14];
    out.insert(out.end(), w, w + std::strlen(w));
  }
  out.resize(n);
  return out;
}

constexpr u8 kGuard = 0xA5;
constexpr size_t kGuardBytes = 64;

bool GuardIntact(const Bytes& area, size_t from) {
  for (size_t i = from; i < area.size(); ++i)
    if (area[i] != kGuard) return false;
  return true;
}

struct Packed {
  u16 status;
  u16 method;
  Bytes container;
};

// CMP into an area of the documented size with guard bytes after it.
Packed Compress(const Bytes& in, u16 method) {
  Bytes area(in.size() + 79 + kGuardBytes, kGuard);
  u32 inlen = static_cast<u32>(in.size());
  u32 outlen = 0;
  u16 status = 0xFFFF;
  i16 r = CMP(in.data(), &inlen, area.data(), &outlen, &method, &status);
  EXPECT_EQ(r, static_cast<i16>(status));
  EXPECT_EQ(inlen, in.size());
  EXPECT_TRUE(GuardIntact(area, in.size() + 79)) << "CMP wrote past its area";
  if (status == 0) {
    // Bytes between the container and the end of the area may hold what a
    // coder wrote before it gave up.
    EXPECT_LE(outlen, in.size() + 15);
    area.resize(outlen);
  }
  return {status, method, area};
}

struct Unpacked {
  u16 status;
  u16 method;
  u32 inlen;
  u32 outlen;
  Bytes out;
};

// DCP into an area of the original length (from the header) plus guards.
Unpacked Decompress(Bytes container, size_t extraInput = 0) {
  u32 original = container.size() >= 11 ? Le32(container.data() + 7) : 0;
  container.resize(container.size() + extraInput, 0);
  Bytes area(original + kGuardBytes, kGuard);
  u32 inlen = static_cast<u32>(container.size());
  u32 outlen = 0xDEAD;
  u16 method = 0xBEEF;
  u16 status = 0xFFFF;
  i16 r = DCP(container.data(), &inlen, area.data(), &outlen, &method, &status);
  EXPECT_EQ(r, static_cast<i16>(status));
  EXPECT_TRUE(GuardIntact(area, original)) << "DCP wrote past the original length";
  area.resize(original);
  return {status, method, inlen, outlen, area};
}

// Checks every header field of a container against its input, with CRCs
// and the keystream computed here.
void CheckHeader(const Bytes& c, const Bytes& in, u16 method) {
  ASSERT_GE(c.size(), 15u);
  EXPECT_EQ(c[0], method);
  EXPECT_EQ(Le32(c.data() + 1), c.size());
  EXPECT_EQ(Le32(c.data() + 7), in.size());
  EXPECT_EQ(Le16(c.data() + 11), X25(in.data(), in.size()));
  EXPECT_EQ(Le16(c.data() + 13), X25(c.data(), 13));
  Bytes payload(c.begin() + 15, c.end());
  Unscramble(payload.data(), static_cast<u32>(payload.size()), c[0]);
  EXPECT_EQ(Le16(c.data() + 5), X25(payload.data(), payload.size()));
  if (method == 0) {
    EXPECT_EQ(payload, in);
  }
}

struct Input {
  const char* name;
  Bytes bytes;
};

std::vector<Input> Inputs() {
  Bytes runs;
  for (int i = 0; i < 300; ++i) runs.insert(runs.end(), 1 + i % 37, static_cast<u8>('a' + i % 26));
  return {
      {"one byte", {0x41}},
      {"three bytes", {'x', 'y', 'z'}},
      {"text 249", Text(249)},
      {"text 250", Text(250)},
      {"text 65535", Text(65535)},
      {"text 65536", Text(65536)},
      {"text 65537", Text(65537)},
      {"text 200000", Text(200000)},
      {"runs", runs},
      {"zeros 1 MiB", Bytes(1 << 20, 0)},
      {"random 70000", SeededBytes(70000, 1)},
      {"random 300", SeededBytes(300, 2)},
  };
}

const u16 kMethods[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 13};

TEST(CmpDcp, EveryMethodRoundTripsEveryInput) {
  for (const Input& input : Inputs()) {
    for (u16 method : kMethods) {
      SCOPED_TRACE(std::string(input.name) + " method " + std::to_string(method));
      Packed p = Compress(input.bytes, method);
      ASSERT_EQ(p.status, 0);
      u16 expected = method == 0 ? (input.bytes.size() < 250 ? 11 : 5) : method;
      EXPECT_TRUE(p.method == expected || p.method == 0) << p.method;
      CheckHeader(p.container, input.bytes, p.method);
      if (p.method != 0) {
        EXPECT_LT(p.container.size(), input.bytes.size() + 15);
      }
      // More input than the container: *inlen comes back as its length.
      Unpacked u = Decompress(p.container, 9);
      ASSERT_EQ(u.status, 0);
      EXPECT_EQ(u.method, p.method);
      EXPECT_EQ(u.inlen, p.container.size());
      EXPECT_EQ(u.outlen, input.bytes.size());
      EXPECT_TRUE(u.out == input.bytes);
    }
  }
}

TEST(CmpDcp, CompressibleInputsKeepTheirMethod) {
  // Stored only when nothing is gained; text of these sizes always gains.
  Bytes text = Text(65537);
  for (u16 method : {1, 5, 9, 12, 13}) EXPECT_EQ(Compress(text, method).method, method);
  EXPECT_EQ(Compress(Text(249), 0).method, 11);
  EXPECT_EQ(Compress(Text(250), 0).method, 5);
  // LZRW containers of text start with the flag byte 0 (compressed).
  for (u16 method : {12, 13}) {
    Packed p = Compress(text, method);
    EXPECT_EQ(p.container[15], 0);
  }
}

TEST(CmpDcp, IncompressibleInputIsStored) {
  for (const Bytes& in : {Bytes{0x41}, Bytes{0xFF}, SeededBytes(100 * 1024, 3)}) {
    for (u16 method : kMethods) {
      Packed p = Compress(in, method);
      ASSERT_EQ(p.status, 0);
      EXPECT_EQ(p.method, 0) << method << " " << in.size();
      EXPECT_EQ(p.container.size(), in.size() + 15);
      EXPECT_EQ(p.container[0], 0);
    }
  }
  // Fewer than 18 bytes are only literals to the LZRW coders, even a run.
  for (u16 method : {12, 13}) EXPECT_EQ(Compress(Bytes(17, 'q'), method).method, 0);
}

TEST(CmpDcp, StoredPayloadKeepsItsFirstThreeBytes) {
  Bytes in = {0x10, 0x20, 0x30};
  Packed p = Compress(in, 0);
  ASSERT_EQ(p.container.size(), 18u);
  EXPECT_EQ(Bytes(p.container.begin() + 15, p.container.end()), in);
  // From the fourth byte on the payload is scrambled.
  Bytes five = {1, 2, 3, 4, 5};
  Packed q = Compress(five, 13);
  ASSERT_EQ(q.method, 0);
  EXPECT_EQ(Bytes(q.container.begin() + 15, q.container.begin() + 18), Bytes({1, 2, 3}));
  EXPECT_NE(Bytes(q.container.begin() + 18, q.container.end()), Bytes({4, 5}));
}

// Frozen containers: a change of the scrambler multiplier, the header
// layout or a check value shows here.
TEST(CmpDcp, KnownAnswerContainers) {
  const std::string word = "Scrambler";
  Bytes in(word.begin(), word.end());
  Packed p = Compress(in, 12);  // LZRW3-A cannot shorten 9 bytes: stored
  ASSERT_EQ(p.method, 0);
  const Bytes expected = {0x00, 0x18, 0x00, 0x00, 0x00, 0x68, 0x14, 0x09, 0x00, 0x00, 0x00, 0x68, 0x14,
                          0x9E, 0x2C, 'S',  'c',  'r',  0xCD, 0x3E, 0x9C, 0xE9, 0x35, 0xC5};
  EXPECT_EQ(p.container, expected);
  CheckHeader(p.container, in, 0);

  // The keystream for payload length 300 and method 0, bytes 3 to 10.
  Bytes zeros(300, 0);
  cmp::ScramblePayload(zeros.data(), 300, 0);
  EXPECT_EQ(Bytes(zeros.begin(), zeros.begin() + 11),
            Bytes({0, 0, 0, 0xAF, 0xF8, 0x71, 0x3A, 0x33, 0x7C, 0xF5, 0xBE}));
  // Index 256 and on repeat the keystream from index 0.
  EXPECT_EQ(zeros[256 + 3], zeros[3]);
  EXPECT_EQ(zeros[256 + 40], zeros[40]);
}

TEST(CmpDcp, ScramblerFollowsItsDefinition) {
  for (u32 length : {4u, 255u, 256u, 257u, 1000u}) {
    for (u8 method : {0, 5, 13}) {
      Bytes a = SeededBytes(length, length + method);
      Bytes b = a;
      cmp::ScramblePayload(a.data(), length, method);
      Unscramble(b.data(), length, method);
      EXPECT_EQ(a, b) << length << " " << int(method);
    }
  }
}

TEST(CmpDcp, CheckValueOfTheDigits) {
  const u8 digits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  EXPECT_EQ(X25(digits, 9), 0x906E);
  EXPECT_EQ(cmp::FreshFcs16(digits, 9), 0x906E);
}

TEST(CmpDcp, BadArguments) {
  Bytes in = Text(100);
  Bytes out(200);
  u32 n = 100, zero = 0, outlen = 0;
  u16 m = 5, m10 = 10, m14 = 14, status = 0;
  struct Case {
    const char* name;
    i16 result;
    i16 expected;
  } cases[] = {
      {"CMP in", CMP(nullptr, &n, out.data(), &outlen, &m, &status), 2},
      {"CMP inlen", CMP(in.data(), nullptr, out.data(), &outlen, &m, &status), 5},
      {"CMP inlen 0", CMP(in.data(), &zero, out.data(), &outlen, &m, &status), 5},
      {"CMP out", CMP(in.data(), &n, nullptr, &outlen, &m, &status), 3},
      {"CMP outlen", CMP(in.data(), &n, out.data(), nullptr, &m, &status), 3},
      {"CMP method", CMP(in.data(), &n, out.data(), &outlen, nullptr, &status), 1},
      {"CMP method 10", CMP(in.data(), &n, out.data(), &outlen, &m10, &status), 1},
      {"CMP method 14", CMP(in.data(), &n, out.data(), &outlen, &m14, &status), 1},
      {"DCP in", DCP(nullptr, &n, out.data(), &outlen, &m, &status), 2},
      {"DCP inlen", DCP(in.data(), nullptr, out.data(), &outlen, &m, &status), 5},
      {"DCP inlen 0", DCP(in.data(), &zero, out.data(), &outlen, &m, &status), 5},
      {"DCP out", DCP(in.data(), &n, nullptr, &outlen, &m, &status), 3},
      {"DCP outlen", DCP(in.data(), &n, out.data(), nullptr, &m, &status), 3},
      {"DCP method", DCP(in.data(), &n, out.data(), &outlen, nullptr, &status), 1},
  };
  for (const Case& c : cases) EXPECT_EQ(c.result, c.expected) << c.name;
  EXPECT_EQ(outlen, 0u) << "a refused call writes nothing";
  EXPECT_EQ(status, 1);
  // No status pointer: the result is still returned.
  EXPECT_EQ(CMP(nullptr, &n, out.data(), &outlen, &m, nullptr), 2);
}

TEST(CmpDcp, EveryHeaderByteIsChecked) {
  Bytes in = Text(5000);
  for (u16 method : {0, 5, 11, 12, 13}) {
    Packed p = Compress(in, method);
    ASSERT_EQ(p.status, 0);
    for (size_t i = 0; i < 15; ++i) {
      Bytes damaged = p.container;
      damaged[i] ^= 0x01;
      u32 inlen = static_cast<u32>(damaged.size());
      Bytes out(in.size() + 70000);
      u32 outlen = 77;
      u16 m = 77, status = 0;
      EXPECT_EQ(DCP(damaged.data(), &inlen, out.data(), &outlen, &m, &status), 11) << method << " byte " << i;
      // A header that fails its CRC leaves the outputs as they were.
      EXPECT_EQ(inlen, damaged.size());
      EXPECT_EQ(m, 77);
      EXPECT_EQ(outlen, 77u);
    }
  }
}

TEST(CmpDcp, EveryPayloadByteIsChecked) {
  Bytes text = Text(1000), rnd = SeededBytes(700, 21);
  struct Case {
    const Bytes* in;
    u16 method, expected;
  } cases[] = {{&rnd, 13, 0}, {&text, 1, 1}, {&text, 9, 9}, {&text, 11, 11}, {&text, 12, 12}, {&text, 13, 13}};
  for (const Case& c : cases) {
    u16 method = c.method;
    Packed p = Compress(*c.in, method);
    ASSERT_EQ(p.status, 0);
    ASSERT_EQ(p.method, c.expected);
    for (size_t i = 15; i < p.container.size(); ++i) {
      Bytes damaged = p.container;
      damaged[i] ^= 0x80;
      EXPECT_EQ(Decompress(damaged).status, 11) << method << " byte " << i;
    }
  }
}

TEST(CmpDcp, SecondCallOnTheSameAreaFails) {
  Packed p = Compress(Text(1000), 5);
  Bytes c = p.container;
  Bytes out(1000);
  u32 inlen = static_cast<u32>(c.size()), outlen = 0;
  u16 m = 0, status = 0;
  EXPECT_EQ(DCP(c.data(), &inlen, out.data(), &outlen, &m, &status), 0);
  inlen = static_cast<u32>(c.size());
  EXPECT_EQ(DCP(c.data(), &inlen, out.data(), &outlen, &m, &status), 11);
}

TEST(CmpDcp, ContainersLaidEndToEnd) {
  // Splay (whose decoder counts what it consumed itself), stored, Deflate
  // and LZRW1-A containers one after another.
  Bytes a = Text(200), b = SeededBytes(50, 9), c = Text(30000), d = Text(4000);
  Packed pa = Compress(a, 0), pb = Compress(b, 12), pc = Compress(c, 9), pd = Compress(d, 13);
  ASSERT_EQ(pa.method, 11);
  ASSERT_EQ(pb.method, 0);
  ASSERT_EQ(pd.method, 13);
  Bytes all = pa.container;
  all.insert(all.end(), pb.container.begin(), pb.container.end());
  all.insert(all.end(), pc.container.begin(), pc.container.end());
  all.insert(all.end(), pd.container.begin(), pd.container.end());
  size_t at = 0;
  for (const Bytes* expected : {&a, &b, &c, &d}) {
    Bytes out(expected->size());
    u32 inlen = static_cast<u32>(all.size() - at), outlen = 0;
    u16 m = 0, status = 0;
    ASSERT_EQ(DCP(all.data() + at, &inlen, out.data(), &outlen, &m, &status), 0);
    EXPECT_EQ(out, *expected);
    at += inlen;
  }
  EXPECT_EQ(at, all.size());
}

// Builds a container around a payload with every check value right.
Bytes Container(u8 method, Bytes payload, u32 originalLength, u16 originalCrc) {
  Bytes c(15);
  c[0] = method;
  u32 total = static_cast<u32>(payload.size() + 15);
  for (int i = 0; i < 4; ++i) c[1 + i] = static_cast<u8>(total >> (8 * i));
  SetLe16(c.data() + 5, X25(payload.data(), payload.size()));
  for (int i = 0; i < 4; ++i) c[7 + i] = static_cast<u8>(originalLength >> (8 * i));
  SetLe16(c.data() + 11, originalCrc);
  SetLe16(c.data() + 13, X25(c.data(), 13));
  Unscramble(payload.data(), static_cast<u32>(payload.size()), method);
  c.insert(c.end(), payload.begin(), payload.end());
  return c;
}

TEST(CmpDcp, TotalLengthOutsideTheInputIsRefusedUntouched) {
  Bytes text = Text(400);
  struct Case {
    const char* name;
    u32 total;
    u32 inlen;
  } cases[] = {{"below 15", 14, 415}, {"zero", 0, 415}, {"above inlen", 416, 415}, {"input shorter than a header", 415, 14}};
  for (const Case& k : cases) {
    Bytes c = Container(0, text, 400, X25(text.data(), 400));
    for (int i = 0; i < 4; ++i) c[1 + i] = static_cast<u8>(k.total >> (8 * i));
    SetLe16(c.data() + 13, X25(c.data(), 13));
    Bytes before = c;
    Bytes out(400, kGuard);
    u32 inlen = k.inlen, outlen = 5;
    u16 m = 6, status = 0;
    EXPECT_EQ(DCP(c.data(), &inlen, out.data(), &outlen, &m, &status), 11) << k.name;
    EXPECT_EQ(c, before) << k.name << ": the payload was touched";
    EXPECT_EQ(inlen, k.inlen);
    EXPECT_EQ(outlen, 5u);
    EXPECT_TRUE(GuardIntact(out, 0));
  }
}

TEST(CmpDcp, CraftedContainers) {
  Bytes text = Text(100);
  u16 textCrc = X25(text.data(), text.size());
  struct Case {
    const char* name;
    Bytes container;
    u16 status;
  } cases[] = {
      // A Deflate container with no payload: the decoder's own length check.
      {"empty Deflate payload", Container(5, {}, 0, X25(nullptr, 0)), 5},
      {"method 10", Container(10, text, 100, textCrc), 1},
      {"method 200", Container(200, text, 100, textCrc), 1},
      // A stored payload longer than the original would overrun the output.
      {"stored longer than original", Container(0, text, 60, X25(text.data(), 60)), 11},
      {"stored shorter than original", Container(0, Bytes(text.begin(), text.begin() + 60), 100, textCrc), 11},
      {"empty splay payload, original 1", Container(11, {}, 1, X25(text.data(), 1)), 11},
      {"original CRC wrong", Container(0, text, 100, static_cast<u16>(textCrc ^ 1)), 11},
      {"stored, right", Container(0, text, 100, textCrc), 0},
  };
  for (const auto& k : cases) {
    Unpacked u = Decompress(k.container);
    EXPECT_EQ(u.status, k.status) << k.name;
  }
  // An empty splay payload with original length 0 restores nothing.
  Unpacked empty = Decompress(Container(11, {}, 0, X25(nullptr, 0)));
  EXPECT_EQ(empty.status, 0);
  EXPECT_EQ(empty.outlen, 0u);
}

// Damaged payloads whose check values were made right again, so the damage
// reaches the decoders: every result is the right data or an alert, and
// nothing is written past the original length.
TEST(CmpDcp, DamagedPayloadsOfEveryMethod) {
  std::mt19937 rng(2024);
  Bytes mixed = Text(20000);
  Bytes rnd = SeededBytes(3000, 5);
  mixed.insert(mixed.begin() + 5000, rnd.begin(), rnd.end());
  const Bytes inputs[] = {Text(240), Text(5000), mixed};
  int cases = 0, alerts = 0;
  for (const Bytes& in : inputs) {
    for (u16 method : {1, 4, 6, 9, 11, 12, 13}) {
      Packed p = Compress(in, method);
      ASSERT_EQ(p.method, method);
      Bytes payload(p.container.begin() + 15, p.container.end());
      Unscramble(payload.data(), static_cast<u32>(payload.size()), static_cast<u8>(method));
      u16 crc = X25(in.data(), in.size());
      for (int trial = 0; trial < 300; ++trial) {
        Bytes damaged = payload;
        switch (trial % 4) {
          case 0:  // one byte changed
            damaged[rng() % damaged.size()] ^= static_cast<u8>(1 + rng() % 255);
            break;
          case 1:  // a few bits flipped
            for (int k = 0; k < 3; ++k) damaged[rng() % damaged.size()] ^= static_cast<u8>(1u << (rng() % 8));
            break;
          case 2:  // cut short
            damaged.resize(rng() % damaged.size());
            break;
          default:  // a run of random bytes
            for (size_t at = rng() % damaged.size(), k = 0; k < 8 && at + k < damaged.size(); ++k)
              damaged[at + k] = static_cast<u8>(rng());
            break;
        }
        // Sometimes the header claims a shorter original too.
        u32 original = static_cast<u32>(in.size());
        if (trial % 7 == 3) original = static_cast<u32>(rng() % in.size());
        Unpacked u = Decompress(Container(static_cast<u8>(method), damaged, original, crc));
        ++cases;
        if (u.status != 0) {
          ++alerts;
          EXPECT_TRUE(u.status == 11 || u.status == 10 || u.status == 5) << u.status;
          continue;
        }
        EXPECT_EQ(u.outlen, original);
        EXPECT_EQ(X25(u.out.data(), u.outlen), crc);
      }
    }
  }
  EXPECT_GT(alerts, cases * 9 / 10);
}

}  // namespace
}  // namespace qel
