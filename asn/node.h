// ASN.1 trees in memory: the node, its kinds, the constructors, the
// builder, the tree operations and the table of known object identifiers.
//
// Every structure of the certificate and PKCS#7 code (certificates,
// requests, revocation lists, messages, key files, algorithm identifiers)
// lives as a tree of AsnNode records. DER encoding and parsing are in
// asn/der.h; texts, object-identifier arcs and the tree dump in asn/text.h.
//
// Nodes and everything they own are plain blocks of the platform allocator
// (calloc/free), zero-filled at allocation. Nothing here raises an alert:
// functions return NULL, false or 0 and the caller chooses its alert (29
// for a parse, 10 for memory and failed builds).
//
// Ownership. A node has one owner: its parent, or the caller holding the
// root. AsnShare (and the Share entry of AsnBuild) puts a node into a second
// tree by counting an extra reference in `refs`; AsnFree drops one
// reference while `refs` is above 0 and releases the node only at 0.
// Children go with their parent, each through AsnFree, so a shared child
// outlives its first parent.
//
// Lengths. `len` of a constructed node is the sum of AsnTlvSize of its
// children. AsnAdd, AsnInsertAfter and AsnBuild keep it for the node they
// add to but not for its ancestors; AsnFixLen restores it for a whole tree.
// The encoders run AsnFixLen themselves, so a tree edited in place encodes
// correctly; code that reads `len` of an edited tree calls it first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <span>

#include "qel.h"

namespace qel {

struct UfFile;

// What a node holds. The numbers are the ones the library has always used.
enum AsnKind : u32 {
  kAsnInteger = 1,      // INTEGER: `buf` (len octets, two's complement), `value`
  kAsnOctets = 2,       // octet or character string, and every primitive of a
                        // class other than universal or of a universal tag
                        // with no kind of its own: `buf` (len octets + NUL)
  kAsnOid = 3,          // OBJECT IDENTIFIER: `bytes` inline (at most 16), `row`
  kAsnTime = 4,         // UTCTime or GeneralizedTime: `text` inline (at most 19)
  kAsnBits = 5,         // BIT STRING: `unused`, `bits` (len - 1 octets)
  kAsnConstructed = 6,  // SEQUENCE, SET, [n] and every constructed element
  kAsnNull = 7,         // NULL: no content
  kAsnBoolean = 8,      // BOOLEAN: `octet` 0xFF or 0x00, `value` 255 or 0
  kAsnIndirect = 9,     // a long primitive value left in its file
};

// Inline storage of the OID and time kinds.
constexpr u32 kAsnOidMax = 16;
constexpr u32 kAsnTimeMax = 19;
constexpr u32 kAsnNameMax = 31;
// A constructed node's child array starts with this many entries and grows
// by as many.
constexpr u32 kAsnKidsStep = 32;

// The identifier octets of the universal tags the library writes.
constexpr u8 kAsnTagBoolean = 0x01;
constexpr u8 kAsnTagInteger = 0x02;
constexpr u8 kAsnTagBitString = 0x03;
constexpr u8 kAsnTagOctetString = 0x04;
constexpr u8 kAsnTagNull = 0x05;
constexpr u8 kAsnTagOid = 0x06;
constexpr u8 kAsnTagPrintable = 0x13;
constexpr u8 kAsnTagIa5 = 0x16;
constexpr u8 kAsnTagUtcTime = 0x17;
constexpr u8 kAsnTagGenTime = 0x18;
constexpr u8 kAsnTagSequence = 0x30;
constexpr u8 kAsnTagSet = 0x31;
// Class and form bits of an identifier octet.
constexpr u8 kAsnClassMask = 0xC0;
constexpr u8 kAsnConstructedBit = 0x20;
constexpr u8 kAsnContextPrimitive = 0x80;    // [n] IMPLICIT, primitive
constexpr u8 kAsnContextConstructed = 0xA0;  // [n] constructed (EXPLICIT, or IMPLICIT of a constructed)

// One node. The head (name to val) is common to every kind; the fields
// after it belong to the kinds named beside them and are zero for the
// others. `val` points at the content octets of kinds 1, 2, 3, 4 and 8 (for
// kinds 3, 4 and 8 into the node itself, so a node is never copied with
// memcpy: AsnCopy fixes the pointer).
struct AsnNode {
  char name[kAsnNameMax + 1];  // field label, NUL-terminated; never encoded
  u32 refs;                    // extra references; 0 for a node with one owner
  u8 tag;                      // the whole identifier octet (single-octet tags only)
  AsnKind kind;
  u32 len;  // content octets (a BIT STRING counts its unused-bits octet)
  u8* val;

