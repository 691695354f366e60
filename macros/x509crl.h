// X509CRL: certificate revocation lists kept in files: made, checked,
// added to, taken from and listed entry by entry.
#pragma once

#include "qel.h"
#include "support/file_layer.h"
#include "support/macro_frame.h"

namespace qel {

// One field of an entry block of the listing: its path below the entry,
// and whether its text is written as the list gives it (raw) or through
// the listing's character filter first.
struct CrlEntryField {
  const char* path;
  bool raw;
};
constexpr u32 kCrlEntryFieldCount = 11;
extern const CrlEntryField CrlEntryFields[kCrlEntryFieldCount];

// What the listing writes between the list's dump and the number of its
// entries.
extern const char kCrlListingTotal[];

// Where an entry block takes a field's text: the text of the full path
// ("revokedCertificates.N.field") into `text` (kFieldTextRoom bytes), its
// length through *length, 0 for a field the entry does not have; returns
// 0 or an alert.
using CrlFieldSource = u16 (*)(void* job, const char* path, char* text, u32* length);

// One entry block: each field of the table that the entry has, as
// "%-42s = %s\n" with the field's path, the first line written led by the
// entry number ("%-10lu: "), the others by 12 blanks; a blank line after
// the block when it has a line. An entry without any field writes nothing.
// 0 or the first alert; the table (256 bytes or nullptr) is applied to the
// texts of the filtered fields.
u16 CrlWriteEntryBlock(UfFile* file, u32 entry, const u8* table, CrlFieldSource source, void* job);

// Writes the DER of the list behind *handle (DERSIZE, DERCREA) to the file
// named by the option, replacing it: `o` is set in the rows, so the new
// list goes to a temporary beside the file that replaces it only when the
// call succeeds. 0 or the alert.
u16 M509SaveHandle(const char* name, OptRow* rows, const u32* handle);

// The revocation of a certificate (its DER in `certificate`) in the list
// behind *handle: the rdate, reason and hold options to ADDCRL with the key
// of `numbers` (e, n, d, ..., qInv), the list signed again and, when that
// succeeded, fcrl rewritten. A hold without reason 6 is 215. 0 or the
// alert.
u16 M509CrlAddEntry(OptRow* rows, const u8* certificate, u32 certificateLen, const u32* handle,
                    u16* const numbers[8], u16 nbits);

// The sub-commands gen, chk, add, del, dump, and a zero row.
extern const SubCmdRow X509CrlCommands[];

}  // namespace qel
