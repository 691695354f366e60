// Generation configuration files: the label trees, the line reader, the
// three readers with their required values, the date check, and the small
// services of the generators (whole files, translation tables, bit lengths,
// key-file digests). The file format is described in asn/x509_config.h.
#include "asn/x509_config.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "asn/der.h"
#include "asn/node.h"
#include "asn/rsa_key.h"
#include "support/alerts.h"
#include "support/convert.h"
#include "support/file_layer.h"

namespace qel {
namespace {

// ---- Label trees ------------------------------------------------------------
//
// Row order is meaning: a part's index in its level is its share of the
// code, so rows are never reordered.

constexpr CfgLabelTree kNameParts[] = {
    {"countryName", nullptr},      {"stateOrProvinceName", nullptr}, {"localityName", nullptr},
    {"organizationName", nullptr}, {"organizationalUnitName", nullptr}, {"commonName", nullptr},
    {nullptr, nullptr}};
// Used for both validity and privateKeyUsagePeriod, so notBefore adds 0 and notAfter adds 1 to the
// code under either heading.
constexpr CfgLabelTree kDates[] = {{"notBefore", nullptr}, {"notAfter", nullptr}, {nullptr, nullptr}};
// The single leaf has index 0, which is why the slot runs for the address end in a 0 part.
constexpr CfgLabelTree kEmail[] = {{"emailAddress", nullptr}, {nullptr, nullptr}};
constexpr CfgLabelTree kAuthorityKeyId[] = {
    {"keyIdentifier", nullptr}, {"authorityCertIssuer", nullptr}, {nullptr, nullptr}};

// The index of subject is 3 and that of commonName is 5, so "subject.commonName" gets the code 3 *
// 256 + 5 = 773.
constexpr CfgLabelTree kRequestRoot[] = {
    {"version", nullptr},    {"algorithm", nullptr},  {"signedWith", nullptr},
    {"subject", kNameParts}, {"attributes", kEmail}, {"userTranslationTable", nullptr},
    {nullptr, nullptr}};

constexpr CfgLabelTree kBasicConstraints[] = {{"isCA", nullptr}, {"pathLenConstraint", nullptr}, {nullptr, nullptr}};
constexpr CfgLabelTree kPolicy[] = {{"poliID", nullptr},        {"cPSuri", nullptr},       {"organization", nullptr},
                                    {"noticeNumbers", nullptr}, {"explicitText", nullptr}, {nullptr, nullptr}};
// The nine names are stored through one run of nine slots, so their order here is also the order
// of the slots.
constexpr CfgLabelTree kKeyUsage[] = {
    {"digitalSignature", nullptr}, {"nonRepudiation", nullptr}, {"keyEncipherment", nullptr},
    {"dataEncipherment", nullptr}, {"keyAgreement", nullptr},   {"keyCertSign", nullptr},
    {"cRLSign", nullptr},          {"encipherOnly", nullptr},   {"decipherOnly", nullptr},
    {nullptr, nullptr}};
constexpr CfgLabelTree kNsCertType[] = {
    {"client", nullptr}, {"server", nullptr},  {"sMIME", nullptr},           {"objectSigning", nullptr},
    {"cA", nullptr},     {"sMIMECA", nullptr}, {"objectSigningCA", nullptr}, {nullptr, nullptr}};
// Entries 5 to 11, nsBaseUrl to nsComment, are leaves without a level below. They have two-part
// codes here, where the leaves of basicConstraints or keyUsage have three parts.
constexpr CfgLabelTree kCertificateExtensions[] = {
    {"basicConstraints", kBasicConstraints},
    {"certificatePolicy", kPolicy},
    {"keyUsage", kKeyUsage},
    {"issuerAltName", kEmail},
    {"nsCertType", kNsCertType},
    {"nsBaseUrl", nullptr},
    {"nsRevocationUrl", nullptr},
    {"nsCARevocationUrl", nullptr},
    {"nsRenewalUrl", nullptr},
    {"nsPolicyUrl", nullptr},
    {"nsSSLServerName", nullptr},
    {"nsComment", nullptr},
    {"privateKeyUsagePeriod", kDates},
    {"subjectKeyIdentifier", nullptr},
    {"authorityKeyIdentifier", kAuthorityKeyId},
    {nullptr, nullptr}};
constexpr CfgLabelTree kCertificateRoot[] = {
    {"version", nullptr},   {"algorithm", nullptr},  {"signedWith", nullptr},
    {"issuer", kNameParts}, {"validity", kDates},    {"extensions", kCertificateExtensions},
    {"userTranslationTable", nullptr}, {nullptr, nullptr}};

constexpr CfgLabelTree kCrlExtensions[] = {
    {"deltaCRLIndicator", nullptr}, {"issuerAltName", kEmail}, {"authorityKeyIdentifier", kAuthorityKeyId},
    {nullptr, nullptr}};
// The indexes differ from those of the certificate tree: issuer is 2 here and 3 there. A code
// therefore has a meaning only together with the tree it was made from.
constexpr CfgLabelTree kCrlRoot[] = {
    {"version", nullptr},    {"signedWith", nullptr},           {"issuer", kNameParts},
    {"thisUpdate", nullptr}, {"nextUpdate", nullptr},           {"crlExtensions", kCrlExtensions},
    {"userTranslationTable", nullptr}, {nullptr, nullptr}};

// ---- Slots of the codes -----------------------------------------------------
//
// Runs of consecutive codes that go to consecutive slots.
struct SlotRun {
  // First code of the run; the run covers the codes from here up to code + count - 1.
  u32 code;
  u32 slot;
  u32 count;
};

// Packs one index per byte, as CfgLabelCode does while it walks the tree. The two must agree, and
// no level may have more than 256 labels.
constexpr u32 Code(u32 a, u32 b) { return a << 8 | b; }
constexpr u32 Code(u32 a, u32 b, u32 c) { return (a << 8 | b) << 8 | c; }

// Code 773, subject.commonName, falls into the run that starts at Code(3, 0) = 768 and goes to
// slot kReqSubject + 5. The code of a heading alone, such as 3 for "subject", is in no run and is
// refused by Store.
constexpr SlotRun kRequestSlots[] = {
    {0, kReqVersion, 1},          {1, kReqAlgorithm, 1},         {2, kReqSignedWith, 1},
    {Code(3, 0), kReqSubject, 6}, {Code(4, 0), kReqEmailAddress, 1}, {5, kReqTranslationTable, 1},
};
// A label added to the certificate tree needs a run here as well, or its lines fail with
// kCfgNoSlot. The heading "extensions.keyUsage" alone gives Code(5, 2), which lies below the run
// starting at Code(5, 5) and so has no slot either.
constexpr SlotRun kCertificateSlots[] = {
    {0, kCrtVersion, 1},
    {1, kCrtAlgorithm, 1},
    {2, kCrtSignedWith, 1},
    {Code(3, 0), kCrtIssuer, 6},
    {Code(4, 0), kCrtNotBefore, 1},
    {Code(4, 1), kCrtNotAfter, 1},
    {Code(5, 0, 0), kCrtIsCA, 1},
    {Code(5, 0, 1), kCrtPathLen, 1},
    {Code(5, 1, 0), kCrtPoliID, 1},
    {Code(5, 1, 1), kCrtCpsUri, 4},  // cPSuri, organization, noticeNumbers, explicitText
    {Code(5, 2, 0), kCrtKeyUsage, 9},
    {Code(5, 3, 0), kCrtIssuerAltEmail, 1},
    {Code(5, 4, 0), kCrtNsCertType, 7},
    {Code(5, 5), kCrtNsStrings, 7},
    {Code(5, 12, 0), kCrtPkupNotBefore, 2},
    {Code(5, 13), kCrtSubjectKeyId, 1},
    {Code(5, 14, 0), kCrtAkiKeyId, 2},  // keyIdentifier, authorityCertIssuer
    {6, kCrtTranslationTable, 1},
};
constexpr SlotRun kCrlSlots[] = {
    {0, kCrlVersion, 1},           {1, kCrlSignedWith, 1},        {Code(2, 0), kCrlIssuer, 6},
    {3, kCrlThisUpdate, 1},        {4, kCrlNextUpdate, 1},        {Code(5, 0), kCrlDeltaIndicator, 1},
    {Code(5, 1, 0), kCrlIssuerAltEmail, 1}, {Code(5, 2, 0), kCrlAkiKeyId, 2}, {6, kCrlTranslationTable, 1},
};

// The certificate reader's reason has a blank before its '='.
template <size_t N>
u16 Store(const SlotRun (&runs)[N], u32 code, CfgSlot* slots, const char* value, bool blankBeforeEquals) {
  for (const SlotRun& run : runs) {
    // The first comparison keeps the unsigned subtraction from wrapping when the code lies before
    // the run.
    if (code < run.code || code - run.code >= run.count) continue;
    char* slot = slots[run.slot + (code - run.code)];
    // A value longer than kCfgSlotText characters is cut there, and strncpy then leaves no
    // terminator, so the next line writes it. For a shorter value strncpy fills the rest with
    // zeros, so a label given twice keeps only its last value.
    std::strncpy(slot, value, kCfgSlotText);
    slot[kCfgSlotText] = '\0';
    return 0;
  }
  if (blankBeforeEquals)
    AlertWhy(kAlertBadConfiguration, "ERRORE IN CONFIG: label-tag inesistente =%ld", static_cast<long>(code));
  else
    AlertWhy(kAlertBadConfiguration, "ERRORE IN CONFIG: label-tag inesistente=%ld", static_cast<long>(code));
  return kCfgNoSlot;
}

// The cast matters for bytes above 127: where char is signed they would reach isspace as negative
// numbers, for which its behaviour is undefined.
bool IsSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Whether a slot holds text.
bool Given(const char* slot) { return slot[0] != '\0'; }

// A missing required value: result 6 and its reason.
void Missing(u16* result, const char* reason) {
  *result = kCfgMissing;
  // The reason is passed as an argument and not as the format, so a percent sign in it would be
  // printed as it stands.
  AlertWhy(kAlertBadConfiguration, "%s", reason);
}

// Tests a date slot while nothing has failed yet; `pkup` for the dates of
// privateKeyUsagePeriod.
void CheckDate(u16* result, const char* slot, bool pkup = false) {
  // Only the first failure is reported: once a value is missing or a date is bad, the later calls
  // for the same record do nothing.
  if (*result != 0 || CfgDateCheck(slot) == 0) return;
  *result = kCfgBadDate;
  if (pkup)
    AlertWhy(kAlertBadConfiguration, "FORMATO DATA PKUP NON VALIDO=%s", slot);
  else
    AlertWhy(kAlertBadConfiguration, "FORMATO DATA NON VALIDO=%s", slot);
}

// The file layer raises its own alert (with AlertSet) when a file cannot be
// opened or closed; the configuration code reports such a failure with its
// own code, so the status word is put back as it was.
class StatusKept {
 public:
  // The status word is taken at construction, so the object must be created before the file call
  // whose effect Restore is to undo.
  StatusKept() : saved_(StatusWord) {}
  void Restore() const { StatusWord = saved_; }

