// The alert codes: one name for every row of the alert table (alerts.cpp),
// in the table's order. Every unit raises its alerts by these names; an
// argument check may keep the plain (code, parameter) pair of its documented
// check list.
#pragma once

#include "qel.h"

namespace qel {

// 1-37: arguments, memory, cryptography and object formats.
constexpr u16 kAlertBadMode = 1;                 // "Modo non consentito"
// The numbers are repeated as literals in AlertTable and in the alert column of kLibCodes, so a
// value changed here alone would leave both pointing at the old one. Support code 5006 arrives
// here through MapLibCode.
constexpr u16 kAlertBadInput = 2;                // input NULL or not allowed
// Two support codes end here, 5007 and 6004, so the alert alone does not tell which of them was
// met.
constexpr u16 kAlertNoOutput = 3;                // output NULL
constexpr u16 kAlertNoPassword = 4;              // password NULL
constexpr u16 kAlertBadLength = 5;               // input length not allowed
constexpr u16 kAlertBadOutputLength = 6;         // output length not allowed
constexpr u16 kAlertBadPasswordLength = 7;
constexpr u16 kAlertBadAlphabetOffset = 8;
constexpr u16 kAlertHashMismatch = 9;            // authentication by hash failed
constexpr u16 kAlertNoMemory = 10;
constexpr u16 kAlertCompression = 11;            // compression error or method not allowed
// X509RSA gen sets this before it starts making a key, when nbits is outside 256 to 16384 or not a
// multiple of 64: 1024 passes, 1000 leaves a remainder of 40 and is refused.
constexpr u16 kAlertBadBits = 12;                // number of bits not allowed
constexpr u16 kAlertCrcInternal = 13;
constexpr u16 kAlertBadPaddingLength = 14;
constexpr u16 kAlertBadPadding = 15;
constexpr u16 kAlertDssCheck = 16;
constexpr u16 kAlertWeakGenerator = 17;
constexpr u16 kAlertWeakKey = 18;
constexpr u16 kAlertSemiWeakKey = 19;
constexpr u16 kAlertBadSeedLength = 20;
constexpr u16 kAlertBadRsaBlock = 21;
// Shares its text, "Codifica non corretta", with kAlertArkEncoding (163); only the number tells
// the two apart.
constexpr u16 kAlertBadEncoding = 22;
constexpr u16 kAlertInconsistent = 23;           // values passed do not agree
constexpr u16 kAlertBadBlockLength = 24;
constexpr u16 kAlertBadRounds = 25;
constexpr u16 kAlertNotBlockMultiple = 26;
constexpr u16 kAlertNotKeyed = 27;
constexpr u16 kAlertDivisionByZero = 28;
constexpr u16 kAlertAsnParse = 29;
// The fallback of MapLibCode for a support code it has no row for; the original number is then in
// UntranslatedCode. AlertText drops the %d, so the text it gives carries no number.
constexpr u16 kAlertSupport = 30;                // "Avviso %d del sistema Vantlib"
constexpr u16 kAlertBadRequest = 31;
constexpr u16 kAlertBadCertificate = 32;
constexpr u16 kAlertBadCrl = 33;
// Wrong format, as against 35, a key that has lost its integrity, and 230, a key that does not
// correspond.
constexpr u16 kAlertBadRsaKey = 34;
constexpr u16 kAlertRsaKeyDamaged = 35;
constexpr u16 kAlertBadConfiguration = 36;
// Last code of the first block. The numbers from 38 to 99 have no table row, so AlertFind gives
// nullptr for them and AlertText gives "[?]".
constexpr u16 kAlertNotInCrl = 37;

// 100-139: the record database.
constexpr u16 kAlertDbBadHandle = 100;
// Memory shortage has four codes: 10 in general, 101 for an operation on an archive or index, 106
// for the database buffer and 130 for a sequence of operations. A test for 10 alone misses the
// other three.
constexpr u16 kAlertDbNoMemoryForOperation = 101;
constexpr u16 kAlertDbBadField = 102;
constexpr u16 kAlertDbBadRecordChecksum = 103;
constexpr u16 kAlertDbCannotOpenDefinition = 104;
constexpr u16 kAlertDbCannotCloseDefinition = 105;
constexpr u16 kAlertDbNoMemoryForBuffer = 106;
constexpr u16 kAlertDbCannotOpen = 107;
constexpr u16 kAlertDbBadFormat = 108;
constexpr u16 kAlertDbBadRecordNumber = 109;
constexpr u16 kAlertDbNotAnArchive = 110;
constexpr u16 kAlertDbBadHeaderChecksum = 111;
constexpr u16 kAlertDbBadDefinition = 112;
constexpr u16 kAlertDbRecordDeleted = 113;
constexpr u16 kAlertDbCannotRemove = 114;
constexpr u16 kAlertDbCannotRename = 115;
constexpr u16 kAlertDbBadFieldType = 116;
// Support code 2011 is mapped here, while 250 is the separate alert for a date that does not fit.
constexpr u16 kAlertDbBadDate = 117;
constexpr u16 kAlertNdxCannotWrite = 118;
constexpr u16 kAlertNdxCannotRead = 119;
constexpr u16 kAlertNdxCannotOpen = 120;
constexpr u16 kAlertNdxCannotCreate = 121;
constexpr u16 kAlertNdxDuplicateKey = 122;
constexpr u16 kAlertNdxBadHeaderChecksum = 123;
constexpr u16 kAlertNdxKeyNotFound = 124;
constexpr u16 kAlertNdxCannotClose = 125;
constexpr u16 kAlertNdxCannotDelete = 126;
constexpr u16 kAlertNdxBadKeyDefinition = 127;
constexpr u16 kAlertNdxNotRelated = 128;
constexpr u16 kAlertNdxKeyInternal = 129;
constexpr u16 kAlertDbNoMemoryForSequence = 130;
constexpr u16 kAlertNdxBadSymbol = 131;
constexpr u16 kAlertNdxBadSyntax = 132;
constexpr u16 kAlertNdxBadType = 133;
constexpr u16 kAlertNdxKeyTooLong = 134;
constexpr u16 kAlertNdxBadParameter = 135;
constexpr u16 kAlertDbRecordCountFull = 136;
constexpr u16 kAlertDbNameTooLong = 137;
constexpr u16 kAlertDbRecordActive = 138;
constexpr u16 kAlertNdxNotAnIndex = 139;

// 151-188: the archiver's results.
constexpr u16 kAlertArkFileInLibrary = 151;
constexpr u16 kAlertArkNotCompressible = 152;
constexpr u16 kAlertArkFilePassword = 153;
constexpr u16 kAlertArkFileCrc = 154;
constexpr u16 kAlertArkRecordTruncated = 155;
// The archiver's own code for an existing file that was to be decompressed; the file commands use
// 206 for an existing output.
constexpr u16 kAlertArkOutputExists = 156;
constexpr u16 kAlertArkMemberHeaderCrc = 157;
constexpr u16 kAlertArkFileDeleted = 158;
constexpr u16 kAlertArkCannotDuplicate = 159;
constexpr u16 kAlertBadSyntax = 160;
constexpr u16 kAlertArkVersion = 161;
constexpr u16 kAlertArkEnvironment = 162;
constexpr u16 kAlertArkEncoding = 163;
constexpr u16 kAlertArkCannotOpenFile = 164;
constexpr u16 kAlertArkCannotReadFile = 165;
constexpr u16 kAlertArkCannotOpenOutput = 166;
// The text reports a restored file, not a failure, yet AlertRaise treats it like any other
// non-zero code and would store it in an empty StatusWord.
constexpr u16 kAlertArkRestored = 167;
constexpr u16 kAlertArkNotRestored = 168;
constexpr u16 kAlertArkBadSeek = 169;
constexpr u16 kAlertArkCannotMakePath = 170;
constexpr u16 kAlertArkCannotRemoveFile = 171;
constexpr u16 kAlertArkInterrupted = 172;
constexpr u16 kAlertArkCannotReadTable = 173;
constexpr u16 kAlertArkCloseFile = 174;
// The table text speaks of opening the library for reading; a failed read of a character from it
// is 176.
constexpr u16 kAlertArkCannotReadLibrary = 175;
constexpr u16 kAlertArkCannotReadLibraryByte = 176;
// The same split as 175 and 176: the text here is about opening the library for writing, and 178
// is the failed write of a character.
constexpr u16 kAlertArkCannotWriteLibrary = 177;
constexpr u16 kAlertArkCannotWriteLibraryByte = 178;
constexpr u16 kAlertArkCloseLibrary = 179;
// The text gives the limit as 65535 compressed files, the largest count a 16-bit unsigned number
// can hold.
constexpr u16 kAlertArkLibraryFull = 180;
constexpr u16 kAlertArkNotALibrary = 181;
constexpr u16 kAlertArkFileNotInLibrary = 182;
constexpr u16 kAlertArkLibraryHeaderCrc = 183;
constexpr u16 kAlertArkLibraryPassword = 184;
constexpr u16 kAlertArkCannotRemoveLibrary = 185;
constexpr u16 kAlertArkCannotReplaceLibrary = 186;
constexpr u16 kAlertArkSameName = 187;
constexpr u16 kAlertArkCannotWriteFile = 188;

// 190-199: PKCS#7 and ISO 9796-2.
constexpr u16 kAlertNoSender = 190;
constexpr u16 kAlertNoRecipient = 191;
constexpr u16 kAlertNotAuthenticated = 192;
constexpr u16 kAlertHashNotSupported = 193;
constexpr u16 kAlertCipherNotSupported = 194;
constexpr u16 kAlertP7Incongruous = 195;
// The text says the format is not congruous, whereas 198 says it is not valid; callers have to
// keep the two apart.
constexpr u16 kAlertP7ItemMissing = 196;
constexpr u16 kAlertBad9796 = 197;
constexpr u16 kAlertBadP7 = 198;
constexpr u16 kAlertP7AlreadySigned = 199;

// 200-252: files, options and the macro commands.
constexpr u16 kAlertCannotOpenInput = 200;
// Reached from support code 7003.
constexpr u16 kAlertCannotRead = 201;
constexpr u16 kAlertCannotCloseInput = 202;
// Reached from support code 7002.
constexpr u16 kAlertCannotOpenOutput = 203;
// Reached from support code 7004.
constexpr u16 kAlertCannotWrite = 204;
constexpr u16 kAlertCannotCloseOutput = 205;
// Reached from support code 7006. It is what ends an X509RSA command whose output file exists when
// o was not given.
constexpr u16 kAlertOutputExists = 206;
constexpr u16 kAlertCannotOpenTable = 207;
constexpr u16 kAlertCannotReadTable = 208;
constexpr u16 kAlertCannotCloseTable = 209;
// 211 is not in the table, and neither are 213 and 218; a new alert must take a free number, since
// AlertFind stops at the first row that matches.
constexpr u16 kAlertTableSize = 210;
// Reached from support code 5014.
constexpr u16 kAlertBadSubCommand = 212;         // sub-command not allowed in the macro
// Reached from support code 5008.
constexpr u16 kAlertMissingOption = 214;         // required option missing
// Support codes 5009 and 5010 both map here. X509REQ chk also sets it when fpub and fcert are
// given together, as only one key can verify the request.
constexpr u16 kAlertBadOption = 215;             // option not allowed
// Three support codes share this alert: 2010, 5003 and 5011.
constexpr u16 kAlertBadValue = 216;              // option argument not allowed
// Reached from support code 5012.
constexpr u16 kAlertNoDelimiter = 217;
constexpr u16 kAlertAlreadyInCrl = 219;
constexpr u16 kAlertIncompatibleArchives = 220;
constexpr u16 kAlertIncompatibleIndex = 221;
constexpr u16 kAlertBadOperator = 222;
constexpr u16 kAlertCannotWriteInfo = 223;
constexpr u16 kAlertCannotOpenImport = 224;
constexpr u16 kAlertCannotWriteExport = 225;
constexpr u16 kAlertBadImport = 226;
constexpr u16 kAlertFieldNotInKey = 227;
constexpr u16 kAlertBadFieldList = 228;
constexpr u16 kAlertArchiveExists = 229;
constexpr u16 kAlertRsaKeyMismatch = 230;
constexpr u16 kAlertCannotRemoveTemporary = 231;
constexpr u16 kAlertCannotOpenPrivateKey = 232;
constexpr u16 kAlertCannotOpenPlain = 233;
constexpr u16 kAlertCannotReadPlain = 234;
constexpr u16 kAlertCannotClosePlain = 235;
constexpr u16 kAlertCannotOpenCertificate = 236;
constexpr u16 kAlertCannotOpenCiphered = 237;
constexpr u16 kAlertCannotReadCiphered = 238;
constexpr u16 kAlertCannotWriteCiphered = 239;
constexpr u16 kAlertCannotCloseCiphered = 240;
constexpr u16 kAlertCannotReadCipheredHeader = 241;
constexpr u16 kAlertCannotWriteCipheredHeader = 242;
constexpr u16 kAlertCannotOpenDeciphered = 243;
constexpr u16 kAlertCannotWriteDeciphered = 244;
constexpr u16 kAlertCannotCloseDeciphered = 245;
constexpr u16 kAlertCompressFile = 246;
constexpr u16 kAlertDecompressFile = 247;
constexpr u16 kAlertCannotOpenCrl = 248;
constexpr u16 kAlertEmptyFile = 249;
constexpr u16 kAlertBadDate = 250;
constexpr u16 kAlertHashIncongruous = 251;
// The highest alert code. New ones must stay below 1000, because MapLibCode takes larger numbers
// for support codes and would turn an unlisted one into 30.
constexpr u16 kAlertPinIncongruous = 252;

}  // namespace qel
