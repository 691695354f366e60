// What the envelope tests share: a parser of the envelope written in
// Python from the layout alone (struct and zlib.crc32), which prints the
// fields it found and checks both check values, the header length and the
// enciphered length against the data that follows.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>

#include "testing.h"

namespace qel {

// The parser's fields by name: the numbers in decimal, the blocks in hex,
// "data" the hex of what follows the header.
using ParsedEnvelope = std::map<std::string, std::string>;

inline const char kEnvelopeParser[] = R"PY(
import datetime, struct, sys, zlib
b = open(sys.argv[1], 'rb').read()
(magic, hlen, orig, ciph, created, lc1, lc2, skb, sgb, flag, system, crc1, crc2) = \
    struct.unpack_from('<HHIIIHHHHBBII', b, 0)
assert magic == 0xFF90, 'magic'
assert hlen == 34 + lc1 + lc2 + skb // 8 + sgb // 8, 'header length'
assert crc1 == zlib.crc32(b[:26]), 'first check value'
at = 34
blocks = {}
for name, n in (('sender', lc1), ('recipient', lc2), ('session', skb // 8), ('signature', sgb // 8)):
    blocks[name] = b[at:at + n]
    assert len(blocks[name]) == n, name
    at += n
assert at == hlen
assert crc2 == zlib.crc32(b[:26] + blocks['sender'] + blocks['recipient'] + blocks['session']), 'second check value'
data = b[hlen:]
assert ciph % 8 == 0 and len(data) == ciph, 'enciphered length'
when = datetime.datetime.fromtimestamp(created, datetime.timezone.utc)
fields = dict(magic=magic, hlen=hlen, orig=orig, ciph=ciph, created=created, lc1=lc1, lc2=lc2, skb=skb,
              sgb=sgb, flag=flag, system=system, crc1=crc1, crc2=crc2,
              date=when.strftime('%Y-%m-%d_%H:%M:%S'))
for k, v in sorted(fields.items()):
    print(k, v)
for k, v in sorted(blocks.items()):
    print(k, v.hex() or '-')
print('data', data.hex() or '-')
)PY";

// Runs the parser on an envelope; empty when it refused the file.
inline ParsedEnvelope ParseEnvelope(const std::string& path, const std::string& scratch) {
  {
    std::ofstream program(scratch + "/envelope_parser.py", std::ios::binary | std::ios::trunc);
    program << kEnvelopeParser;
  }
  ShellOutput run = RunShell(SystemPython() + " " + scratch + "/envelope_parser.py '" + path + "' 2>&1");
  ParsedEnvelope fields;
  if (run.status != 0) {
    ADD_FAILURE() << "the parser refused " << path << ": " << run.out;
    return fields;
  }
  std::istringstream in(run.out);
  std::string key, value;
  while (in >> key >> value) fields[key] = value == "-" ? "" : value;
  return fields;
}

inline std::string HexOf(const u8* bytes, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

}  // namespace qel