 private:
  u16 saved_;
};

// Reads the lines of a configuration file into the slots: 0, 1 (not
// opened) or the code of the failing line.
using StoreFn = u16 (*)(u32 code, CfgSlot* slots, const char* value);
// Every line goes through CfgGetLine, CfgSplitLine, CfgLabelCode and `store`; the first one that
// fails ends the reading. The slots filled until then keep their text, and lineCount holds the
// number of the failing line.
u16 ReadLines(const char* fileName, u32 tree, CfgSlot* slots, u32 slotCount, StoreFn store, u32* lineCount) {
  // Empty slots mark the values that were not given; the tests for required values rely on it,
  // since the caller's record may hold anything.
  std::memset(slots, 0, sizeof(CfgSlot) * slotCount);
  *lineCount = 0;
  StatusKept status;
  UfFile* file = UfOpen(fileName, kUfText | kUfRead, nullptr, nullptr);
  if (!file) {
    status.Restore();
    AlertWhy(kAlertBadConfiguration, "IMPOSSIBILE APRIRE FILE CONFIG %s", fileName);
    return kCfgNotOpened;
  }
  u16 result = 0;
  char line[kCfgSlotSize];
  while (result == 0 && CfgGetLine(line, sizeof line, file)) {
    ++*lineCount;
    // Skipped lines are counted already, so the line number in the alert matches the file. Only
    // the first character is tested: a line of blanks is not skipped and fails in CfgSplitLine for
    // want of '='.
    if (line[0] == '\0' || line[0] == '#' || line[0] == '/') continue;
    char* value = nullptr;
    u32 code = 0;
    // Each step needs the one before it: the split ends the label with a terminator, and the code
    // selects the slot. `value` points into `line`, so `store` must copy it before the next line
    // is read.
    result = CfgSplitLine(line, &value);
    if (result == 0) result = CfgLabelCode(line, &code, tree);
    if (result == 0) result = store(code, slots, value);
    if (result != 0)
      AlertWhy(kAlertBadConfiguration, "ERRORE %d NEL FORMATO FILE CONFIG RIGA %d", result,
               static_cast<int>(*lineCount));
  }
  // A second snapshot is needed here. The first one dates from before the open, and restoring it
  // would also undo the status set by the alert of a failing line.
  StatusKept beforeClose;
  UfClose(file);
  beforeClose.Restore();
  return result;
}

// Gives the request runs the StoreFn signature, so that ReadLines can serve all three kinds of
// file.
u16 StoreRequestSlots(u32 code, CfgSlot* slots, const char* value) {
  return Store(kRequestSlots, code, slots, value, false);
}
u16 StoreCertificateSlots(u32 code, CfgSlot* slots, const char* value) {
  return Store(kCertificateSlots, code, slots, value, true);
}
u16 StoreCrlSlots(u32 code, CfgSlot* slots, const char* value) {
  return Store(kCrlSlots, code, slots, value, false);
}

constexpr u32 kReqSlotCount = sizeof(CfgReqRec::slot) / sizeof(CfgSlot);
constexpr u32 kCrtSlotCount = sizeof(CfgCrtRec::slot) / sizeof(CfgSlot);
constexpr u32 kCrlSlotCount = sizeof(CfgCrlRec::slot) / sizeof(CfgSlot);
// Breaks the build when a record changes size without this code being looked at. The counts of the
// certificate runs add up to exactly 48.
static_assert(kReqSlotCount == 12 && kCrtSlotCount == 48 && kCrlSlotCount == 17);

// Two decimal digits at p.
int Two(const char* p) { return (p[0] - '0') * 10 + (p[1] - '0'); }

}  // namespace

const CfgLabelTree* CfgTreeRoot(u32 tree) {
  switch (tree) {
    case kCfgTreeRequest:
      return kRequestRoot;
    case kCfgTreeCertificate:
      return kCertificateRoot;
    case kCfgTreeCrl:
      return kCrlRoot;
    default:
      return nullptr;
  }
}

char* CfgGetLine(char* buffer, u32 size, UfFile* stream) {
  if (!buffer || size == 0 || !stream) return nullptr;
  UfGets(stream, buffer, size);
  // An empty buffer means the end only together with end of file or an error. A last line without
  // a newline is still returned, because its text is in the buffer.
  if (buffer[0] == '\0' && (UfEof(stream) || UfError(stream))) return nullptr;
  const size_t n = std::strlen(buffer);
  if (n > 0 && buffer[n - 1] == '\n') buffer[n - 1] = '\0';
  return buffer;
}

u16 CfgSplitLine(char* line, char** value) {
  char* equals = std::strchr(line, '=');
  // The first '=' divides the line, so a value may contain further ones: "a=b=c" gives the label
  // "a" and the value "b=c". A line that starts with '=' has no label and is refused.
  if (!equals || equals == line) return kCfgBadLine;
  char* v = equals + 1;
  while (IsSpace(*v)) ++v;
  // The label-tag ends before the '=' without its trailing blanks; its
  // first character always stays, so a label of blanks is kept (and is
  // unknown), as is one that starts with a blank.
  *equals = '\0';
  // For "version = 1 " the label loses the blank before '=' and becomes "version"; the value,
  // trimmed at both ends, becomes "1".
  for (char* end = equals - 1; end > line && IsSpace(*end); --end) *end = '\0';
  // A value of nothing but blanks is empty by now and is refused, so no line can set a slot to
  // empty text. The test also ensures that v has a last character for the trimming below.
  if (line[0] == '\0' || v[0] == '\0') return kCfgBadLine;
  for (char* end = v + std::strlen(v) - 1; end > v && IsSpace(*end); --end) *end = '\0';
  *value = v;
  return 0;
}

// Walks down one level per dotted part and adds the index of each part to the code. For
// "extensions.keyUsage.cRLSign" in the certificate tree it gets 5, then 0x500 + 2 = 0x502, then
// 0x50200 + 6 = 0x50206. The label is changed on the way: each dot becomes a terminator.
u16 CfgLabelCode(char* labelTag, u32* code, u32 tree) {
  const CfgLabelTree* level = CfgTreeRoot(tree);
  *code = 0;
  for (char* part = labelTag; part;) {
    char* dot = std::strchr(part, '.');
    if (dot) *dot = '\0';
    u32 index = 0;
    while (level && level[index].label && std::strcmp(level[index].label, part) != 0) ++index;
    // An unknown tree number gives a null level and ends here too, with the same result as a label
    // that is not in the table. Comparison is exact, so case counts.
    if (!level || !level[index].label) {
      AlertWhy(kAlertBadConfiguration, "ERRORE IN CONFIG: label-tag inesistente");
      return kCfgUnknownLabel;
    }
    *code += index;
    // The code is shifted only when another part follows, so a heading given alone keeps a short
    // code that no slot run contains.
    if (level[index].sub && dot) {
      *code <<= 8;
      level = level[index].sub;
    }
    part = dot ? dot + 1 : nullptr;
  }
  return 0;
}

u16 CfgStoreReq(u32 code, CfgReqRec* record, const char* value) { return StoreRequestSlots(code, record->slot, value); }
u16 CfgStoreCrt(u32 code, CfgCrtRec* record, const char* value) {
  return StoreCertificateSlots(code, record->slot, value);
}
u16 CfgStoreCrl(u32 code, CfgCrlRec* record, const char* value) { return StoreCrlSlots(code, record->slot, value); }

u16 CfgReadReq(const char* fileName, CfgReqRec* record, u32* lineCount) {
  u16 result = ReadLines(fileName, kCfgTreeRequest, record->slot, kReqSlotCount, StoreRequestSlots, lineCount);
  const CfgSlot* s = record->slot;
  if (!Given(s[kReqVersion])) Missing(&result, "PARAMETRO MANCANTE NEL CONFIG=version           ");
  if (!Given(s[kReqAlgorithm])) Missing(&result, "PARAMETRO MANCANTE NEL CONFIG=algorithm         ");
  if (!Given(s[kReqSignedWith])) Missing(&result, "PARAMETRO MANCANTE NEL CONFIG=signedWith        ");
  // Slot 5 of the subject is commonName, by its index in kNameParts. Either this name or the
  // e-mail address is enough to identify the subject.
  if (!Given(s[kReqSubject + 5]) && !Given(s[kReqEmailAddress]))
    Missing(&result, "PARAMETRO MANCANTE NEL CONFIG=commonName or emailAddress");
  return result;
}

u16 CfgReadCrt(const char* fileName, CfgCrtRec* record, u32* lineCount) {
  u16 result =
      ReadLines(fileName, kCfgTreeCertificate, record->slot, kCrtSlotCount, StoreCertificateSlots, lineCount);
  const CfgSlot* s = record->slot;
  if (!Given(s[kCrtVersion])) Missing(&result, "PARAMETRO MANCANTE NEL CONFIG=version   ");
  if (!Given(s[kCrtAlgorithm])) Missing(&result, "PARAMETRO MANCANTE NEL CONFIG=algorithm ");
  if (!Given(s[kCrtSignedWith])) Missing(&result, "PARAMETRO MANCANTE NEL CONFIG=signedWith");
  if (!Given(s[kCrtNotBefore])) Missing(&result, "PARAMETRO MANCANTE NEL CONFIG=notBefore ");
  if (!Given(s[kCrtNotAfter])) Missing(&result, "PARAMETRO MANCANTE NEL CONFIG=notAfter  ");
  // The address that can stand in for the issuer's commonName is the one given under
  // extensions.issuerAltName.
  if (!Given(s[kCrtIssuer + 5]) && !Given(s[kCrtIssuerAltEmail]))
    Missing(&result, "PARAMETRO MANCANTE NEL CONFIG=commonName or emailAddress ");
  // The date tests come after the tests for required values, because CheckDate does nothing once a
  // result is set. An absent notBefore is thus reported as missing and not also as a bad date.
  CheckDate(&result, s[kCrtNotBefore]);
  CheckDate(&result, s[kCrtNotAfter]);
  // These dates are optional. The test for text is needed because CfgDateCheck refuses an empty
  // string, having found no digits in it.
  if (Given(s[kCrtPkupNotBefore])) CheckDate(&result, s[kCrtPkupNotBefore], true);
  if (Given(s[kCrtPkupNotAfter])) CheckDate(&result, s[kCrtPkupNotAfter], true);
  // The authority key can be named by identifier or by issuer certificate, not by both. The
  // conflict is reported through Missing, so it has the same result code as an absent value.
  if (result == 0 && Given(s[kCrtAkiKeyId]) && Given(s[kCrtAkiCertFile]))
    Missing(&result, "ERR CONF: sono presenti sia AKIkeyIdentifier che AKIauthorityCertIssuer");
  return result;
}

u16 CfgReadCrl(const char* fileName, CfgCrlRec* record, u32* lineCount) {
  u16 result = ReadLines(fileName, kCfgTreeCrl, record->slot, kCrlSlotCount, StoreCrlSlots, lineCount);
  const CfgSlot* s = record->slot;
  if (!Given(s[kCrlVersion])) Missing(&result, "PARAMETRO MANCANTE NEL CONFIG=version   ");
  if (!Given(s[kCrlSignedWith])) Missing(&result, "PARAMETRO MANCANTE NEL CONFIG=signedWith");
  if (!Given(s[kCrlThisUpdate])) Missing(&result, "PARAMETRO MANCANTE NEL CONFIG=thisUpdate");
  CheckDate(&result, s[kCrlThisUpdate]);
  // nextUpdate may be left out, but when given it must have a valid form. It is not compared with
  // thisUpdate.
  if (Given(s[kCrlNextUpdate])) CheckDate(&result, s[kCrlNextUpdate]);
  return result;
}

// Accepts 12 digits with a two-digit year or 14 with a four-digit one, followed by Z or an offset.
// Both are brought to the 14-digit form in `form`, so that one set of range tests serves for both.
// A null pointer passes as valid.
u16 CfgDateCheck(const char* text) {
  if (!text) return 0;
  // Longer than any valid text: invalid whatever follows.
  constexpr size_t kLongest = 19;
  // The scan stops after 20 characters, so a longer text yields n = 20, which both branches below
  // refuse before copying.
  const size_t n = strnlen(text, kLongest + 1);
  size_t digits = 0;
  while (digits < n && IsDigit(text[digits])) ++digits;
  char form[kLongest + 1];
  if (digits == 12) {
    // The century adds two characters, so at most 17 may come in. The copy of n + 1 bytes, with
    // the terminator, then just fills the 20 bytes of `form`.
    if (n + 2 > kLongest) return kCfgBadDate;
    // Years 00 to 49 become 2000 to 2049, and 50 to 99 become 1950 to 1999. The lower limit of
    // 1970 below then refuses 50 to 69.
    form[0] = Two(text) < 50 ? '2' : '1';
    form[1] = Two(text) < 50 ? '0' : '9';
    std::memcpy(form + 2, text, n + 1);
  } else if (digits == 14) {
    if (n > kLongest) return kCfgBadDate;
    std::memcpy(form, text, n + 1);
  } else {
    return kCfgBadDate;
  }
  const size_t length = std::strlen(form);
  // Fourteen digits and at least one zone character are needed; a text without a zone ends here.
  if (length < 15) return kCfgBadDate;
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const int year = Two(form) * 100 + Two(form + 2);
  const int month = Two(form + 4), day = Two(form + 6);
  const int hour = Two(form + 8), minute = Two(form + 10), second = Two(form + 12);
  if (year < 1970 || year > 2049 || month < 1 || month > 12 || day < 1) return kCfgBadDate;
  // Division by 4 is enough for leap years in the accepted range: its only century year is 2000,
  // which is a leap year.
  const int monthDays = kDays[month - 1] + (month == 2 && year % 4 == 0 ? 1 : 0);
  if (day > monthDays || hour > 23 || minute > 59 || second > 59) return kCfgBadDate;
  switch (form[14]) {
    case 'Z':
      return length == 15 ? 0 : kCfgBadDate;
    case '+':
    case '-':
      // An offset form is exactly 14 digits, a sign and hhmm, 19 characters in all, as in
      // 20240229120000+0100.
      if (length != 19) return kCfgBadDate;
      for (size_t i = 15; i < 19; ++i)
        if (!IsDigit(form[i])) return kCfgBadDate;
      return Two(form + 15) <= 23 && Two(form + 17) <= 59 ? 0 : kCfgBadDate;
    default:
      return kCfgBadDate;
  }
}

u16 FileReadAll(const char* fileName, u8* buffer, const u32* capacity, u32* length) {
  *length = 0;
  StatusKept status;
  UfFile* file = UfOpen(fileName, 8 | kUfRead, nullptr, nullptr);
  if (!file) {
    status.Restore();
    return kAlertCannotOpenPrivateKey;
  }
  // Read until the buffer is full or the file ends; a file that fills the
  // whole buffer may go on past it, so it is refused.
  u32 got = 0;
  while (got < *capacity) {
    const u32 n = UfRead(file, buffer + got, *capacity - got);
    if (n == 0) break;
    got += n;
  }
  *length = got;
  // The error state has to be read before UfClose, since the file must not be used after it.
  const bool failed = UfError(file) != 0;
  const bool closeFailed = UfClose(file) != 0;
  status.Restore();
  // The buffer must be at least one byte larger than the largest file to accept: with a capacity
  // of 100, a file of 99 bytes passes and one of 100 is refused. An empty file is refused too. The
  // failures share one code, and the status word is put back, so reporting is left to the caller.
  if (failed || closeFailed || got == 0 || got >= *capacity) return kAlertCannotOpenPrivateKey;
  return 0;
}

u16 CfgLoadXlat(const char* fileName, u8 table[256]) {
  // Without a file name the built-in EBCDIC to ASCII table is used.
  if (!fileName || fileName[0] == '\0') {
    std::memcpy(table, EbcdicToAscii.data(), 256);
    return 0;
  }
  std::FILE* file = std::fopen(fileName, "rb");
  if (!file) {
    AlertWhy(kAlertCannotOpenTable, "IMPOSSIBILE APRIRE FILE %s", fileName);
    return kAlertCannotOpenTable;
  }
  // Only the first 256 bytes count, and a longer file is accepted. After a short one the table is
  // partly overwritten, so it must not be used when the result is not 0.
  const size_t got = std::fread(table, 1, 256, file);
  u16 result = 0;
  // The file is closed before the size is judged, so it is released on the short-file path too. If
  // both go wrong, both alerts are raised and the result is that of the close.
  if (std::fclose(file) != 0) {
    AlertRaise(kAlertCannotCloseTable);
    result = kAlertCannotCloseTable;
  }
  if (got < 256) {
    AlertRaise(kAlertTableSize);
    if (result == 0) result = kAlertTableSize;
  }
  return result;
}

// Source and target are the same buffer, so the text is replaced where it stands. The length comes
// from strlen, so the terminator is not translated.
u16 CfgXlatText(char* text, const u8* table) {
  const u32 n = static_cast<u32>(std::strlen(text));
  const u16 direction = 0;
  u16 status = 0;
  u8* bytes = reinterpret_cast<u8*>(text);
  return CONVALF(bytes, &n, bytes, table, &direction, &status);
}

// number[0] is the count of 16-bit digits, which follow with the most significant first. For {2,
// 0, 5} the leading zero digit is skipped, one digit leaves 16 bits, and 13 shifts bring the top
// bit of 5 into place: 16 - 13 = 3.
u16 MpBitLen(const u16* number) {
  if (!number || number[0] == 0) return 0;
  const u32 count = number[0];
  u32 i = 1;
  while (i <= count && number[i] == 0) ++i;
  // A number whose digits are all zero has length 0. Leaving here also guarantees a nonzero digit
  // below, without which the shifting loop would not end.
  if (i > count) return 0;
  u32 bits = 16 * (count - i + 1);
  for (u16 top = number[i]; !(top & 0x8000); top = static_cast<u16>(top << 1)) --bits;
  // MpNums have at most 1024 digits; a longer array would not fit the
  // 16-bit result, which then holds its largest value rather than wrap.
  return bits > 0xFFFF ? 0xFFFF : static_cast<u16>(bits);
}

// Returns the digest stored in the key file; it is not computed again from the contents. `digest`
// is written only on success.
u16 KeyFileDigest(const u8* der, u32 length, u8 digest[8]) {
  // The key part may hold the private numbers in the clear.
  AsnSecretTree tree(DERparse(der, length));
  if (!tree) {
    AlertRaise(kAlertAsnParse);
    return kAlertAsnParse;
  }
  const AsnNode* root = tree.get();
  // The tests run from left to right, and the count of 4 is checked before any child is read. The
  // length of 8 in the last test is what allows the fixed-size copy below.
  const bool shaped = root->kind == kAsnConstructed && root->count == 4 && root->kids[1]->kind == kAsnConstructed &&
                      AsnIsSeq(root->kids[1]) && root->kids[2]->kind == kAsnConstructed && AsnIsSeq(root->kids[2]) &&
                      root->kids[3]->kind == kAsnOctets && root->kids[3]->len == 8;
  if (!shaped) {
    AlertRaise(kAlertBadRsaKey);
    return kAlertBadRsaKey;
  }
  std::memcpy(digest, root->kids[3]->val, 8);
  return 0;
}

}  // namespace qel
