// The option block: what the option parser makes of an archiver command
// line and every command reads. A plain record, cleared before each parse.
#pragma once

#include <array>
#include <string>

#include "qel.h"

namespace qel::arkon {

// A password value decoded from its option (passwords.h): 256 bytes, blank
// past the value, and the number of bytes the value gave.
struct PasswordBuffer {
  u8 bytes[256] = {};
  u16 length = 0;
  bool given = false;
};

// Listing modes of -LDATE and -LRUN (the last -L option given counts).
constexpr u8 kListDates = 0x40;
constexpr u8 kListProgress = 0x80;

// Date range modes of -D (dates.h).
constexpr char kDateEqual = 'E';
constexpr char kDateGreater = 'G';
constexpr char kDateLess = 'M';
constexpr char kDateInterval = 'I';

struct OptionBlock {
  char command = 0;  // 'C' (also for -A), 'D', 'K', 'R', 'V', 'X'
  bool typeHelp = false;  // -CH: the type table was printed, nothing runs
  u8 type = 0;       // compression type, 0-13 or 98; also the Deflate level
  bool binary = false;      // -DB
  bool sortedView = false;  // -VS
  std::string library;
  // The file argument: directory part (ending with '/' when not empty),
  // pattern part, and whether it named a list file ("@name").
  std::string dirPart;
  std::string pattern;
  bool listFile = false;
  // What the file search split off the directory part: the root ('/'
  // and leading "." or ".." components).
  std::string rootPrefix;
  bool append = false;  // -A
  char dateMode = 0;    // -D: 0 or kDateEqual ... kDateInterval
  u32 dateFrom = 0;
  u32 dateTo = 0;
  bool esito = false;  // -E name, -ED
  std::string esitoName;
  bool mvsPrefix = false;    // -I
  bool deleteAfter = false;  // -KF
  u8 listing = 0;            // -LDATE, -LRUN, -LOG...
  bool subpaths = false;     // -M
  bool convertNames = false;  // -NC
  bool newName = false;       // -NN
  std::string newNameText;
  bool noLogo = false;   // -NO, -NOLOGO
  bool newPath = false;  // -NP
  std::string newPathText;
  bool overwrite = false;  // -O
  PasswordBuffer filePwd;    // -PF
  PasswordBuffer libPwd;     // -PL
  PasswordBuffer newLibPwd;  // -PLN: its check in the first 8 bytes
  bool quick = false;   // -Q
  bool silent = false;  // -S
  std::string text;     // -T
  std::array<u8, 256> table = {};  // -XTBL, else the EBCDIC-to-ASCII table
  bool exclude = false;  // -Y
  std::string excludePattern;
};

}  // namespace qel::arkon
