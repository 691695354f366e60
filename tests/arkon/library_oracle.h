// A writer and a reader of ARKON library files made here from the file
// layout alone (not the library's), with their own bitwise CRC-16/ARC and
// their own EBCDIC for the characters of host file names.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "testing.h"

namespace qel::arkon::oracle {

// CRC-16/ARC one bit at a time: reflected 0xA001, start 0, no final XOR.
inline u16 BitCrc16(const u8* p, size_t n, u16 crc = 0) {
  while (n--) {
    crc ^= *p++;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? static_cast<u16>((crc >> 1) ^ 0xA001) : crc >> 1;
  }
  return crc;
}
inline u16 BitCrc16(const Bytes& b) { return BitCrc16(b.data(), b.size()); }

// EBCDIC of upper-case letters, digits, blank and ". ( ) _ -" (the names
// of host data sets); the separator byte 0x01 stays itself.
inline u8 Ebcdic(char c) {
  if (c >= 'A' && c <= 'I') return static_cast<u8>(0xC1 + (c - 'A'));
  if (c >= 'J' && c <= 'R') return static_cast<u8>(0xD1 + (c - 'J'));
  if (c >= 'S' && c <= 'Z') return static_cast<u8>(0xE2 + (c - 'S'));
  if (c >= '0' && c <= '9') return static_cast<u8>(0xF0 + (c - '0'));
  switch (c) {
    case ' ': return 0x40;
    case '.': return 0x4B;
    case '(': return 0x4D;
    case ')': return 0x5D;
    case '_': return 0x6D;
    case '-': return 0x60;
    case '\x01': return 0x01;
  }
  ADD_FAILURE() << "no EBCDIC here for " << c;
  return 0;
}
inline Bytes EbcdicOf(const std::string& text) {
  Bytes out;
  for (char c : text) out.push_back(Ebcdic(c));
  return out;
}

inline void Le(Bytes& out, uint64_t v, int n) {
  for (int i = 0; i < n; ++i) out.push_back(static_cast<u8>(v >> (8 * i)));
}
inline u32 GetLe(const Bytes& b, size_t at, int n) {
  u32 v = 0;
  for (int i = n - 1; i >= 0; --i) v = v << 8 | b.at(at + i);
  return v;
}

struct LibFields {
  u16 magic = 0xFF76;
  u8 version = 0x32;
  u32 created = 0;
  u32 updated = 0;
  u32 totalOriginal = 0;  // the members' sum unless `fixedTotals`
  u32 endOffset = 0;
  u16 memberCount = 0;
  Bytes passwordCheck = Bytes(8, 0x20);
  Bytes reserved = Bytes(20, 0);
  bool fixedTotals = false;
  int crcDelta = 0;  // added to the CRC written
};

struct MemberFields {
  u32 magic = 0xFF78FF77;
  u8 origin = 0;
  u8 type = 98;
  u32 compressed = 0;
  u32 originalLength = 0;  // the data's length unless set
  u32 prepassLength = 0;
  std::optional<u32> memberLength;  // header size + data unless set
  u32 checkValue = 0;
  Bytes passwordCheck = Bytes(8, 0x20);
  u32 fileDate = 0;
  u8 flags = 0;
  Bytes reserved = Bytes(5, 0);
  Bytes path, name, text;  // as stored (EBCDIC where the origin says)
  std::optional<u16> descLength;  // D: desc.size() unless set
  Bytes desc;
  Bytes extra;
  Bytes data;
  int crcDelta = 0;
};

inline Bytes MemberHeaderBytes(const MemberFields& m) {
  Bytes h;
  Le(h, m.magic, 4);
  h.push_back(m.origin);
  h.push_back(m.type);
  Le(h, m.compressed, 4);
  Le(h, m.originalLength ? m.originalLength : m.data.size(), 4);
  Le(h, m.prepassLength, 4);
  size_t size = 52 + m.path.size() + m.name.size() + m.text.size() + m.desc.size() + m.extra.size();
  Le(h, m.memberLength ? *m.memberLength : size + m.data.size(), 4);
  Le(h, m.checkValue, 4);
  Append(h, m.passwordCheck);
  Le(h, m.fileDate, 4);
  h.push_back(m.flags);
  Append(h, m.reserved);
  h.push_back(static_cast<u8>(m.path.size()));
  h.push_back(static_cast<u8>(m.name.size()));
  h.push_back(static_cast<u8>(m.text.size()));
  Le(h, m.descLength ? *m.descLength : m.desc.size(), 2);
  h.push_back(static_cast<u8>(m.extra.size()));
  Append(h, m.path);
  Append(h, m.name);
  Append(h, m.text);
  Append(h, m.desc);
  Append(h, m.extra);
  Le(h, static_cast<u16>(BitCrc16(h) + m.crcDelta), 2);
  return h;
}

// A whole library: header, then each member's header and data.
inline Bytes LibraryBytes(LibFields lib, const std::vector<MemberFields>& members) {
  Bytes body;
  u32 total = 0;
  for (const MemberFields& m : members) {
    Append(body, MemberHeaderBytes(m));
    Append(body, m.data);
    total += m.originalLength ? m.originalLength : static_cast<u32>(m.data.size());
  }
  if (!lib.fixedTotals) {
    lib.totalOriginal = total;
    lib.endOffset = static_cast<u32>(51 + body.size());
    lib.memberCount = static_cast<u16>(members.size());
  }
  Bytes h;
  Le(h, lib.magic, 2);
  h.push_back(lib.version);
  Le(h, lib.created, 4);
  Le(h, lib.updated, 4);
  Le(h, lib.totalOriginal, 4);
  Le(h, lib.endOffset, 4);
  Le(h, lib.memberCount, 2);
  Append(h, lib.passwordCheck);
  Append(h, lib.reserved);
  Le(h, static_cast<u16>(BitCrc16(h) + lib.crcDelta), 2);
  Append(h, body);
  return h;
}

// What this reader finds in a member header at `at`; `ok` false when its
// magic, lengths or CRC do not hold.
struct ParsedMember {
  bool ok = false;
  u8 origin = 0, type = 0, flags = 0;
  u32 compressed = 0, originalLength = 0, prepassLength = 0, memberLength = 0, checkValue = 0, fileDate = 0;
  Bytes passwordCheck, path, name, text, desc, extra;
  u32 headerSize = 0;
};

inline ParsedMember ParseMember(const Bytes& f, size_t at) {
  ParsedMember m;
  if (at + 52 > f.size() || GetLe(f, at, 4) != 0xFF78FF77) return m;
  m.origin = f[at + 4];
  m.type = f[at + 5];
  m.compressed = GetLe(f, at + 6, 4);
  m.originalLength = GetLe(f, at + 10, 4);
  m.prepassLength = GetLe(f, at + 14, 4);
  m.memberLength = GetLe(f, at + 18, 4);
  m.checkValue = GetLe(f, at + 22, 4);
  m.passwordCheck = Slice(f, at + 26, 8);
  m.fileDate = GetLe(f, at + 34, 4);
  m.flags = f[at + 38];
  size_t s = f[at + 44], n = f[at + 45], t = f[at + 46], d = GetLe(f, at + 47, 2), e = f[at + 49];
  size_t p = at + 50;
  if (p + s + n + t + 4 > f.size()) return m;
  size_t l = d == 0xFFFF ? GetLe(f, p + s + n + t, 4) : d;
  if (p + s + n + t + l + e + 2 > f.size()) return m;
  m.path = Slice(f, p, s);
  m.name = Slice(f, p + s, n);
  m.text = Slice(f, p + s + n, t);
  m.desc = Slice(f, p + s + n + t, l);
  m.extra = Slice(f, p + s + n + t + l, e);
  size_t crcAt = p + s + n + t + l + e;
  m.headerSize = static_cast<u32>(crcAt + 2 - at);
  m.ok = BitCrc16(f.data() + at, crcAt - at) == GetLe(f, crcAt, 2) && m.memberLength >= m.headerSize;
  return m;
}

struct ParsedLib {
  bool ok = false;
  u8 version = 0;
  u32 created = 0, updated = 0, totalOriginal = 0, endOffset = 0;
  u16 memberCount = 0;
  Bytes passwordCheck, reserved;
};

inline ParsedLib ParseLib(const Bytes& f) {
  ParsedLib lib;
  if (f.size() < 51 || GetLe(f, 0, 2) != 0xFF76) return lib;
  lib.version = f[2];
  lib.created = GetLe(f, 3, 4);
  lib.updated = GetLe(f, 7, 4);
  lib.totalOriginal = GetLe(f, 11, 4);
  lib.endOffset = GetLe(f, 15, 4);
  lib.memberCount = static_cast<u16>(GetLe(f, 19, 2));
  lib.passwordCheck = Slice(f, 21, 8);
  lib.reserved = Slice(f, 29, 20);
  lib.ok = BitCrc16(f.data(), 49) == GetLe(f, 49, 2);
  return lib;
}

// The members of a whole library, every one checked: the library header's
// CRC, each member's magic, lengths and CRC, the member count, the total
// original length, and an end offset that is the file's length.
struct WalkedMember {
  ParsedMember m;
  size_t offset = 0;
  std::string Path() const { return std::string(m.path.begin(), m.path.end()); }
  std::string Name() const { return std::string(m.name.begin(), m.name.end()); }
};
struct WalkedLib {
  ParsedLib lib;
  std::vector<WalkedMember> members;
};

inline WalkedLib WalkLibrary(const Bytes& f) {
  WalkedLib w;
  w.lib = ParseLib(f);
  EXPECT_TRUE(w.lib.ok) << "library header";
  if (!w.lib.ok) return w;
  uint64_t at = 51, total = 0;
  for (u32 i = 0; i < w.lib.memberCount; ++i) {
    ParsedMember m = ParseMember(f, static_cast<size_t>(at));
    EXPECT_TRUE(m.ok) << "member " << i << " at " << at;
    if (!m.ok) return w;
    w.members.push_back({m, static_cast<size_t>(at)});
    total += m.originalLength;
    at += m.memberLength;
  }
  EXPECT_EQ(at, w.lib.endOffset);
  EXPECT_EQ(w.lib.endOffset, f.size());
  EXPECT_EQ(total, w.lib.totalOriginal);
  return w;
}

// The check value of a member whose original bytes are `data`.
inline u32 CheckValueOf(const Bytes& data) {
  u16 crc = BitCrc16(data);
  return static_cast<u32>(crc ^ 0x5AA5) << 16 | crc;
}

}  // namespace qel::arkon::oracle
