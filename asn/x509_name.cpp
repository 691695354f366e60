// X.509 names: check, text form, comparison and copies.
#include "asn/x509_name.h"

#include <cstring>
#include <string>
#include <vector>

#include "asn/text.h"
#include "asn/x509_tree.h"

namespace qel {

// Converts X.509 names between ASN.1 trees, short text and configuration slots, and compares or
// copies them. NameCheck prepares the way to text: it labels values after their table rows, and
// NameToText then finds them by those same labels. NameFromText and NameFromRecord go the other
// way through PrintableRdn, holding the growing tree in an AsnTree so that an early return frees
// it. The row order here is a shared rule: it sets the order of the pairs in the text and ties
// slot i to row i.
const NameAbbrev NameAbbrevTable[kNameAbbrevRows] = {
    {kOidCountryName, "C"},
    {kOidStateOrProvinceName, "SP"},
    {kOidLocalityName, "L"},
    {kOidOrganizationName, "O"},
    {kOidOrganizationalUnitName, "OU"},
    {kOidCommonName, "CN"},
    {kOidEmailAddress, "EM"},
};

namespace {

using E = AsnEntry;


bool IsConstructedSet(const AsnNode* n) { return n && n->kind == kAsnConstructed && AsnIsSet(n); }

// An attribute: SEQUENCE { OBJECT IDENTIFIER, string value, ... }.
bool IsAttribute(const AsnNode* a) {
  return IsConstructedSeq(a) && a->count >= 2 && a->kids[0]->kind == kAsnOid && a->kids[1]->kind == kAsnOctets;
}

// The RDN's first attribute when the RDN has the shape NameCheck wants.
AsnNode* FirstAttribute(const AsnNode* rdn) {
  if (!IsConstructedSet(rdn) || rdn->count == 0 || !IsAttribute(rdn->kids[0])) return nullptr;
  return rdn->kids[0];
}

// Same tag and content, children alike in order.
bool SameTree(const AsnNode* a, const AsnNode* b) {
  if (a->tag != b->tag || a->kind != b->kind) return false;
  switch (a->kind) {
    case kAsnConstructed:
      if (a->count != b->count) return false;
      for (u32 i = 0; i < a->count; ++i)
        if (!SameTree(a->kids[i], b->kids[i])) return false;
      return true;
    case kAsnBits:
      // The number of unused bits must agree as well as the octets. Testing len <= 1 first keeps
      // len - 1 from wrapping round when len is 0.
      return a->len == b->len && a->unused == b->unused && (a->len <= 1 || std::memcmp(a->buf, b->buf, a->len - 1) == 0);
    case kAsnNull: return true;
    case kAsnIndirect:
      // Compared by place, not by content: equal octets held in two different files count as
      // different.
      return a->len == b->len && a->offset == b->offset && std::strcmp(a->file, b->file) == 0;
    default: return a->len == b->len && (a->len == 0 || std::memcmp(a->val, b->val, a->len) == 0);
  }
}

// Every child of a matched by a distinct equal child of b, with as many
// children on both sides; `same` compares two children.
template <class Same>
bool SameMembers(const AsnNode* a, const AsnNode* b, Same same) {
  // Taking the first free match is enough because the comparisons used here are plain equalities,
  // so equal children are interchangeable. The used flags make duplicates count: {x, x, y} against
  // {x, y, y} fails at the second x, whose only partner is taken.
  if (a->count != b->count) return false;
  std::vector<bool> used(b->count, false);
  for (u32 i = 0; i < a->count; ++i) {
    bool found = false;
    for (u32 j = 0; j < b->count && !found; ++j)
      if (!used[j] && same(a->kids[i], b->kids[j])) used[j] = found = true;
    if (!found) return false;
  }
  return true;
}

bool SameRdn(const AsnNode* a, const AsnNode* b) {
  // Attributes of an RDN may stand in any order, but inside an attribute SameTree keeps the order,
  // so type and value cannot change places.
  if (a->kind != kAsnConstructed || b->kind != kAsnConstructed || a->tag != b->tag) return SameTree(a, b);
  return SameMembers(a, b, SameTree);
}

// SET { SEQUENCE { OID of the row, PrintableString text } }, its value
// labelled after the row.
AsnNode* PrintableRdn(i32 row, const char* text, size_t n) {
  AsnNode* value = AsnNewOctets(kAsnTagPrintable, text, static_cast<u32>(n));
  if (!value) return nullptr;
  LabelByRow(value, row);
  AsnNode* attribute = AsnBuild(kAsnTagSequence, {E::OidRow(row), E::Own(value)});
  // A node that came back with an element missing is freed here, so callers see either a whole RDN
  // or NULL.
  if (attribute && attribute->count != 2) {
    AsnFree(attribute);
    attribute = nullptr;
  }
  AsnNode* rdn = attribute ? AsnBuild(kAsnTagSet, {E::Own(attribute)}) : nullptr;
  if (rdn && rdn->count != 1) {
    AsnFree(rdn);
    rdn = nullptr;
  }
  return rdn;
}

}  // namespace

bool NameCheck(AsnNode* name) {
  if (!name || name->kind != kAsnConstructed) return false;
  for (u32 i = 0; i < name->count; ++i)
    if (!FirstAttribute(name->kids[i])) return false;
  // Labels are set in a second pass, once every RDN has the right shape, so a rejected name keeps
  // the labels it had.
  for (u32 i = 0; i < name->count; ++i) {
    AsnNode* attribute = name->kids[i]->kids[0];
    const i32 row = attribute->kids[0]->row;
    if (row >= 0) LabelByRow(attribute->kids[1], row);
  }
  return true;
}

char* NameToText(AsnNode* name) {
  if (!NameCheck(name)) return nullptr;
  std::string text;
  for (const NameAbbrev& abbrev : NameAbbrevTable) {
    char label[kAsnNameMax + 1];
    AsnOidName(abbrev.row, label, sizeof label);
    const AsnNode* value = AsnFind(name, label);
    // A missing attribute and a value that is no text are both passed over, while a failed
    // conversion below gives up the whole text rather than return it with a gap.
    if (!IsTextValue(value)) continue;
    AsnBlock<char> piece(AsnToText(value));
    if (!piece) return nullptr;
    text += abbrev.abbrev;
    text += '=';
    text += piece.get();
    text += ", ";
  }
  // Drops the last ", ", which every pair appends; an empty text has none to drop.
  if (!text.empty()) text.resize(text.size() - 2);
  char* out = static_cast<char*>(AsnAlloc(text.size() + 1));
  if (out) std::memcpy(out, text.data(), text.size());
  return out;
}

AsnNode* NameFromText(const char* text) {
  if (!text) return nullptr;
  AsnTree name(AsnNewConstructed(kAsnTagSequence));
  if (!name) return nullptr;
  const char* at = text;
  while (*at) {
    const char* equals = std::strchr(at, '=');
    if (!equals) return nullptr;
    const size_t abbrevLen = static_cast<size_t>(equals - at);
    if (abbrevLen < 1 || abbrevLen > 3) return nullptr;
    const NameAbbrev* row = nullptr;
    // The lengths must agree too: by its first letter alone "C" would also match "CN", and the
    // later row would win.
    for (const NameAbbrev& abbrev : NameAbbrevTable)
      if (std::strlen(abbrev.abbrev) == abbrevLen && std::memcmp(abbrev.abbrev, at, abbrevLen) == 0) row = &abbrev;
    if (!row) return nullptr;
    const char* value = equals + 1;
    // The search starts after the first '=', so a value may hold more of them: "CN=a=b" gives the
    // value "a=b".
    const char* end = std::strchr(value, ',');
    if (!end) end = value + std::strlen(value);
    AsnNode* rdn = PrintableRdn(row->row, value, static_cast<size_t>(end - value));
    // An RDN belongs to the name only once AsnAdd succeeds; until then it must be freed here.
    if (!rdn || !AsnAdd(name.get(), rdn)) {
      AsnFree(rdn);
      return nullptr;
    }
    // The pairs are separated by ", "; the separator never runs past the
    // end of the text.
    at = end;
    // Skips two characters whatever they are, so the space is required: in "C=IT,O=Qel" the 'O' is
    // skipped as well, the next abbreviation has length 0 and the result is NULL.
    for (int skip = 0; skip < 2 && *at; ++skip) ++at;
  }
  return name.release();
}

bool NameEqual(const AsnNode* a, const AsnNode* b) {
  if (!a || !b) return a == b;
  if (a->kind != kAsnConstructed || b->kind != kAsnConstructed) return false;
  return SameMembers(a, b, SameRdn);
}

AsnNode* NameCopyNoEmail(const AsnNode* name) {
  if (!name || name->kind != kAsnConstructed) return nullptr;
  AsnTree copy(AsnNewConstructed(kAsnTagSequence));
  if (!copy) return nullptr;
  for (u32 i = 0; i < name->count; ++i) {
    const AsnNode* rdn = name->kids[i];
    if (rdn->kind != kAsnConstructed) return nullptr;
    AsnTree kept(AsnNewConstructed(rdn->tag));
    if (!kept) return nullptr;
    for (u32 j = 0; j < rdn->count; ++j) {
      const AsnNode* attribute = rdn->kids[j];
      // Tested before the row is read below. One malformed attribute fails the whole copy instead
      // of being left out of it.
      if (attribute->kind != kAsnConstructed || attribute->count < 1 || attribute->kids[0]->kind != kAsnOid)
        return nullptr;
      if (attribute->kids[0]->row == kOidEmailAddress) continue;
      AsnNode* attributeCopy = AsnCopy(attribute);
      if (!attributeCopy || !AsnAdd(kept.get(), attributeCopy)) {
        AsnFree(attributeCopy);
        return nullptr;
      }
    }
    if (kept->count == 0) continue;
    // kept still owns the RDN during the call, so a failure frees it; the release after success
    // prevents a second free.
    if (!AsnAdd(copy.get(), kept.get())) return nullptr;
    kept.release();
  }
  return copy.release();
}

AsnNode* NameFromRecord(const CfgSlot* slots) {
  AsnTree name(AsnNewConstructed(kAsnTagSequence));
  if (!name) return nullptr;
  for (u32 i = 0; i < kCfgNameSlots; ++i) {
    // The bounded length lets a slot be filled to its last character with no NUL.
    const size_t n = strnlen(slots[i], kCfgSlotText);
    if (n == 0) continue;
    AsnNode* rdn = PrintableRdn(NameAbbrevTable[i].row, slots[i], n);
    if (!rdn || !AsnAdd(name.get(), rdn)) {
      AsnFree(rdn);
      return nullptr;
    }
  }
  return name.release();
}

bool IsTextValue(const AsnNode* v) {
  // Tags from 0x20 up carry the constructed bit or a class other than universal, so they are no
  // plain string types.
  if (!v || v->kind != kAsnOctets || v->tag >= 0x20 || v->tag == kAsnTagOctetString) return false;
  if (v->tag == 28) return v->len % 4 == 0;  // UniversalString
  if (v->tag == 30) return v->len % 2 == 0;  // BMPString
  return true;
}

AsnNode* DirectoryNameOf(AsnNode* directoryName) {
  if (!directoryName) return nullptr;
  // The two forms cannot be confused for a well-formed name: directly under the tag the children
  // are SETs, so a single SEQUENCE child must be the wrapped Name.
  if (directoryName->kind == kAsnConstructed && directoryName->count == 1 && IsConstructedSeq(directoryName->kids[0]))
    return directoryName->kids[0];
  return directoryName;
}

}  // namespace qel
