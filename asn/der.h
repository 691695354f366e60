// DER encoding and decoding of AsnNode trees (asn/node.h).
//
// Encoded form, for every node: one identifier octet (the node's tag), the
// length octets, the content octets. A length below 128 is one octet; a
// longer one is 0x80 | k followed by its k octets (1 to 4), most
// significant first, with no leading zero. Lengths written are always
// definite. Content by kind: the len octets at val (INTEGER, string, OID,
// time, BOOLEAN); the unused-bits octet then the bits (BIT STRING); the
// children's encodings in order (constructed); nothing (NULL); len octets
// of the file from offset on (indirect).
//
// The parsers also take BER: indefinite lengths on constructed elements
// (ended by 00 00) and long-form lengths that are not minimal; a parsed
// tree carries the lengths this encoder writes, so such input re-encodes as
// DER. Identifiers are single octets: a low five bits of 31 is a tag of its
// own and the next octet is the length. What every parser refuses, with
// NULL and the partial tree released: truncated input, a length beyond the
// data, an indefinite length on a primitive element, long-form lengths of
// more than 4 octets, nesting deeper than kAsnMaxDepth, a BOOLEAN not of one
// octet, a NULL with content, an empty BIT STRING, an OID over 16 octets, a
// time over 19 characters. The parsers read nothing outside the buffer or
// past the end of the file. They raise no alert of their own (a file that
// cannot be opened leaves the file layer's); callers raise theirs, usually
// 29.
//
// Elements may run past the length their parent declares (a child is read
// whole once it starts inside the parent); the parent's len is then what
// its children make.
#pragma once

#include "asn/node.h"
#include "qel.h"

namespace qel {

struct UfFile;

constexpr u32 kAsnMaxDepth = QEL_ASN_MAX_DEPTH;
// The file parser leaves primitive contents longer than this in the file.
constexpr u32 kAsnIndirectOver = 40960;
// Indirect contents are copied and streamed in pieces of this size.
constexpr u32 kAsnPiece = 4096;

// --- Encoding. Every encoder runs AsnFixLen first, so a tree changed in
// place encodes correctly; the content of indirect nodes is copied from
// their files (a file that cannot be opened or is short fails the encode).

// A new block (std::free) of AsnTlvSize(root) octets holding the encoding,
// its size through size; NULL for a NULL root, a tree of 4 GiB or more, an
// indirect file that fails, or no memory.
u8* AsnEncode(AsnNode* root, u32* size);
// Writes the node's encoding at out, by the stored lengths (the caller has
// run AsnFixLen and sized out by AsnTlvSize); the position after it, or
// NULL when an indirect file fails.
u8* AsnPut(u8* out, const AsnNode* node);
// Writes the length octets of n; the position after them.
u8* AsnPutLen(u8* out, u32 n);
// AsnFixLen, then the encoding written to f; the size through size. False
// for a NULL file or root, or when a write or an indirect file fails.
bool AsnWrite(UfFile* f, AsnNode* root, u32* size);
// Writes the encoding as the whole of the file `name`: into a new file
// created exclusively (mode 0600) beside it, renamed over `name` only when
// everything was written. The size written, or 0 with `name` untouched. The
// tree may be read from `name` itself (indirect nodes): it is read whole
// before the file is replaced, and afterwards the tree may only be freed.
u32 AsnSaveFile(const char* name, AsnNode* root);
// Streams the node's content octets (AsnContentLen) into the file `name`,
// replaced the same way; the number written. *ok (when given) tells a
// failure (0, `name` untouched) from an empty content (0, an empty file).
u32 AsnSaveContent(const char* name, AsnNode* node, bool* ok = nullptr);

// --- Decoding.

// The tree of the one element that fills the n octets exactly; NULL on any
// failure or for NULL data.
AsnNode* DERparse(const u8* data, u32 n);
// The tree of the element at *cursor, which must end by `end`, with a
// content length below limit; *cursor is moved past it. Constructed nodes
// keep the length their encoding declares (for an indefinite one, the
// octets of its children), not the DER one; AsnFixLen gives those. NULL on
// failure (*cursor unchanged).
AsnNode* AsnParseMem(const u8** cursor, const u8* end, u32 limit);
// Parses one element of the file `name` from `offset` on; octets after it
// are not examined. Primitive contents longer than kAsnIndirectOver octets
// stay in the file as indirect nodes (file = name, offset = their first
// content octet, deleteOnFree 0): the file must stay as it is until the
// tree is released. An empty content is taken as no content, so an empty
// INTEGER becomes INTEGER 0 of one octet.
AsnNode* AsnParseFile(const char* name, u32 offset);
// AsnParseFile(name, 0).
AsnNode* AsnLoadFile(const char* name);

// --- Content.

// The content octets of a node, as AsnReader delivers them: a primitive's
// len octets; a constructed node's, the content octets of all its primitive
// descendants in tree order, with no identifier or length octets.
uint64_t AsnContentLen(const AsnNode* node);
// For a constructed node whose children are all primitive with tag number
// 4 (any class): the sum of their len; else 0.
u32 AsnOctetsTotal(const AsnNode* node);
// A new OCTET STRING (kind 2, tag 0x04, unlabelled) of those children's
// values one after the other (indirect ones read from their files); NULL
// when AsnOctetsTotal is 0 or the values cannot be had.
AsnNode* AsnJoinOctets(const AsnNode* node);

}  // namespace qel
