// Members decoded outside the library: the key table re-made from the
// published constants (password_oracle.h), zlib's raw inflate for the
// Deflate types 0-9, and a decoder of the 0xAF run-length pre-pass written
// here; and members made here that the library must read.
#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

#include <optional>
#include <string>

#include "library_oracle.h"
#include "password_oracle.h"
#include "testing.h"

namespace qel::arkon::oracle {

// The pre-pass code back to the bytes: AF 00 is AF; AF n (2-255) n - 1
// more of the byte before; AF 01 lo hi lo + 256 hi - 1 more.
inline std::optional<Bytes> UndoPrepass(const Bytes& code) {
  Bytes out;
  u8 last = 0;
  for (size_t i = 0; i < code.size(); ++i) {
    u8 b = code[i];
    if (b != 0xAF) {
      out.push_back(b);
      last = b;
      continue;
    }
    if (++i >= code.size()) return std::nullopt;
    u32 n = code[i];
    if (n == 0) {
      out.push_back(0xAF);
      last = 0xAF;
      continue;
    }
    if (n == 1) {
      if (i + 2 >= code.size()) return std::nullopt;
      n = code[i + 1] | code[i + 2] << 8;
      i += 2;
    }
    out.insert(out.end(), n - 1, last);
  }
  return out;
}

// zlib's raw inflate of a whole stream; nullopt when it is not one.
inline std::optional<Bytes> RawInflate(const Bytes& coded) {
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) return std::nullopt;
  Bytes out;
  u8 chunk[65536];
  z.next_in = const_cast<u8*>(coded.data());
  z.avail_in = static_cast<uInt>(coded.size());
  int status;
  do {
    z.next_out = chunk;
    z.avail_out = sizeof chunk;
    status = inflate(&z, Z_NO_FLUSH);
    out.insert(out.end(), chunk, chunk + (sizeof chunk - z.avail_out));
  } while (status == Z_OK);
  inflateEnd(&z);
  if (status != Z_STREAM_END) return std::nullopt;
  return out;
}

// The original bytes of a member without file password (types 98, 99 and
// 0-9), after checking its password check, lengths and check value; nullopt
// with a failure when something does not hold.
inline std::optional<Bytes> DecodeMember(const Bytes& library, const WalkedMember& w) {
  const ParsedMember& m = w.m;
  EXPECT_EQ(m.passwordCheck, OracleMemberCheck({}, m.compressed)) << w.Name();
  Bytes data = Slice(library, w.offset + m.headerSize, m.memberLength - m.headerSize);
  Bytes key = OracleMemberTable({}, m.compressed);
  if (m.type != 98)
    for (size_t i = 0; i < data.size(); ++i) data[i] ^= key[i % 256];
  std::optional<Bytes> original;
  if (m.type == 98 || m.type == 99) {
    original = data;
  } else if (m.type <= 9) {
    std::optional<Bytes> code = RawInflate(data);
    EXPECT_TRUE(code.has_value()) << w.Name() << ": not a raw Deflate stream";
    if (!code) return std::nullopt;
    EXPECT_EQ(code->size(), m.prepassLength) << w.Name();
    original = UndoPrepass(*code);
  } else {
    ADD_FAILURE() << w.Name() << ": type " << int(m.type) << " is not decoded here";
    return std::nullopt;
  }
  EXPECT_TRUE(original.has_value()) << w.Name() << ": bad pre-pass code";
  if (!original) return std::nullopt;
  EXPECT_EQ(original->size(), m.originalLength) << w.Name();
  EXPECT_EQ(CheckValueOf(*original), m.checkValue) << w.Name();
  return original;
}

// A member of type 98 as this program would write it, without file
// password: check value, password check, attributes (archive).
inline MemberFields StoredMember(const std::string& path, const std::string& name, const Bytes& data,
                                 u32 date = 1100000000) {
  MemberFields m;
  m.type = 98;
  m.compressed = date;
  m.fileDate = date;
  m.path = Text(path);
  m.name = Text(name);
  m.data = data;
  m.prepassLength = static_cast<u32>(data.size());
  m.checkValue = CheckValueOf(data);
  m.passwordCheck = OracleMemberCheck({}, date);
  m.desc = Bytes{0x20, 0, 0, 0};
  return m;
}

}  // namespace qel::arkon::oracle
