// The archive engine: the descriptor of an open archive, its header on disk,
// the structure-definition file, records and field values.
//
// Every failure is raised with AlertSet and also returned. The on-disk
// layout is in db/archive_format.h; the header and the records are written
// field by field from the descriptor, never as a copy of a struct.
#pragma once

#include <cstddef>

#include "db/archive_format.h"
#include "qel.h"
#include "support/alert_codes.h"
#include "support/file_layer.h"

namespace qel {

// Mode words of the file layer as the archive steps pass them.
constexpr u32 kDbOpenUpdate = 0x700;    // OPENDB: read and write an existing archive
constexpr u32 kDbOpenReadOnly = 0x100;  // COPYSTRU: read the source
constexpr u32 kDbOpenKind = 7;          // added to the words above
constexpr u32 kDbCreateMode = 0x207;    // create or truncate
constexpr u32 kDbDefinitionMode = 0x109;

// The header image of an open archive.
struct DbHeader {
  u16 magic;
  u8 version;
  u8 creationEnv;
  u8 modificationEnv;
  u32 created;
  u32 modified;
  u32 records;
  u32 endOfData;
  u32 headerSize;
  u32 recordSize;
  u8 reserved22[archive::kReserved22Size];
  u32 reserved4;
  u32 deleted;
  u8 reservedByte;
  u16 fieldCount;
  u16 checksum;
};

struct DbFldDesc {
  char name[archive::kFieldNameSize];  // blank-padded
  u8 type;
  u32 size;
  u8 decimals;
  u8 reserved[2];
  u8* data;  // the field's bytes inside the record buffer
};

enum DbState : u32 { kDbClosed = 0, kDbOpen = 1, kDbModified = 2 };

constexpr u32 kDbNameMax = 255;

struct DbDesc {
  char name[kDbNameMax + 1];
  UfFile* file;
  u32 current;  // record last read or written; 0 before any
  u32 state;
  DbHeader header;
  DbFldDesc* fields;  // header.fieldCount descriptors
  u8* record;         // header.recordSize bytes
  u32 diskRecords;    // the records that the header in the file counts
};

// The record database's own CRC-16/X.25 register step: start from 0xFFFF
// and complement the result.
u16 DbCrcStep(u16 crc, const u8* bytes, size_t n);
// The stored form of the check value of n bytes.
u16 DbCrc(const u8* bytes, size_t n);

// Archive file steps.
// A new zero-filled descriptor (nullptr when memory runs out; no alert).
DbDesc* DbNew();
// Closes what is open and frees the descriptor.
void DbFree(DbDesc* desc);
// Copies a counted name into the descriptor; false when it is too long.
bool DbSetName(DbDesc* desc, const char* name, u32 length);
u16 DbOpenMode(DbDesc* desc, u32 mode);
bool DbReadHeader(DbDesc* desc);
// Writes the header straight into the file at its start, after the records
// (see DbClose): false after an alert.
bool DbWriteHeader(DbDesc* desc);
void DbInitHeader(DbDesc* desc);
u16 DbReadDefFile(DbDesc* desc, const char* name, const u16* nameLength, u16* status);
u16 DbCreateFile(DbDesc* desc);
// DbCreateFile with another mode word (an exclusive create gives 206 when
// the file exists).
u16 DbCreateFileMode(DbDesc* desc, u32 mode);
// Closes the archive. A modified one gets its records into the file first
// and its header after them; when not every record could be written, the
// header counts only those whose bytes are whole in the file, so that a
// reopened archive shows them and no later ADDREC overwrites one.
u16 DbClose(DbDesc* desc);
// The check of a header read from disk: sizes that add up (0) or 108.
u16 DbCheckLayout(const DbHeader& header, const DbFldDesc* fields);
// Makes the record buffer (106) and points each field into it.
u16 DbLayOut(DbDesc* desc);
// The byte offset of record n (1-based).
inline u32 DbRecordOffset(const DbDesc* desc, u32 n) {
  return desc->header.headerSize + (n - 1) * desc->header.recordSize;
}

// Records and fields.
void RecSeal(DbDesc* desc);
bool RecCheck(const DbDesc* desc);
u16 RecRead(DbDesc* desc, u32 n);
u16 RecWrite(DbDesc* desc, u32 n);
// 0, 136 when the record count cannot grow, or the write's alert.
u16 RecAppend(DbDesc* desc);
void RecInitFields(DbDesc* desc);
// Recomputes the record checksum without touching the flags.
void RecRestamp(DbDesc* desc);
// The whole-record translation to ASCII of a record in the buffer; the
// record keeps its deleted bit. `scratch` holds record size bytes. 0 or the
// alert (117).
u16 RecToAscii(DbDesc* desc, u8* scratch);

u16 FldType(DbDesc* desc, u32 n, u8* type);
// The field size, or 0 after an alert (102, 116, 117, 23 for an N value
// that NumPack refuses).
u32 FldPut(DbDesc* desc, u32 n, const void* value);
// The field's type code, or 0xFF after alert 102.
u8 FldGet(DbDesc* desc, u32 n, void* out);

// N values. NumPack gives false, and writes nothing, for a value that the
// 8-byte form cannot hold: a negative or infinite one, or one whose binary
// exponent magnitude exceeds 1023.
bool NumPack(double value, u8 out[8]);
void NumUnpack(const u8 in[8], double* out);
bool DateCheck(const char* text);
u16 DbEbcToAsc(const u8* in, const u32* length, u8* out, u16* status);

}  // namespace qel