  // kAsnInteger, kAsnOctets: the owned content; kAsnBits: the owned bits.
  u8* buf;
  // kAsnInteger: the signed value when len is 1 to 4, else 0.
  // kAsnBoolean: 255 or 0.
  i32 value;
  // kAsnOid: the AsnOidTable row with exactly these content octets, or -1.
  i32 row;
  u8 bytes[kAsnOidMax];
  // kAsnTime: the text with a NUL.
  char text[kAsnTimeMax + 1];
  // kAsnBits: unused bits in the last octet; the content is `unused` then `buf`.
  u8 unused;
  // kAsnBoolean: the content octet.
  u8 octet;
  // kAsnConstructed: `cap` entries, `count` children in order, then NULL.
  u32 cap;
  u32 count;
  AsnNode** kids;
  // kAsnIndirect: the content is `len` octets of `file` from `offset` on.
  char* file;  // the whole name, owned
  u32 offset;
  u32 deleteOnFree;  // 1: the file is removed when the node is released
};

// --- Constructors. Each returns a new node (empty name, refs 0), or NULL
// when memory runs out or the arguments cannot make one.

AsnNode* AsnNewNull();
AsnNode* AsnNewBool(u8 tag, i32 v);
// bytes NULL: the minimal two's-complement form of v (1 to 4 octets).
// Else a copy of the n octets; `value` = AsnIntValue when n is at most 4.
AsnNode* AsnNewInt(u8 tag, i32 v, const u8* bytes, u32 n);
// NULL when n is above 16. `row` = AsnOidFind(content, n).
AsnNode* AsnNewOid(u8 tag, const u8* content, u32 n);
// A copy of the n octets with a NUL after them (zeros when data is NULL).
AsnNode* AsnNewOctets(u8 tag, const void* data, u32 n);
// The n octets of bits; len = n + 1.
AsnNode* AsnNewBits(u8 tag, const u8* bits, u32 n, u8 unused);
// NULL when n is above 19. Tag 0 lets AsnTimeTag choose 0x17 or 0x18; a
// text it cannot classify gives NULL.
AsnNode* AsnNewTime(u8 tag, const char* text, u32 n);
// The n content octets lie in `file` from `offset` on, or, when stream is
// given, from its current read position (UfTell). NULL without a file name.
AsnNode* AsnNewIndirect(u8 tag, const char* file, UfFile* stream, u32 offset, u32 n, u32 deleteOnFree);
// An empty constructed node: cap 32, no children, len 0.
AsnNode* AsnNewConstructed(u8 tag);

// --- The builder.
//
// AsnBuild(tag, {entries}) makes a constructed node and adds one child per
// item entry, in order. Two kinds of entry set a pending state for the next
// item (its tag and its label); the others make an item. For each item that
// exists, the pending tag change is applied first (only the last one given
// counts), then the pending label (on the wrapper when Explicit wrapped the
// item), then the item is added with AsnAdd. After every item entry the
// pending state is cleared, also when the item is absent: a NULL text or
// node, an unknown OID row, a time text of neither form, or Absent() drop
// the element together with its label and tag, and the list goes on. That
// is how optional elements are written:
//
//   using E = AsnEntry;
//   AsnNode* tbs = AsnBuild(kAsnTagSequence, {
//       E::Explicit(0), E::Int(2),          // [0] EXPLICIT version
//       E::Name("serialNumber"), E::Own(serial),
//       E::Implicit(1), E::Own(issuerUid),  // dropped, tag and all, when NULL
//       ...});
//
// Own items pass to the new tree whatever happens: one that cannot be
// added is released, and so are all of them when the node itself cannot be
// made. Share items gain a reference only when they are added.
//
// The op numbers are the ones the library's opcode lists have always used.
enum class AsnOp : u8 {
  Bool = 1,        // BOOLEAN (0x01) of the value
  Ia5 = 2,         // IA5String (0x16) of a NUL-terminated text
  Share = 3,       // the node itself, one more reference (3, 4, 11 and 12 alike)
  OidRow = 5,      // OBJECT IDENTIFIER (0x06) of an AsnOidTable row
  Int = 6,         // INTEGER (0x02) of the value
  Own = 7,         // the node itself; ownership passes to the new tree
  Printable = 8,   // PrintableString (0x13) of a text
  UtcTime = 9,     // UTCTime (0x17) of a text
  Tag = 10,        // pending: the next item's identifier octet
  Name = 13,       // pending: the next item's label (31 characters kept)
  GenTime = 14,    // GeneralizedTime (0x18) of a text
  Implicit = 15,   // pending: [n] IMPLICIT, 0xA0|n constructed, 0x80|n primitive
  Explicit = 16,   // pending: [n] EXPLICIT, wrapped in a constructed 0xA0|n
  Time = 17,       // UTCTime or GeneralizedTime, as AsnTimeTag chooses
  Absent = 0xFF,   // an item that is not there
};

// One entry of the list; made only by the named functions below, so an
// entry always pairs an op with the argument of its type.
class AsnEntry {
 public:
  static constexpr AsnEntry Bool(i32 v) { return {AsnOp::Bool, v, nullptr, nullptr}; }
  static constexpr AsnEntry Ia5(const char* text) { return {AsnOp::Ia5, 0, text, nullptr}; }
  static constexpr AsnEntry Share(AsnNode* node) { return {AsnOp::Share, 0, nullptr, node}; }
  static constexpr AsnEntry OidRow(i32 row) { return {AsnOp::OidRow, row, nullptr, nullptr}; }
  static constexpr AsnEntry Int(i32 v) { return {AsnOp::Int, v, nullptr, nullptr}; }
  static constexpr AsnEntry Own(AsnNode* node) { return {AsnOp::Own, 0, nullptr, node}; }
  static constexpr AsnEntry Printable(const char* text) { return {AsnOp::Printable, 0, text, nullptr}; }
  static constexpr AsnEntry UtcTime(const char* text) { return {AsnOp::UtcTime, 0, text, nullptr}; }
  static constexpr AsnEntry GenTime(const char* text) { return {AsnOp::GenTime, 0, text, nullptr}; }
  static constexpr AsnEntry Time(const char* text) { return {AsnOp::Time, 0, text, nullptr}; }
  // Pending: the next item's whole identifier octet.
  static constexpr AsnEntry Tag(u8 t) { return {AsnOp::Tag, t, nullptr, nullptr}; }
  static constexpr AsnEntry Name(const char* label) { return {AsnOp::Name, 0, label, nullptr}; }
  // Pending: context tag [n], n from 0 to 30.
  static constexpr AsnEntry Implicit(u8 n) { return {AsnOp::Implicit, n, nullptr, nullptr}; }
  static constexpr AsnEntry Explicit(u8 n) { return {AsnOp::Explicit, n, nullptr, nullptr}; }
  static constexpr AsnEntry Absent() { return {AsnOp::Absent, 0, nullptr, nullptr}; }

