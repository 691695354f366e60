// The index engine: the descriptor of an open index, its file and the page
// cache that all open indexes share, the key compiler and the B-tree.
//
// The file layout is in db/index_format.h. A page lives in memory as its
// 1024 bytes on disk and is read and changed through the word accessors
// there, never as a struct. Every failure is raised with AlertSet.
#pragma once

#include <cstddef>

#include "db/archive.h"
#include "db/index_format.h"
#include "qel.h"
#include "support/option_parser.h"
#include "support/values.h"

namespace qel {

// Mode words of the file layer as the index steps pass them.
constexpr u32 kNdxCreateMode = 0x207;  // create or truncate
constexpr u32 kNdxOpenMode = 0x707;    // an existing index, read and write

// Key types: the Value type of the compiled key's root.
constexpr u16 kKeyInt = kValLong;      // 4
constexpr u16 kKeyDouble = kValDouble;  // 5
constexpr u16 kKeyString = kValString;  // 513

struct NdxHeader {
  u16 magic;
  u8 duplicates;
  u8 version;
  u8 environment;
  u32 created;
  u32 modified;
  u32 activeKeys;
  u32 root;
  u32 archiveCreated;
  u32 firstFree;
  u16 depth;
  char keyDefinition[index::kKeyDefinitionSize];
  u16 checksum;
};

// An entry in memory.
struct NdxEntry {
  u32 child;
  u32 record;
  u32 keyLength;
  u8 key[index::kKeyMax];
};

// Negative, 0 or positive as key A sorts before, with or after key B.
using NdxCompare = int (*)(const u8* a, u16 lengthA, const u8* b, u16 lengthB);

// One level of the search path: the page (the root's is kRootOffset) and
// the position in it (-1 before the first entry, the used count after the
// last).
struct NdxPathStep {
  u32 page;
  i32 position;
};

constexpr u32 kNdxNameMax = 255;

// A page of an index's mirror: its bytes (nullptr when not mirrored), and
// the height + 1 in the tree at which they passed the page checks, 0 when
// they have not.
struct NdxMirrorPage {
  u8* bytes;
  u32 sound;
};

struct NdxDesc {
  NdxHeader header;
  u8 root[index::kPageSize];  // kept here for the index's lifetime
  UfFile* file;
  KeyExprNode* key;  // the compiled key definition
  NdxCompare compare;
  u16 keyType;
  NdxEntry current;  // the entry the navigation exports move
  char name[kNdxNameMax + 1];
  // The header or the root changed since the last flush. Any change of the
  // header's counts sets it, so that they reach the file at close even when
  // every changed page has already left the cache.
  bool rootDirty;
  u32 fileSize;  // the file's size as the index has made it
  u32 level;     // the current level of the path
  NdxPathStep* path;  // depth steps; grows with the tree
  u32 pathRoom;
  // What the file holds of the pages this index read or wrote, by page
  // number: a page that left the cache is read again from here instead of
  // the file. Every write still goes to the file first.
  NdxMirrorPage* mirror;
  u32 mirrorRoom;
};

// The index file (db/index_file.cpp).

// A new zero-filled descriptor, or nullptr when memory runs out (no alert).
NdxDesc* NdxNew();
// Closes what is open without writing, frees the compiled key, the path and
// the descriptor.
void NdxFree(NdxDesc* desc);
bool NdxSetName(NdxDesc* desc, const char* name, u32 length);
void NdxInitHeader(NdxDesc* desc);
bool NdxCreateFile(NdxDesc* desc, bool duplicates);
bool NdxOpenFile(NdxDesc* desc);
bool NdxFlush(NdxDesc* desc);
bool NdxClose(NdxDesc* desc);
// Closes the index's file without writing anything of it and empties its
// cache slots: the file is being replaced.
void NdxDiscard(NdxDesc* desc);
// The 289 header bytes of an image, with a fresh check value.
void NdxHeaderBytes(const NdxHeader& header, u8 out[index::kHeaderSize]);
// The checks of a page read from the file, on the root as it is now: once
// the key is compiled, its type bounds the keys' lengths.
bool NdxRootSound(const NdxDesc* desc);
// Makes the path hold `levels` steps; false after alert 130.
bool NdxPathRoom(NdxDesc* desc, u32 levels);

// Pages. A PageRef holds one page of an index in memory, the root in the
// descriptor or a cache slot, and keeps that slot from being chosen as a
// victim while it lives: the engine never works on a page the cache let go.
struct PageRef {
  u8* bytes = nullptr;
  u32 offset = 0;  // kRootOffset for the root
  NdxDesc* desc = nullptr;
  int slot = -1;  // -1: the root

