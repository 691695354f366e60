// AsnReader: a cursor that streams the octets of a tree, indirect values
// included, in pieces of any size.
//
// Two flavours:
//  - content (AsnOpenReader): the content octets of the node (AsnContentLen
//    in asn/der.h): a primitive's len octets (a BIT STRING's unused-bits
//    octet first, then its bits; a NULL nothing); for a constructed node
//    the content octets of all its primitive descendants in tree order,
//    without identifier or length octets. Every digest, cipher and
//    signature over PKCS#7 content and attributes runs over these octets,
//    so signer and verifier agree on them.
//  - DER (AsnOpenDerReader): the node's DER encoding, with or without its
//    own identifier and length octets; for a constructed node its
//    children's whole encodings. The PKCS#7 code digests and enciphers
//    content that is not data through it, copying indirect content from
//    its file instead of holding it in memory.
//
// A reader has an error state: an indirect node whose file cannot be
// opened, is shorter than the node says or fails to read makes AsnRead
// return 0 and the reader failed for good. A loop reading to the end
// therefore checks once it gets 0:
//
//   while ((n = AsnRead(r, buf, sizeof buf)) > 0) consume(buf, n);
//   if (AsnReaderFailed(r)) ...failure, not short content...
//
// The tree must not change and must not be released while a reader is
// open on it.
#pragma once

#include <memory>

#include "asn/node.h"
#include "qel.h"

namespace qel {

struct AsnReader;

// A reader positioned at the first content octet; NULL for a NULL node, a
// content of 4 GiB or more, or no memory.
AsnReader* AsnOpenReader(AsnNode* node);
// A reader of the node's DER encoding; withHeader false leaves out the
// node's own identifier and length octets (not its children's). Runs
// AsnFixLen on the node first. NULL as above.
AsnReader* AsnOpenDerReader(AsnNode* node, bool withHeader);
// Copies up to n next octets into buf and returns their number; 0 at the
// end or once the reader has failed.
u32 AsnRead(AsnReader* r, u8* buf, u32 n);
// True once every octet has been delivered (so at once for a node without
// any); never for a failed reader.
bool AsnReaderAtEnd(const AsnReader* r);
// True once a read has failed.
bool AsnReaderFailed(const AsnReader* r);
// The number of octets the reader delivers in all.
u32 AsnReaderLen(const AsnReader* r);
// Closes open files and child readers and releases the reader; NULL is
// ignored.
void AsnCloseReader(AsnReader* r);

struct AsnReaderCloser {
  void operator()(AsnReader* r) const { AsnCloseReader(r); }
};
using AsnReaderPtr = std::unique_ptr<AsnReader, AsnReaderCloser>;

}  // namespace qel
