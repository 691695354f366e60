// The archiver's result codes. A run keeps a global result that stops it,
// a file result for the current file or member and the last file result;
// it returns the larger of the global and the last file result.
#pragma once

#include "qel.h"

namespace qel::arkon {

enum ArkonResult : i16 {
  kResultOk = 0,
  kResultAlreadyPresent = 1,        // "FILE GIA' PRESENTE IN LIBRERIA"
  kResultNotCompressible = 2,       // "FILE NON COMPRIMIBILE"
  kResultFilePassword = 3,          // "PASSWORD DEL FILE NON CORRETTA"
  kResultFileCrc = 4,               // "CRC DEL FILE NON CORRETTO"
  kResultRecordTruncated = 5,       // "PERDITA DI DATI PER TRONCAMENTO RECORD"
  kResultOutputExists = 6,          // "FILE DA DECOMPRIMERE ESISTENTE"
  kResultDeleted = 8,               // "FILE CANCELLATO DALLA LIBRERIA"
  kResultDescription = 9,           // "IMPOSSIBILE DUPLICARE DESCRIZIONE FILE"
  kResultSyntax = 10,               // "SINTASSI NON CORRETTA"
  kResultVersion = 11,              // "VERSIONE ARKON NON CORRETTA"
  kResultEnvironment = 12,          // "DECOMPRESSIONE DA AMBIENTE NON ABILITATO"
  kResultCoding = 13,               // "CODIFICA NON CORRETTA"
  kResultEsitoOpen = 14,            // "IMPOSSIBILE APRIRE IL FILE 'ESITO'"
  kResultEsitoWrite = 15,           // "IMPOSSIBILE SCRIVERE SUL FILE 'ESITO'"
  kResultEsitoClose = 16,           // "IMPOSSIBILE CHIUDERE IL FILE 'ESITO'"
  kResultNoMemory = 17,             // "MEMORIA NON SUFFICIENTE" (17, 18, 19)
  kResultNoMemoryGrow = 18,
  kResultNoMemoryBuffer = 19,
  kResultMakePath = 20,             // "IMPOSSIBILE RICREARE PERCORSO"
  kResultLibOpenRead = 25,          // "IMPOSSIBILE APRIRE LIBRERIA IN LETTURA"
  kResultLibRead = 26,              // "IMPOSSIBILE LEGGERE CARATTERE DA LIBRERIA"
  kResultLibOpenWrite = 27,         // "IMPOSSIBILE APRIRE LIBRERIA IN SCRITTURA"
  kResultLibWrite = 28,             // "IMPOSSIBILE SCRIVERE CARATTERE IN LIBRERIA"
  kResultLibClose = 29,             // "CHIUSURA LIBRERIA NON CORRETTA"
  kResultLibFull = 30,              // "LIBRERIA CONTENENTE 65535 FILE COMPRESSI"
  kResultNotArkon = 31,             // "LIBRERIA NON ARKON"
  kResultNotInLibrary = 32,         // "FILE NON PRESENTE IN LIBRERIA"
  kResultLibHeaderCrc = 33,         // "CRC TESTATA LIBRERIA NON CORRETTO"
  kResultLibPassword = 34,          // "PASSWORD LIBRERIA NON CORRETTA"
  kResultLibRemove = 35,            // "IMPOSSIBILE CANCELLARE LIBRERIA ORIGINALE"
  kResultLibReplace = 36,           // "IMPOSSIBILE SOSTITUIRE LIBRERIA ORIGINALE"
  kResultSameNames = 37,            // "NOMI DELLA LIBRERIA E DEL FILE UGUALI"
  kResultPosition = 39,             // "ERRATO POSIZIONAMENTO IN LIBRERIA"
  kResultInputOpen = 45,            // "IMPOSSIBILE APRIRE IL FILE DA COMPRIMERE"
  kResultInputRead = 46,            // "IMPOSSIBILE LEGGERE CARATTERE DAL FILE"
  kResultOutputOpen = 47,           // "IMPOSSIBILE APRIRE IL FILE DA DECOMPRIMERE"
  kResultOutputWrite = 48,          // "IMPOSSIBILE SCRIVERE CARATTERE SUL FILE"
  kResultFileClose = 49,            // "CHIUSURA FILE NON CORRETTA"
  kResultMemberHeaderCrc = 50,      // "CRC TESTATA FILE COMPRESSO NON CORRETTO"
  kResultSourceRemove = 51,         // "IMPOSSIBILE CANCELLARE FILE ORIGINALE"
  kResultUserBreak = 52,            // "INTERRUZIONE UTENTE"
  kResultTable = 53,                // "IMPOSSIBILE LEGGERE TABELLA DI CONVERSIONE"
  kResultRestored = 54,             // "FILE RIPRISTINATO"
  kResultNotRestored = 55,
};

// The text of a result code: 60 texts for the codes 0 to 59, some of them
// empty; codes outside that range have an empty text too.
const char* ResultTextOf(int code);

// The alert code of the library for an archiver result, as the result file
// under -NOLOGO and the ARKA macro give it; `mode` is kEsitoRebuild for the
// R command (result 6 is then 206), 0 otherwise. Codes without a row give 30.
inline constexpr int kEsitoRebuild = 5;
i16 EsitoCode(int code, int mode);

}  // namespace qel::arkon
