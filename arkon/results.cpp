// The texts of the archiver's results and their alert codes.
#include "arkon/results.h"

namespace qel::arkon {
namespace {

// Shared by codes 17, 18 and 19, which differ only in the code: the text is the same and so is
// their alert, 10.
constexpr const char* kNoMemory = "MEMORIA NON SUFFICIENTE";
// Shared by codes 37 and 38. Only 37 has an alert row (187); 38 has a text but falls to the
// default alert.
constexpr const char* kSameNames = "NOMI DELLA LIBRERIA E DEL FILE UGUALI";

// Indexed by code. Codes that no command raises keep their rows, so that
// every caller translating a code finds the same vocabulary.
constexpr const char* kTexts[60] = {
    "OK",                                          // 0
    "FILE GIA' PRESENTE IN LIBRERIA",              // 1
    "FILE NON COMPRIMIBILE",                       // 2
    "PASSWORD DEL FILE NON CORRETTA",              // 3
    "CRC DEL FILE NON CORRETTO",                   // 4
    "PERDITA DI DATI PER TRONCAMENTO RECORD",      // 5
    "FILE DA DECOMPRIMERE ESISTENTE",              // 6
    "",                                            // 7
    "FILE CANCELLATO DALLA LIBRERIA",              // 8
    "IMPOSSIBILE DUPLICARE DESCRIZIONE FILE",      // 9
    "SINTASSI NON CORRETTA",                       // 10
    "VERSIONE ARKON NON CORRETTA",                 // 11
    "DECOMPRESSIONE DA AMBIENTE NON ABILITATO",    // 12
    "CODIFICA NON CORRETTA",                       // 13
    "IMPOSSIBILE APRIRE IL FILE 'ESITO'",          // 14
    "IMPOSSIBILE SCRIVERE SUL FILE 'ESITO'",       // 15
    "IMPOSSIBILE CHIUDERE IL FILE 'ESITO'",        // 16
    kNoMemory,                                     // 17
    kNoMemory,                                     // 18
    kNoMemory,                                     // 19
    "IMPOSSIBILE RICREARE PERCORSO",               // 20
    "",                                            // 21
    "",                                            // 22
    "",                                            // 23
    "",                                            // 24
    "IMPOSSIBILE APRIRE LIBRERIA IN LETTURA",      // 25
    "IMPOSSIBILE LEGGERE CARATTERE DA LIBRERIA",   // 26
    "IMPOSSIBILE APRIRE LIBRERIA IN SCRITTURA",    // 27
    "IMPOSSIBILE SCRIVERE CARATTERE IN LIBRERIA",  // 28
    "CHIUSURA LIBRERIA NON CORRETTA",              // 29
    "LIBRERIA CONTENENTE 65535 FILE COMPRESSI",    // 30
    "LIBRERIA NON ARKON",                          // 31
    "FILE NON PRESENTE IN LIBRERIA",               // 32
    "CRC TESTATA LIBRERIA NON CORRETTO",           // 33
    "PASSWORD LIBRERIA NON CORRETTA",              // 34
    "IMPOSSIBILE CANCELLARE LIBRERIA ORIGINALE",   // 35
    "IMPOSSIBILE SOSTITUIRE LIBRERIA ORIGINALE",   // 36
    kSameNames,                                    // 37
    kSameNames,                                    // 38
    "ERRATO POSIZIONAMENTO IN LIBRERIA",           // 39
    "",                                            // 40
    "",                                            // 41
    "",                                            // 42
    "",                                            // 43
    "",                                            // 44
    "IMPOSSIBILE APRIRE IL FILE DA COMPRIMERE",    // 45
    "IMPOSSIBILE LEGGERE CARATTERE DAL FILE",      // 46
    "IMPOSSIBILE APRIRE IL FILE DA DECOMPRIMERE",  // 47
    "IMPOSSIBILE SCRIVERE CARATTERE SUL FILE",     // 48
    "CHIUSURA FILE NON CORRETTA",                  // 49
    "CRC TESTATA FILE COMPRESSO NON CORRETTO",     // 50
    "IMPOSSIBILE CANCELLARE FILE ORIGINALE",       // 51
    "INTERRUZIONE UTENTE",                         // 52
    "IMPOSSIBILE LEGGERE TABELLA DI CONVERSIONE",  // 53
    "FILE RIPRISTINATO",                           // 54
    "",                                            // 55
    "",                                            // 56
    "",                                            // 57
    "",                                            // 58
    "",                                            // 59
};

// One pair of the table below. The lookup compares codes one by one, so the rows need no order,
// but a code entered twice would give the alert of its first row.
struct EsitoRow {
  i16 code;
  i16 alert;
};

// Result code to alert code; 6 is special (206 for R).
constexpr EsitoRow kEsito[] = {
    {0, 0},     {1, 151},   {2, 152},   {3, 153},   {4, 154},   {5, 155},   {6, 156},   {8, 158},
    {9, 159},   {10, 160},  {11, 161},  {12, 162},  {13, 163},  {14, 203},  {15, 203},  {16, 203},
    {17, 10},   {18, 10},   {19, 10},   {20, 170},  {25, 175},  {26, 176},  {27, 177},  {28, 178},
    {29, 179},  {30, 180},  {31, 181},  {32, 182},  {33, 183},  {34, 184},  {35, 185},  {36, 186},
    {37, 187},  {39, 169},  {45, 164},  {46, 165},  {47, 166},  {48, 188},  {49, 174},  {50, 157},
    {51, 171},  {52, 172},  {53, 173},  {54, 167},  {55, 168},
};
// Given for the codes that have no row, such as 7, 21 to 24, 38 and 56 to 59. It is an alert, not
// result 30: a full library (result 30) has its own row and gives 180.
constexpr i16 kEsitoUnknown = 30;
// Replaces the table's 156 when R finds its output file already there and may not overwrite it.
constexpr i16 kEsitoOutputExistsRebuild = 206;

}  // namespace

// The result is never null, so callers can hand it straight to "%s"; a code with an empty text,
// such as 55, prints nothing. The strings are constants and stay valid for the whole run.
const char* ResultTextOf(int code) {
  // The range is tested before the table is indexed, so -1 or 60 gives the empty text. The bound
  // comes from the table's own size, 60, and the cast keeps the comparison signed.
  return code >= 0 && code < static_cast<int>(sizeof kTexts / sizeof kTexts[0]) ? kTexts[code] : "";
}

// Takes any int, also one outside the range of the result codes. A mode other than kEsitoRebuild
// acts like 0.
i16 EsitoCode(int code, int mode) {
  // Must come before the table search, because the row for 6 would otherwise answer first: with
  // mode 5 the result is 206, with mode 0 it is 156.
  if (code == kResultOutputExists && mode == kEsitoRebuild) return kEsitoOutputExistsRebuild;
  // A search rather than an index, since the codes have gaps and the alerts follow no single
  // formula: 25 gives 175, but 39 gives 169 and 45 gives 164.
  for (const EsitoRow& row : kEsito)
    if (row.code == code) return row.alert;
  // Reached when no row matched, so a code added to the enum without a row here is reported as 30
  // and its meaning is lost to the caller.
  return kEsitoUnknown;
}

}  // namespace qel::arkon
