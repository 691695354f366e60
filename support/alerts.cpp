// Status word, alert functions, the alert table and the support-code map.
#include "support/alerts.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "support/trace.h"

namespace qel {

// Keeps the alert state shared by the library and turns alert codes into a status, trace entries
// and text. AlertRaise, AlertArg, AlertWhy and AlertParam hand the code to the trace and store it
// in StatusWord only while that is 0, so the first alert stands; AlertSet overwrites it.
// TraceEnter opens a trace frame and TraceExit or AlertParam closes it, returning StatusWord.
// MapLibCode converts support codes before they are raised and leaves an unmatched one in
// UntranslatedCode, which goes along with each alert passed to the trace.
u16 StatusWord = 0;
// The last support code that MapLibCode could not match. Codes that do match leave it alone, so it
// can be older than the alert it is traced with.
u16 UntranslatedCode = 0;
// The parameter number of the last AlertParam or AlertArg alert. It is overwritten even when
// StatusWord keeps an earlier code, so the two may belong to different alerts; AlertRaise,
// AlertSet and AlertWhy do not touch it.
u16 LastAlertParam = 0;

// Clears the three state words and leaves TraceContext as it is, so an active trace goes on.
void ResetAlertsForTests() {
  StatusWord = 0;
  UntranslatedCode = 0;
  LastAlertParam = 0;
}

// The scan ends at the zero row, so new rows go before it, and a code must appear once because the
// first match wins. Accents are written as a backquote or an apostrophe after the vowel, which
// keeps the texts ASCII for the upper-casing in AlertText. A percent sign is taken as the start of
// a conversion by StrDropFormats.
const AlertRow AlertTable[] = {
    {1, 100, 0, "Modo non consentito"},
    {2, 100, 0, "Vettore input nullo o contenuto non consentito"},
    {3, 100, 0, "Vettore output nullo"},
    {4, 100, 0, "Vettore password nullo"},
    {5, 100, 0, "Lunghezza vettore input non consentita"},
    {6, 100, 0, "Lunghezza vettore output non consentita"},
    {7, 100, 0, "Lunghezza vettore password non consentita"},
    {8, 100, 0, "Offset alfabeto non consentito"},
    {9, 100, 0, "Errore in fase di autenticazione della funzione di hashing"},
    {10, 100, 0, "Memoria insufficiente"},
    {11, 100, 0, "Errore in compressione/decompressione o modello non consentito"},
    {12, 100, 0, "Numero di bits non consentito"},
    {13, 100, 0, "Errore interno durante il calcolo del CRC"},
    {14, 100, 0, "Lunghezza di padding non consentita"},
    {15, 100, 0, "Formato padding non consentito"},
    {16, 100, 0, "Errore in fase di check del DSS"},
    {17, 100, 0, "Generatore password inefficace"},
    {18, 100, 0, "Chiave debole"},
    {19, 100, 0, "Chiave semidebole"},
    {20, 100, 0, "Lunghezza seed non consentita"},
    {21, 100, 0, "Valore del blocco RSA non consentito"},
    {22, 100, 0, "Codifica non corretta"},
    {23, 100, 0, "Valori passati non coerenti"},
    {24, 100, 0, "Lunghezza blocco di cifratura non consentita"},
    {25, 100, 0, "Numero cicli non consentito"},
    {26, 100, 0, "Lunghezza input non multipla del blocco"},
    {27, 100, 0, "Funzione per blocchi multipli non inizializzata"},
    {28, 100, 0, "Divisione per zero"},
    {29, 100, 0, "Errore nel parsing ASN.1"},
    {30, 100, 0, "Avviso %d del sistema Vantlib"},
    {31, 100, 0, "Formato richiesta non corretto"},
    {32, 100, 0, "Formato certificato non corretto"},
    {33, 100, 0, "Formato crl non corretto"},
    {34, 100, 0, "Formato chiave RSA non corretto"},
    {35, 100, 0, "Chiave RSA non integra"},
    {36, 100, 0, "Formato file configurazione non corretto"},
    {37, 100, 0, "Certificato non presente in CRL"},
    {100, 100, 0, "Puntatore al descrittore dell'archivio non valido"},
    {101, 100, 0, "Memoria insufficiente per operazione su archivio o indice"},
    {102, 100, 0, "Numero campo non valido"},
    {103, 100, 0, "Checksum del record letto non valido"},
    {104, 100, 0, "Impossibile aprire file di configurazione dell'archivio"},
    {105, 100, 0, "Impossibile chiudere file di configurazione dell'archivio"},
    {106, 100, 0, "Memoria insufficiente per buffer db"},
    {107, 100, 0, "Impossibile creare o aprire l'archivio"},
    {108, 100, 0, "Formato dell'archivio non valido"},
    {109, 100, 0, "Numero record non valido"},
    {110, 100, 0, "File specificato non e` un archivio"},
    {111, 100, 0, "Checksum del header dell'archivio non valido"},
    {112, 100, 0, "Impossibile leggere file di configurazione dell'archivio"},
    {113, 100, 0, "Record su cui operare e` marcato come cancellato"},
    {114, 100, 0, "Impossibile cancellare archivio"},
    {115, 100, 0, "Impossibile rinominare archivio"},
    {116, 100, 0, "Campo specificato nel file di configurazione non valido"},
    {117, 100, 0, "Formato della data non valido"},
    {118, 100, 0, "Impossibile scrivere dati in indice"},
    {119, 100, 0, "Impossibile leggere dati da indice"},
    {120, 100, 0, "Impossibile aprire indice in fase di aggiornamento"},
    {121, 100, 0, "Errore durante la creazione dell'indice"},
    {122, 100, 0, "Chiave gia` inserita in indice"},
    {123, 100, 0, "Checksum del header dell'indice non valido"},
    {124, 100, 0, "Chiave non trovata"},
    {125, 100, 0, "Impossibile chiudere indice"},
    {126, 100, 0, "Errore durante la cancellazione della chiave nell'indice"},
    {127, 100, 0, "Definizione chiave non valida"},
    {128, 100, 0, "Archivio ed indice non correlati"},
    {129, 100, 0, "Errore interno durante il parsing della chiave"},
    {130, 100, 0, "Memoria insufficiente per completare sequenza operazioni"},
    {131, 100, 0, "Simbolo non consentito nella definizione della chiave"},
    {132, 100, 0, "Sintassi non corretta nella definizione della chiave"},
    {133, 100, 0, "Tipo non consentito nella definizione della chiave"},
    {134, 100, 0, "Dimensione della chiave superiore a quella consentita"},
    {135, 100, 0, "Parametro errato nella stringa di definizione della chiave"},
    {136, 100, 0, "Numero di record nell'archivio non consentito"},
    {137, 100, 0, "Lunghezza label campo non consentita"},
    {138, 100, 0, "Record su cui operare gia` attivo"},
    {139, 100, 0, "File specificato non e` un indice"},
    {151, 100, 0, "File gia' presente in libreria"},
    {152, 100, 0, "File non comprimibile"},
    {153, 100, 0, "Password del file non corretta"},
    {154, 100, 0, "Crc del file non corretto"},
    {155, 100, 0, "Perdita di dati per troncamento record"},
    {156, 100, 0, "File da decomprimere esistente"},
    {157, 100, 0, "Crc testata file compresso non corretto"},
    {158, 100, 0, "File cancellato dalla libreria"},
    {159, 100, 0, "Impossibile duplicare descrizione file"},
    {160, 100, 0, "Sintassi non corretta"},
    {161, 100, 0, "Versione arkon non corretta"},
    {162, 100, 0, "Decompressione da ambiente non abilitato"},
    {163, 100, 0, "Codifica non corretta"},
    {164, 100, 0, "Impossibile aprire il file da comprimere"},
    {165, 100, 0, "Impossibile leggere carattere dal file"},
    {166, 100, 0, "Impossibile aprire il file da decomprimere"},
    {167, 100, 0, "File ripristinato"},
    {168, 100, 0, "File non ripristinato"},
    {169, 100, 0, "Errato posizionamento in libreria"},
    {170, 100, 0, "Impossibile ricreare percorso"},
    {171, 100, 0, "Impossibile cancellare file originale"},
    {172, 100, 0, "Interruzione utente"},
    {173, 100, 0, "Impossibile leggere tabella di conversione"},
    {174, 100, 0, "Chiusura file non corretta"},
    {175, 100, 0, "Impossibile aprire libreria in lettura"},
    {176, 100, 0, "Impossibile leggere carattere da libreria"},
    {177, 100, 0, "Impossibile aprire libreria in scrittura"},
    {178, 100, 0, "Impossibile scrivere carattere in libreria"},
    {179, 100, 0, "Chiusura libreria non corretta"},
    {180, 100, 0, "Libreria contenente 65535 file compressi"},
    {181, 100, 0, "Libreria non arkon"},
    {182, 100, 0, "File non presente in libreria"},
    {183, 100, 0, "Crc testata libreria non corretto"},
    {184, 100, 0, "Password libreria non corretta"},
    {185, 100, 0, "Impossibile cancellare libreria originale"},
    {186, 100, 0, "Impossibile sostituire libreria originale"},
    {187, 100, 0, "Nomi della libreria e del file uguali"},
    {188, 100, 0, "Impossibile scrivere carattere sul file"},
    {190, 100, 0, "Mittente non esistente"},
    {191, 100, 0, "Destinatario non esistente"},
    {192, 100, 0, "Flusso dati non autenticato"},
    {193, 100, 0, "Algoritmo hash non supportato"},
    {194, 100, 0, "Algoritmo crittazione non supportato"},
    {195, 100, 0, "Formato pkcs7/smime non congruo"},
    {196, 100, 0, "Certificato o crl non presente in busta pkcs7"},
    {197, 100, 0, "Formato ISO 9796-2 non congruo"},
    {198, 100, 0, "Formato pkcs7/smime non valido"},
    {199, 100, 0, "Busta pkcs7/smime gia' firmata/controfirmata"},
    {200, 100, 0, "Impossibile aprire file di input"},
    {201, 100, 0, "Impossibile leggere carattere dal file in input"},
    {202, 100, 0, "Impossibile chiudere file in input"},
    {203, 100, 0, "Impossibile aprire file in output"},
    {204, 100, 0, "Impossibile scrivere carattere nel file in output"},
    {205, 100, 0, "Impossibile chiudere file in output"},
    {206, 100, 0, "File di output esistente"},
    {207, 100, 0, "Impossibile aprire file della tabella"},
    {208, 100, 0, "Impossibile leggere file della tabella"},
    {209, 100, 0, "Impossibile chiudere file della tabella"},
    {210, 100, 0, "Dimensione errata del file della tabella"},
    {212, 100, 0, "Metodo non consentito nella macro"},
    {214, 100, 0, "Parametro obbligatorio mancante"},
    {215, 100, 0, "Parametro non consentito"},
    {216, 100, 0, "Argomento del parametro non consentito"},
    {217, 100, 0, "Delimitatore opzione non trovato"},
    {219, 100, 0, "Certificato gia' presente in CRL"},
    {220, 100, 0, "Archivi non compatibili"},
    {221, 100, 0, "Indice non compatibile con archivio"},
    {222, 100, 0, "Operatore non consentito"},
    {223, 100, 0, "Impossibile creare o scrivere file di output per registrazione informazioni"},
    {224, 100, 0, "Impossibile aprire file di importazione"},
    {225, 100, 0, "Impossibile creare o scrivere file di esportazione"},
    {226, 100, 0, "Formato del file di importazione non consentito"},
    {227, 100, 0, "Campo non presente nella definizione della chiave"},
    {228, 100, 0, "Elenco dei campi non consentito"},
    {229, 100, 0, "Archivio o indice esistente"},
    {230, 100, 0, "Chiave rsa non corrispondente"},
    {231, 100, 0, "Fallita cancellazione file temporaneo"},
    {232, 100, 0, "Impossibile aprire file chiave privata"},
    {233, 100, 0, "Impossibile aprire file da cifrare"},
    {234, 100, 0, "Impossibile leggere file da cifrare"},
    {235, 100, 0, "Impossibile chiudere file da cifrare"},
    {236, 100, 0, "Impossibile aprire file con certificato"},
    {237, 100, 0, "Impossibile aprire file cifrato"},
    {238, 100, 0, "Impossibile leggere file cifrato"},
    {239, 100, 0, "Impossibile scrivere file cifrato"},
    {240, 100, 0, "Impossibile chiudere file cifrato"},
    {241, 100, 0, "Impossibile leggere testata file cifrato"},
    {242, 100, 0, "Impossibile scrivere testata file cifrato"},
    {243, 100, 0, "Impossibile aprire file decifrato"},
    {244, 100, 0, "Impossibile scrivere file decifrato"},
    {245, 100, 0, "Impossibile chiudere file decifrato"},
    {246, 100, 0, "Errore in compressione file"},
    {247, 100, 0, "Errore in decompressione file"},
    {248, 100, 0, "Impossibile aprire file con crl"},
    {249, 100, 0, "File specificato e' vuoto"},
    {250, 100, 0, "Data non congrua"},
    {251, 100, 0, "Hash non congruo"},
    {252, 100, 0, "Pin non congruo"},
    {0, 0, 0, nullptr},
};

// A linear search that gives a pointer into the static table, so the caller has nothing to
// release. Code 0 finds nothing, since the end row is not compared.
const AlertRow* AlertFind(u16 code) {
  // A row ends the table only when both its code is 0 and its text is null.
  for (const AlertRow* row = AlertTable; row->code != 0 || row->text; ++row)
    if (row->code == code) return row;
  // Reached for 0 and for the gaps in the numbering, such as 211; callers must test the result, as
  // AlertText does.
  return nullptr;
}

// Tells only that a context is set. Whether a given frame was really opened is recorded in the
// mark from TraceEnter.
bool TraceActive() { return TraceContext != nullptr; }

// The first alert wins: with StatusWord at 0, raising 206 stores and returns 206; raising 204
// after that is still passed to the trace but returns 206. The result is thus the standing status,
// not necessarily the code passed in.
u16 AlertRaise(u16 code) {
  // Zero means no alert, so a caller may pass on a result without testing it first; nothing is
  // traced.
  if (code == 0) return StatusWord;
  // Comes before the status test, so that later alerts reach the trace even though they no longer
  // change the status.
  XtrAlert(TraceContext, code, static_cast<int>(UntranslatedCode));
  if (StatusWord == 0) StatusWord = code;
  return StatusWord;
}

// Unlike AlertRaise, makes this code the status whatever stood before, so the return value equals
// the argument and can serve as a handler's own result. With 0 it clears the status without a
// trace entry.
u16 AlertSet(u16 code) {
  AlertRaise(code);
  // Needed after AlertRaise, which leaves a status that is already set.
  StatusWord = code;
  return StatusWord;
}

namespace {
// AlertParam without closing a frame.
void AlertParamNote(u16 code, u16 param) {
  // Set before and apart from the status test below, so it follows the latest alert while
  // StatusWord keeps the first.
  LastAlertParam = param;
  XtrAlert(TraceContext, code, static_cast<int>(UntranslatedCode));
  // The note goes after the alert because its wording refers to the last one.
  if (TraceContext)
    XtrPrintf(TraceContext, "Note - last alert generated by parameter nr. %ld", static_cast<long>(param));
  // An earlier status is kept, as in AlertRaise.
  if (StatusWord == 0) StatusWord = code;
}
}  // namespace

// For a function whose own frame is the innermost: it notes the alert, closes that one frame and
// returns the status, so the caller can return the result directly and must not call TraceExit
// again.
u16 AlertParam(u16 code, u16 param) {
  AlertParamNote(code, param);
  return TraceExit();
}

// Closes the frame the mark stands for, together with those left open above it. If the mark's
// context is 0 no frame is closed, but the alert is still noted.
u16 AlertParam(u16 code, u16 param, TraceMark mark) {
  AlertParamNote(code, param);
  return TraceExit(mark);
}

// As AlertParam but the frame stays open, so the caller still owes a TraceExit.
u16 AlertArg(u16 code, u16 param) {
  // Returns before the note, so code 0 leaves LastAlertParam as it was.
  if (code == 0) return StatusWord;
  AlertParamNote(code, param);
  return StatusWord;
}

// Raises an alert with a printf-style reason. The reason goes only to the trace; the status
// follows the rule of AlertRaise. The arguments must match the format, as for printf.
u16 AlertWhy(u16 code, const char* format, ...) {
  if (code == 0) return StatusWord;
  if (TraceContext) {
    // The note is bounded; a longer reason is cut.
    static constexpr char kPrefix[] = "Note - last alert was generated because ";
    // The prefix takes 40 characters, so 4060 bytes are left for the reason: at most 4059
    // characters and the terminator.
    char note[4100];
    // sizeof copies the terminator too; the reason is then written from that position on, which is
    // why the next call starts at sizeof kPrefix - 1.
    std::memcpy(note, kPrefix, sizeof kPrefix);
    va_list values;
    va_start(values, format);
    std::vsnprintf(note + sizeof kPrefix - 1, sizeof note - (sizeof kPrefix - 1), format, values);
    va_end(values);
    // Must precede the note, which speaks of the last alert.
    XtrAlert(TraceContext, code, static_cast<int>(UntranslatedCode));
    // The finished text is passed as an argument and not as the format, so a percent sign in the
    // reason is printed as it is.
    XtrPrintf(TraceContext, "%s", note);
  } else {
    // Without a context the reason is not formatted at all, but the alert call is still made.
    XtrAlert(nullptr, code, static_cast<int>(UntranslatedCode));
  }
  if (StatusWord == 0) StatusWord = code;
  return StatusWord;
}

namespace {
// One translation, from a support code to the alert that stands for it.
struct CodeMap {
  // Must be 1000 or more, since MapLibCode returns smaller codes before it looks at the rows.
  u16 support;
  // A code of AlertTable, so that the mapped result has a text.
  u16 alert;
};
// Several support codes may share an alert, so the map cannot be reversed: 2010, 5003 and 5011 all
// give 216. The order of the rows does not matter as long as each support code appears once.
constexpr CodeMap kLibCodes[] = {
    {2010, 216}, {2011, 117}, {5003, 216}, {5006, 2},   {5007, 3},   {5008, 214},
    {5009, 215}, {5010, 215}, {5011, 216}, {5012, 217}, {5014, 212}, {6004, 3},
    {7000, 200}, {7002, 203}, {7003, 201}, {7004, 204}, {7006, 206},
};
}  // namespace

// Only converts; raising the result is left to the caller. For example 7006 gives 206, 206 stays
// 206, and 7001, which has no row, gives 30 with 7001 kept in UntranslatedCode.
u16 MapLibCode(u16 code) {
  // Alert codes and 0 pass unchanged, so mapping a result twice does no harm.
  if (code < 1000) return code;
  for (const CodeMap& row : kLibCodes)
    if (row.support == code) return row.alert;
  // Stored here so that it is in place when the caller raises 30, as the alert functions read it
  // at that moment.
  UntranslatedCode = code;
  return 30;
}

// Copies a text without its printf conversions: "Avviso %d del sistema Vantlib" becomes "Avviso
// del sistema Vantlib". Only the single character after the percent sign is dropped, so texts must
// keep to conversions of one letter. The output is never longer than the input, and out needs room
// for that length and the terminator.
u16 StrDropFormats(char* out, const char* in) {
  while (*in) {
    if (*in == '%') {
      ++in;
      // A percent sign at the very end has no letter after it; without this test the scan would
      // step over the terminator.
      if (*in) ++in;
      // One blank goes with the conversion, since the blank before it was already copied and two
      // would remain.
      if (*in == ' ') ++in;
      continue;
    }
    *out++ = *in++;
  }
  *out = '\0';
  return 0;
}

// Writes the text for a code in capitals and returns 0 in every case, so an unknown code shows
// only as "[?]". No length is passed: the buffer must hold the longest table text and its
// terminator.
u16 AlertText(u16 code, char* text) {
  if (code == 0) {
    std::strcpy(text, "OK");
    return 0;
  }
  // The table has no row for success, which is why 0 was answered above.
  const AlertRow* row = AlertFind(code);
  if (!row) {
    std::strcpy(text, "[?]");
    return 0;
  }
  // Done first, while the conversions still have the form the table gives them; the capitals are
  // then made in the caller's buffer.
  StrDropFormats(text, row->text);
  for (char* c = text; *c; ++c)
    if (*c >= 'a' && *c <= 'z') *c = static_cast<char>(*c - 'a' + 'A');
  return 0;
}

// Opens a trace frame and returns the mark that TraceExit needs to close exactly that frame. The
// mark is filled in only when there is a context and XtrEnter accepted the frame.
TraceMark TraceEnter(u16 id, const uintptr_t* args, size_t count) {
  TraceMark mark;
  if (TraceContext && XtrEnter(TraceContext, id, args, count)) {
    // The serial ties the mark to this context, so a mark kept until another context is active is
    // not applied to it.
    mark.context = TraceContext->serial;
    // Read after the frame was pushed, so the depth counts the new frame itself.
    mark.depth = XtrDepth(TraceContext);
  }
  return mark;
}

// Closes the innermost frame whoever opened it, so it suits only calls that are strictly paired.
// The status is returned with or without a trace, which lets a function end with it.
u16 TraceExit() {
  if (!TraceContext) return StatusWord;
  WCtrout(TraceContext);
  return StatusWord;
}

// Closes down to and including the marked frame. With a mark of depth 2 and a current depth of 4,
// frames 4, 3 and 2 are closed and frame 1 stays; with a current depth of 1 the loop does not run.
u16 TraceExit(TraceMark mark) {
  XtrCtx* ctx = TraceContext;
  // No frame was opened for this mark, tracing has stopped, or another context is active: in each
  // case there is nothing of ours to close.
  if (!mark.context || !ctx || ctx->serial != mark.context) return StatusWord;
  // Frames pushed after ours and never closed are closed first; a frame
  // already gone (its depth passed) is not closed twice.
  for (u32 depth = XtrDepth(ctx); depth >= mark.depth && depth > 0; depth = XtrDepth(ctx)) {
    // Takes off one frame per pass; the depth is read again afterwards to see that it really went
    // down, as the loop would otherwise not end.
    WCtrout(ctx);
    if (XtrDepth(ctx) >= depth) break;  // refused: nothing more to do
    // The marked frame was the one just closed; those below belong to the callers.
    if (depth == mark.depth) break;
  }
  return StatusWord;
}

}  // namespace qel
