// ASN1: the readable text dump of any BER or DER file, and the table of
// object-identifier names it prints. The walker reads the file forward with
// the file layer and needs no ASN.1 engine: the identifiers named here are
// a table of this macro's own, apart from the engine's.
#pragma once

#include <array>

#include "qel.h"
#include "support/file_layer.h"
#include "support/macro_frame.h"

namespace qel {

// The content octets of an object identifier of the name table. The
// longest identifier of the table takes 11 octets.
constexpr u32 kAsn1OidMaxOctets = 16;
struct Asn1OidBytes {
  u8 length;
  u8 octets[kAsn1OidMaxOctets];
};

// One row of the name table: the identifier's content octets (made from
// the arcs in parentheses at the end of the display name when the library
// is built), the comment or nullptr, and the display name as it is printed.
struct Asn1OidName {
  Asn1OidBytes der;
  const char* comment;
  const char* display;
};

constexpr u32 kAsn1OidNameCount = 391;
// The rows in the order they are searched.
extern const std::array<Asn1OidName, kAsn1OidNameCount> Asn1OidNames;

// The first row whose identifier has exactly these content octets, or
// nullptr.
const Asn1OidName* Asn1OidLookup(const u8* bytes, u32 length);

// The one sub-command, dump, and a zero row.
extern const SubCmdRow Asn1Commands[];

// Dumps the whole of `in` (a binary file opened for reading) into `out` (a
// text file opened for writing, or nullptr for the standard output): the
// legend box titled `title`, then every object. With `dis` the contents of
// OCTET and BIT STRINGs that hold DER are walked too. Returns 0 or the
// alert it raised; the files stay open.
u16 Asn1DumpFile(UfFile* in, UfFile* out, const char* title, bool dis);

}  // namespace qel
