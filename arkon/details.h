// The member details of V and the library summary that closes V and VS.
//
// The block of a member shows its lengths, ratio, type, check value and
// dates, then what its system of origin recorded of the original file in
// the member's description block: attributes, organisation, record format,
// record and block length, and for a Macintosh member its system. The
// fields sit at fixed places of the block, by origin:
//
//   origin          attributes     organisation   record fmt    rec. len    blk. len
//   PC-DOS, PC-OS2  bits of byte 0 STREAM; HPFS    *-*-*-*-*     0           0
//                                  or FAT (+-EA)
//   *IX             mode u32 at 0  STREAM         *-*-*-*-*     0           0
//   MAC             u32 at 4       STREAM or      *-*-*-*-* or  u32 at 0    0
//                                  type u32 @24   creator @28   minus 51
//   DEC-VMS         *-*-*-*-*      code at 33     code at 35    u16 at 58   0
//   AS/400          text 10 at 5   text 5 at 0    FIX           b15*256+b16 0
//   IBM-CMS         text 1 at 8    kind at 0      text 2 at 1   dec. 5 at 3 0
//   IBM-MVS, VSE    *-*-*-*-*      kind at 0      text 4 at 1   dec. 5 at 5 dec. 5 at 10
//   others          empty          empty          empty         0           0
//
// Texts of the EBCDIC systems (AS/400, CMS, MVS, VSE) pass through the
// EBCDIC-to-ASCII table; numbers are little-endian; "dec." is a decimal
// number written in characters. Only the block's own L bytes are read: a
// field beyond them reads as zero bytes, and a code beyond them (VMS) names
// nothing, so a short block never shows what a longer block before it left
// in the buffer.
#pragma once

#include <string>

#include "qel.h"

namespace qel::arkon {

struct FileHeader;
struct RunState;

// What FormatOrganisation finds.
struct Organisation {
  std::string organisation;
  std::string recordFormat;
  u32 recordLength = 0;
  u32 blockLength = 0;
};

// The attribute text of the member's original file; returns out.
std::string& FormatAttributes(const FileHeader& h, std::string& out);
// Organisation, record format, record length and block length.
void FormatOrganisation(const FileHeader& h, Organisation& out);
// For a Macintosh member that describes its system (origin byte 0xB0,
// description byte 8 not 0): "version.release processor" and " HFS" or
// " HFS+" written over `line` from its 24th character on, the line's
// leading line feed counted. Any other member leaves the line as it is.
void EnvName(const FileHeader& h, std::string& line);

}  // namespace qel::arkon
