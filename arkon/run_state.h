// The run state of the archiver: everything one run (one command line)
// works on, in one plain record. A run is reset at its start (ResetState);
// the headers stay as the run left them, so the caller can ask the last
// library header's lengths afterwards.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "arkon/library_format.h"
#include "arkon/options.h"
#include "arkon/platform.h"
#include "qel.h"

namespace qel::arkon {

constexpr size_t kStreamBufferSize = 32768;
constexpr size_t kKeyTableSize = 256;

// The stream layer's counters and run-length state for the member being
// coded or restored.
struct StreamLayerState {
  u32 crc = 0;             // CRC-16/ARC of the original bytes, 16 bits used
  u32 originalLength = 0;  // bytes read from (or restored to) the file
  u32 prepassLength = 0;   // bytes of pre-pass code
  u32 codedLength = 0;     // bytes the engine wrote to (or read from) the library
  u16 pending = 0;
  u8 repeatByte = 0;
  u8 escape = 0;
  u8 savedLow = 0;
  // Original bytes read from the file ahead of GetBlock: lookahead[lookPos,
  // lookEnd) are not yet taken.
  std::vector<u8> lookahead;
  u32 lookPos = 0;
  u32 lookEnd = 0;
  // The output converter of the member being extracted (stream_layer.h),
  // its parameters and its counters.
  u8 converter = 0;
  u16 skip = 0;
  u16 recordLength = 0;
  u32 position = 0;       // bytes of the current record so far
  u16 lengthRead = 0;     // the record length from its first two bytes
  bool heldCr = false;    // a CR held back by PutDosText
};

// An entry of the sorted listing: stored path, a blank, stored name.
struct SortedEntry {
  std::string name;
  u32 offset = 0;
};

struct RunState {
  // The command line.
  std::string commandText;
  std::vector<std::string> words;

  // Results (ArkonResult codes).
  i16 result = 0;          // global: stops the run
  i16 fileResult = 0;      // the current file or member
  i16 lastFileResult = 0;  // the last nonzero file result other than 8

  bool resultLineWritten = false;  // a line went to the result file
  std::string libPath;    // full path of the library
  std::string esitoPath;  // full path of the result file
  std::string tempLibPath;  // the temporary library of a rewrite

  LibHeader lib;
  FileHeader file;
  OptionBlock opt;

  // Key tables: the file key table from -PF (zero without it) and the
  // table of the member being written or read.
  u8 fileKey[kKeyTableSize] = {};
  u8 memberKey[kKeyTableSize] = {};

  bool storeRaw = false;  // the engine found that coding does not pay
  u32 filesHandled = 0;
  u32 fileStart = 0;  // local seconds at which the current file began

  // File selection and listing.
  std::vector<std::string> fileList;
  std::vector<u8> present;
  std::vector<SortedEntry> sorted;

  StreamLayerState stream;

  // The two 32 KiB stream buffers: the library's, and one shared by the
  // current file and the temporary library. Declared before the streams,
  // which must go first.
  std::unique_ptr<char[]> libBuffer;
  std::unique_ptr<char[]> sharedBuffer;
  Stream library;
  Stream current;
  Stream esito;
};

// Clears the run at its start: results, lists, flags, counters, the stream
// layer, both headers, a new description block of 512 zero bytes (result
// 17 when there is no memory for it). Open streams are closed.
void ResetState(RunState& run);

// Wipes what a run must not leave behind: the password buffers, both key
// tables, the command text and its words.
void WipeSecrets(RunState& run);

}  // namespace qel::arkon