  AsnOp op() const { return op_; }
  i32 number() const { return number_; }
  const char* text() const { return text_; }
  AsnNode* node() const { return node_; }

 private:
  constexpr AsnEntry(AsnOp op, i32 number, const char* text, AsnNode* node)
      : op_(op), number_(number), text_(text), node_(node) {}
  AsnOp op_;
  i32 number_;
  const char* text_;
  AsnNode* node_;
};

// The constructed node with its children, or NULL when the node or its
// child array cannot be allocated (the Own items are then released).
AsnNode* AsnBuild(u8 tag, std::initializer_list<AsnEntry> entries);
AsnNode* AsnBuild(u8 tag, std::span<const AsnEntry> entries);

// --- Predicates, each false for NULL. The universal ones hold when the tag
// octet is below 0x40 (universal class, either form) and its low five bits
// are the tag number.
bool AsnIsInt(const AsnNode* node);      // 2
bool AsnIsOctets(const AsnNode* node);   // 4
bool AsnIsNull(const AsnNode* node);     // 5
bool AsnIsOid(const AsnNode* node);      // 6
bool AsnIsSeq(const AsnNode* node);      // 16
bool AsnIsSet(const AsnNode* node);      // 17
bool AsnIsIa5(const AsnNode* node);      // 22
bool AsnIsUtcTime(const AsnNode* node);  // 23
bool AsnIsGenTime(const AsnNode* node);  // 24
// The tag octet equals t.
bool AsnHasTag(const AsnNode* node, u8 t);
// The tag octet equals 0xA0 | n (constructed, context-specific [n]).
bool AsnIsContext(const AsnNode* node, u32 n);

// --- Tree operations.

// Appends child to a constructed parent; false (nothing changed) for a NULL
// argument, a parent of another kind, or an array that cannot grow. The
// parent's len is not touched.
bool AsnAppend(AsnNode* parent, AsnNode* child);
// AsnAppend, then adds AsnTlvSize(child) to the parent's len; false, with
// nothing changed, also when that len would pass 2^32 - 1.
bool AsnAdd(AsnNode* parent, AsnNode* child);
// Inserts child right after the existing child `after` and adds its size
// to the parent's len; false with nothing changed when `after` is not a
// child of parent, child is NULL or parent is not constructed.
bool AsnInsertAfter(AsnNode* parent, AsnNode* after, AsnNode* child);
// Counts one more reference (the node is about to sit in a second tree);
// false for NULL or when the count is at its ceiling, and the node must
// then not be shared.
bool AsnShare(AsnNode* node);
// Releases the node and its subtree (1), or drops one reference (0). NULL
// gives 0.
int AsnFree(AsnNode* node);
// The root itself when its label is `label`; else the first direct child
// so labelled; else each child in order searched the same way. Labels
// compare exactly; a label is one field name, not a path.
AsnNode* AsnFind(AsnNode* root, const char* label);
// AsnFind, and *slot receives the parent's kids entry that holds the match
// (NULL when the match is the root), so it can be replaced in place.
AsnNode* AsnFindSlot(AsnNode* root, const char* label, AsnNode*** slot);
// A deep copy with refs 0, or NULL. Primitive copies keep their label; a
// constructed copy (and a NULL copy) starts with an empty label; an
// indirect copy never deletes the file (deleteOnFree 0).
AsnNode* AsnCopy(const AsnNode* node);
// Recomputes len of every constructed node of the tree, bottom-up. False
// when some length would reach 2^32 (such a tree cannot be encoded).
bool AsnFixLen(AsnNode* root);
// 1 + AsnLenSize(len) + len; 0 for NULL. 64 bits: never wraps.
uint64_t AsnTlvSize(const AsnNode* node);
// Length octets of n: 1 below 128, else 1 plus the octets of n (1 to 4).
u32 AsnLenSize(uint64_t n);

// --- Integers.
// Octets of the minimal two's-complement form of v: 1 for -128..127, 2 for
// -32768..32767, 3 for -8388608..8388607, else 4.
u32 AsnIntLen(i32 v);
// Writes that form at out, most significant first; returns the end.
u8* AsnIntPut(u8* out, i32 v);
// The signed value of n (at most 4) big-endian octets; n = 0 gives 0.
i32 AsnIntValue(const u8* c, u32 n);

// --- Times. 0x17 (UTCTime, the 'Z' or sign at 12), 0x18 (GeneralizedTime,
// at 14) or 0: the first 'Z', '+' or '-' must end the text ('Z') or have
// exactly four characters after it (a sign). Digits are not examined.
u8 AsnTimeTag(const char* text, u32 n);

// --- The table of known object identifiers. A row number names an
// algorithm, attribute, extension or content type across the certificate,
// PKCS#7 and macro code.
constexpr i32 kAsnOidRows = 90;
constexpr u32 kAsnOidRowMax = 24;
struct AsnOidRow {
  u8 content[kAsnOidRowMax];  // DER content octets (no identifier or length), zero-filled
  u32 length;                 // content octets used; the longest row has 11
  const char* name;           // the row's name, as configuration files and field paths write it
};
extern const AsnOidRow AsnOidTable[kAsnOidRows];

// The row numbers, one name each.
enum AsnOidRowId : i32 {
  kOidCountryName = 0,
  kOidStateOrProvinceName = 1,
  kOidLocalityName = 2,
  kOidOrganizationName = 3,
  kOidOrganizationalUnitName = 4,
  kOidCommonName = 5,
  kOidRsa = 6,
  kOidMd5WithRSAEncryption = 7,
  kOidRsaEncryption = 8,
  kOidEmailAddress = 9,
  kOidMd2WithRSAEncryption = 10,
  kOidSha1WithRSAEncryption = 11,
  kOidMd2 = 12,
  kOidMd5 = 13,
  kOidSha1 = 14,
  kOidMdc2 = 15,
  kOidDesEcb = 16,
  kOidDesCbc = 17,
  kOidDesEde3Ecb = 18,
  kOidDesEde3Cbc = 19,
  kOidChallengePassword = 20,
  kOidBasicConstraints = 21,
  kOidSubjectAltName = 22,
  kOidIssuerAltName = 23,
  kOidKeyUsage = 24,
  kOidCertificatePolicy = 25,
  kOidNsCertType = 26,
  kOidNsBaseUrl = 27,
  kOidNsRevocationUrl = 28,
  kOidNsCARevocationUrl = 29,
  kOidNsRenewalUrl = 30,
  kOidNsPolicyUrl = 31,
  kOidNsSSLServerName = 32,
  kOidNsComment = 33,
  kOidCPSuri = 34,
  kOidUserNotice = 35,
  kOidCRLNumber = 36,
  kOidDeltaCRLIndicator = 37,
  kOidCertificateIssuer = 38,
  kOidReasonCode = 39,
  kOidHoldInstruction = 40,
  kOidSubjectKeyIdentifier = 41,
  kOidAuthorityKeyIdentifier = 42,
  kOidPrivateKeyUsagePeriod = 43,
  kOidData = 44,
  kOidSignedData = 45,
  kOidEnvelopedData = 46,
  kOidSignedAndEnvelopedData = 47,
  kOidDigestedData = 48,
  kOidEncryptedData = 49,
  kOidDataWithAttributes = 50,
  kOidEncryptedPrivateKeyInfo = 51,
  kOidRc5ECB = 52,
  kOidContentType = 53,
  kOidMessageDigest = 54,
  kOidSigningTime = 55,
  kOidCountersignature = 56,
  kOidRc2CBC = 57,
  kOidRc5CBCPad = 58,
  kOidCast3CBC = 59,
  kOidCast5CBC = 60,
  kOidDsaWithSha1 = 61,
  kOidDsa = 62,
  kOidPreferSignedData = 63,
  kOidCanNotDecryptAny = 64,
  kOidModCms = 65,
  kOidModEss = 66,
  kOidModOid = 67,
  kOidCtReceipt = 68,
  kOidCtAuthData = 69,
  kOidCtPublishCert = 70,
  kOidAaReceiptRequest = 71,
  kOidAaSecurityLabel = 72,
  kOidAaMlExpandHistory = 73,
  kOidAaContentHint = 74,
  kOidAaMsgSigDigest = 75,
  kOidAaEncapContentType = 76,
  kOidAaContentIdentifier = 77,
  kOidAaMacValue = 78,
  kOidAaEquivalentLabels = 79,
  kOidAaContentReference = 80,
  kOidAaEncrypKeyPref = 81,
  kOidAaSigningCertificate = 82,
  kOidAaSmimeEncrypCerts = 83,
  kOidAlgESDHwith3DES = 84,
  kOidAlgESDHwithRC2 = 85,
  kOidAlg3DESwrap = 86,
  kOidAlgRC2wrap = 87,
  kOidAlgESDH = 88,
  kOidSMIMECapabilities = 89,
};

// The row whose content is exactly these n octets, or -1.
i32 AsnOidFind(const u8* content, u32 n);
// The row of this exact (case-sensitive) name, or -1.
i32 AsnOidByName(const char* name);
// The row's name as a field of `size` characters: at most size - 1
// characters, the rest of the field NUL. A row outside 0..89 writes an
// empty text.
void AsnOidName(i32 row, char* out, u32 size);

// --- Memory. Every block of this code (nodes, their content, encodings,
// texts, readers) is a zero-filled block of the platform allocator, released
// with std::free (nodes with AsnFree).
void* AsnAlloc(size_t n);
// Test hook: after `n` more allocations every one fails, until the hook is
// set again (-1: none fails).
void AsnFailAllocAfterForTests(long n);

// A tree released at the end of a scope.
struct AsnFreer {
  void operator()(AsnNode* node) const { AsnFree(node); }
};
using AsnTree = std::unique_ptr<AsnNode, AsnFreer>;
// A block of this code (an encoding, a text, an arc list) released at the
// end of a scope.
struct AsnBlockFreer {
  void operator()(void* block) const { std::free(block); }
};
template <class T>
using AsnBlock = std::unique_ptr<T, AsnBlockFreer>;

}  // namespace qel
