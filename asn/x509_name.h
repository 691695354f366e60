// X.509 distinguished names (Name): the check that labels their values, the
// short text form, comparison, the copy without e-mail attributes and the
// names built from configuration slots.
//
//   Name ::= SEQUENCE OF RelativeDistinguishedName     (the tag is not tested)
//   RelativeDistinguishedName ::= SET OF SEQUENCE { type OBJECT IDENTIFIER, value }
//
// After NameCheck the value of each RDN's first attribute carries the
// AsnOidTable name of its type ("countryName", "commonName",
// "emailAddress", ...), so field paths such as subject.commonName reach it
// with AsnFind; a type outside the table leaves its value unlabelled.
//
// Text form: "C=IT, O=Qel, CN=Root": the seven attributes of
// NameAbbrevTable, each at most once, in the table's order whatever the
// order of the RDNs, "abbreviation=value" pairs joined by ", ". Other
// attributes are left out of it.
//
// Nothing here raises an alert.
#pragma once

#include "asn/generation_config.h"
#include "asn/node.h"
#include "qel.h"

namespace qel {

struct NameAbbrev {
  i32 row;          // AsnOidTable row of the attribute type
  char abbrev[4];   // its abbreviation in the text form
};
constexpr u32 kNameAbbrevRows = 7;
extern const NameAbbrev NameAbbrevTable[kNameAbbrevRows];

// True when every child is a SET whose first element is a SEQUENCE of an
// OBJECT IDENTIFIER and a string value (kind 2); the values of the first
// attributes are then labelled. An empty Name passes; NULL fails.
bool NameCheck(AsnNode* name);

// The text form as a new block (std::free), "" for a Name with none of the
// seven attributes; NULL when NameCheck fails or memory runs out.
char* NameToText(AsnNode* name);
// The Name of a text form: each "abbreviation=value" pair (the value up to
// the next ',' or the end, ", " between pairs) becomes an RDN of one
// PrintableString attribute, in the text's order, its value labelled. NULL
// for an abbreviation outside the table (compared exactly), a pair without
// '=', or no memory; "" gives an empty Name.
AsnNode* NameFromText(const char* text);

// True when the two Names hold the same RDNs, each RDN of one matched by a
// distinct RDN of the other with the same encoding (attribute types and
// values with their tags), in any order. Symmetric: a Name with an RDN the
// other lacks is not equal to it, so an issuer is never matched by a
// subset or a superset of its name. Both NULL are equal; one NULL is not.
// The names need not have been checked.
bool NameEqual(const AsnNode* a, const AsnNode* b);

// A new SEQUENCE holding copies of the Name's RDNs without their
// emailAddress attributes: every other attribute is kept (the further
// attributes of a multi-valued RDN, types outside the OID table with their
// own OID), values with their tags, contents and labels; an RDN left empty
// is dropped. NULL for NULL, a malformed RDN, or no memory.
AsnNode* NameCopyNoEmail(const AsnNode* name);

// A Name of six configuration slots (countryName ... commonName): an RDN of
// one PrintableString for each non-empty slot, in that order, values
// labelled; six empty slots give an empty Name. NULL only when memory runs
// out.
AsnNode* NameFromRecord(const CfgSlot* slots);

// True when AsnToText makes a text of the node: a universal string type
// other than OCTET STRING, of a length its characters fill.
bool IsTextValue(const AsnNode* node);

// The Name inside a GeneralName directoryName [4]: the SEQUENCE of the
// standard EXPLICIT form (A4 { 30 { RDNs } }), or the [4] node itself in
// the form whose RDNs stand directly under the tag. NULL for NULL.
AsnNode* DirectoryNameOf(AsnNode* directoryName);

}  // namespace qel