  PageRef() = default;
  PageRef(const PageRef&) = delete;
  PageRef& operator=(const PageRef&) = delete;
  ~PageRef() { Release(); }
  bool isRoot() const { return slot < 0; }
  void Release();
};

// The page at `offset` (kRootOffset: the root), expected at `level` of the
// tree, held in `out`. Every page read from the file is checked first: one
// that is not whole or does not fit its place in the tree gives 119. False
// after an alert (119, or 118 for a victim that could not be written back).
bool NdxPageGet(NdxDesc* desc, u32 offset, u32 level, PageRef* out);
// A new page for the tree, from the free list or at the end of the file,
// with a clear image and its own word set. False after an alert.
bool NdxNewPage(NdxDesc* desc, PageRef* out);
// Checks that the free list can give `count` pages before a change starts
// to take them: false after 119.
bool NdxCheckFreeList(NdxDesc* desc, u32 count);
// Puts a page of the tree on the free list: written at once, its slot
// emptied, the reference released. False after 118.
bool NdxFreePage(NdxDesc* desc, PageRef* page);
void NdxMarkDirty(PageRef* page);
// Writes a held page now (118); it is clean afterwards.
bool NdxWriteNow(PageRef* page);
// Writes 1024 bytes at an offset: 0 or 118.
u16 NdxWritePage(UfFile* file, u32 offset, const u8* page);
// Reads n bytes at an offset: 0 or 119 when fewer come.
u16 NdxReadAt(UfFile* file, u32 offset, u8* buffer, u32 n);

// The cache slots of one index that hold a changed page (for tests).
u32 NdxDirtySlots(const NdxDesc* desc);
// Test hook: empties every slot, as at process start.
void NdxCacheResetForTests();
constexpr u32 kNdxCacheSlots = 8;

// Page words.
inline u32 PageUsed(const u8* p) { return index::Get32(p + index::kPageOffUsed); }
inline u32 PageLeftmost(const u8* p) { return index::Get32(p + index::kPageOffLeftmost); }
inline u8* EntryAt(u8* p, u32 at) { return p + index::kPageOffEntries + at; }
inline const u8* EntryAt(const u8* p, u32 at) { return p + index::kPageOffEntries + at; }
inline u32 EntryChild(const u8* e) { return index::Get32(e + index::kEntOffChild); }
inline u32 EntryRecord(const u8* e) { return index::Get32(e + index::kEntOffRecord); }
inline u32 EntryKeyLength(const u8* e) { return index::Get32(e + index::kEntOffKeyLength); }
inline u32 EntrySizeAt(const u8* p, u32 at) { return index::EntrySize(EntryKeyLength(EntryAt(p, at))); }

// Keys (db/key_compiler.cpp).

u16 NdxFldIndex(const DbDesc* db, const char* name, u16* field);
// Compiles a key definition against the archive's fields: 0 and the tree,
// or the alert (the tree is then untouched).
u16 NdxKeyCompile(const DbDesc* db, const char* definition, KeyExprNode** tree);
// The key type of a compiled tree.
u16 NdxKeyType(const KeyExprNode* tree);
NdxCompare NdxCompareFor(u16 keyType);
// Marks flags[i] (1-based field numbers) for each field the tree reads.
void NdxKeyFields(const KeyExprNode* tree, u8* flags, u32 fieldCount);
u16 NdxKeyEval(DbDesc* db, KeyExprNode* node);
// Record 0: the key of the record buffer as it is; else GETREC of that
// record first (any failure gives 109; *deleted, when given, tells whether
// it was a deleted record). The result goes to `out`, which owns a string.
u16 NdxKeyBuild(u32* archive, u32 record, KeyExprNode* tree, Value* out, bool* deleted = nullptr);
void NdxSetEntry(const NdxDesc* desc, NdxEntry* entry, const void* key, u32 record, u32 length);
// The entry of a built key: its bytes, record number and length.
void NdxEntryOfKey(const NdxDesc* desc, NdxEntry* entry, const Value& key, u32 record);

int NdxCmpStr(const u8* a, u16 lengthA, const u8* b, u16 lengthB);
int NdxCmpDbl(const u8* a, u16 lengthA, const u8* b, u16 lengthB);
int NdxCmpInt(const u8* a, u16 lengthA, const u8* b, u16 lengthB);

// The B-tree (db/btree.cpp). Each step works on the index's path and
// current entry; an alert leaves its code in the status word.

// Search: true when a page of the path held the key (exact: the path's
// current level stands on the first equal entry; insertion: the path ends in
// a leaf after the last smaller key).
bool NdxSearch(NdxDesc* desc, const NdxEntry& entry, bool exact);
bool NdxFindExact(NdxDesc* desc, NdxEntry* entry);
// Navigation: 1 and the entry, -2 at the end (start), 0 after an alert.
int NdxStep(NdxDesc* desc, NdxEntry* out);
int NdxStepBack(NdxDesc* desc, NdxEntry* out);
int NdxFirst(NdxDesc* desc, NdxEntry* out);
int NdxLast(NdxDesc* desc, NdxEntry* out);
// 1 inserted; 0 refused (122 in a unique index) or after an alert.
int NdxInsertKey(NdxDesc* desc, NdxEntry* entry);
// Insertion at the path position that an insertion-mode search left.
bool NdxInsert(NdxDesc* desc, NdxEntry* entry);
// 1 deleted, 0 when no matching entry exists or after an alert.
int NdxDelete(NdxDesc* desc, const NdxEntry& entry);
// The path of a fresh index: the root, before its first entry.
void NdxPathReset(NdxDesc* desc);

}  // namespace qel
