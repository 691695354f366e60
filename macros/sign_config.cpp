// The signing configuration file, the signing time and the signer's extra
// attribute sets; the format is described in sign_config.h.
#include "macros/sign_config.h"

#include <cctype>
#include <cstring>
#include <new>

#include "asn/x509_config.h"
#include "asn/x509_extensions.h"
#include "asn/x509_time.h"
#include "support/alerts.h"
#include "support/clock.h"
#include "support/file_layer.h"
#include "support/values.h"

namespace qel {
namespace {

// Row order is meaning: a name's index in its level is its share of the
// code.
constexpr CfgLabelTree kAuthenticated[] = {{"emailAddress", nullptr}, {"signingTime", nullptr}, {nullptr, nullptr}};
constexpr CfgLabelTree kSignRoot[] = {
    {"hash", nullptr},          {"senderCertificate", nullptr}, {"certificateToBeEnveloped", nullptr},
    {"crlToBeEnveloped", nullptr}, {"authenticated", kAuthenticated}, {"userTranslationTable", nullptr},
    {nullptr, nullptr}};

constexpr u32 kLineSize = 256;
constexpr u16 kUnknownLabel = 3;

const char* TextOption(const OptRow* rows, const char* name) {
  const OptRow* row = OptGet(rows, name);
  return row && row->present && row->value.type == kValString ? row->value.text : nullptr;
}

// The decimal number a value starts with; false when it does not start
// with a digit. Large numbers stop growing rather than wrap: any of them
// is out of every range here.
bool LeadingNumber(const char* value, u32* number) {
  if (!std::isdigit(static_cast<unsigned char>(value[0]))) return false;
  u32 n = 0;
  for (const char* p = value; std::isdigit(static_cast<unsigned char>(*p)); ++p)
    n = n > 100000 ? n : n * 10 + static_cast<u32>(*p - '0');
  *number = n;
  return true;
}

// The first alert of a file stands; the reading goes on after the value
// alerts.
class FirstAlert {
 public:
  void Raise(u16 code) {
    AlertRaise(code);
    if (result_ == 0) result_ = code;
  }
  // An alert raised (and so already recorded) by a callee.
  void Took(u16 code) {
    if (result_ == 0) result_ = code;
  }
  u16 result() const { return result_; }

 private:
  u16 result_ = 0;
};

// One "label = value" line into the record.
void TakeLine(u32 code, const char* value, SignCfg* record, FirstAlert* alerts) {
  u32 number = 0;
  switch (code) {
    case kSignCfgHash:
      if (!LeadingNumber(value, &number) || number > 2)
        alerts->Raise(kAlertBadConfiguration);
      else
        record->hash = static_cast<i32>(number);
      break;
    case kSignCfgSender:
      record->senderCertFile = value;
      break;
    case kSignCfgCertificate:
      record->certFiles.emplace_back(value);
      break;
    case kSignCfgCrl:
      record->crlFiles.emplace_back(value);
      break;
    case kSignCfgXlatFile:
      record->xlatFile = value;
      break;
    case kSignCfgAuthEmail:
      if (!LeadingNumber(value, &number) || number > 1)
        alerts->Raise(kAlertBadConfiguration);
      else
        record->emailFlag = static_cast<i32>(number);
      break;
    case kSignCfgAuthTime:
      if (!LeadingNumber(value, &number))
        alerts->Raise(kAlertBadConfiguration);
      else
        record->timeFlag = number != 0 ? 1 : 0;
      break;
    default:  // a label of no value of its own: "authenticated"
      alerts->Raise(kAlertDbBadFieldType);
      break;
  }
}

// The lines of the open file; true when a line ended the reading.
bool ReadLines(UfFile* file, SignCfg* record, FirstAlert* alerts) {
  char line[kLineSize];
  while (SignCfgGetLine(file, line, sizeof line)) {
    if (line[0] == '\0' || line[0] == '#' || line[0] == '/') continue;
    char* value = nullptr;
    if (CfgSplitLine(line, &value) != 0) return true;
    u32 code = 0;
    if (SignCfgLabelCode(line, &code) != 0) {
      alerts->Took(kAlertBadConfiguration);
      return true;
    }
    TakeLine(code, value, record, alerts);
  }
  return false;
}

// One attribute SEQUENCE { type, SET { value } }, or NULL.
AsnNode* Attribute(i32 row, AsnEntry value) {
  using E = AsnEntry;
  AsnTree values(AsnBuild(kAsnTagSet, {value}));
  if (!values || values->count != 1) return nullptr;
  AsnTree attribute(AsnBuild(kAsnTagSequence, {E::OidRow(row), E::Own(values.release())}));
  if (!attribute || attribute->count != 2) return nullptr;
  return attribute.release();
}

// The set of the values whose flag is `flag`.
AsnNode* AttributeSet(const SignCfg* record, i32 flag, bool* failed) {
  if (failed) *failed = false;
  const bool email = !record->email.empty() && record->emailFlag == flag;
  const bool time = !record->signingTime.empty() && record->timeFlag == flag;
  if (!email && !time) return nullptr;
  AsnTree set(AsnNewConstructed(kAsnTagSet));
  bool ok = set != nullptr;
  if (ok && email) {
    AsnNode* attribute = Attribute(kOidEmailAddress, AsnEntry::Ia5(record->email.c_str()));
    ok = attribute && AsnAdd(set.get(), attribute);
    if (!ok) AsnFree(attribute);
  }
  if (ok && time) {
    AsnNode* attribute = Attribute(kOidSigningTime, AsnEntry::Time(record->signingTime.c_str()));
    ok = attribute && AsnAdd(set.get(), attribute);
    if (!ok) AsnFree(attribute);
  }
  if (ok) return set.release();
  if (failed) *failed = true;
  return nullptr;
}

// The DER time text of a UTC time: UTCTime for 1950 to 2049, else
// GeneralizedTime; false for a year outside 0 to 9999.
bool DerTime(const X509Time& utc, std::string* text) {
  char generalized[16];
  if (!X509TimeGeneralized(utc, generalized)) return false;
  *text = utc.year >= 1950 && utc.year <= 2049 ? generalized + 2 : generalized;
  return true;
}

}  // namespace

void SignCfgFree(SignCfg* record) { *record = SignCfg{}; }

char* SignCfgGetLine(UfFile* file, char* buffer, u32 size) { return CfgGetLine(buffer, size, file); }

u16 SignCfgLabelCode(char* label, u32* code) {
  const CfgLabelTree* level = kSignRoot;
  *code = 0;
  for (char* name = label; name;) {
    char* dot = std::strchr(name, '.');
    if (dot) *dot = '\0';
    u32 index = 0;
    while (level && level[index].label && std::strcmp(level[index].label, name) != 0) ++index;
    // A name after one without a sub-level is not in any level.
    if (!level || !level[index].label) {
      AlertWhy(kAlertBadConfiguration, "ERRORE IN CONFIG: label-tag inesistente");
      return kUnknownLabel;
    }
    *code += index;
    if (dot) *code <<= 8;
    level = level[index].sub;
    name = dot ? dot + 1 : nullptr;
  }
  return 0;
}

u16 SignCfgRead(const OptRow* rows, const char* option, SignCfg* record) {
  SignCfgFree(record);
  const char* name = TextOption(rows, option);
  u16 code = 0;
  UfFile* file = name ? UfOpen(name, kUfText | kUfRead, nullptr, &code) : nullptr;
  if (!file) {
    AlertRaise(kAlertCannotOpenInput);
    return kAlertCannotOpenInput;
  }
  FirstAlert alerts;
  try {
    if (ReadLines(file, record, &alerts) && alerts.result() == 0) alerts.Raise(kAlertBadConfiguration);
  } catch (const std::bad_alloc&) {
    alerts.Raise(kAlertNoMemory);
  }
  // The file layer raises its own code for a failed close; the reader
  // reports its own.
  const u16 before = StatusWord;
  if (UfClose(file) != 0) {
    StatusWord = before;
    alerts.Raise(kAlertDbCannotCloseDefinition);
  }
  if (alerts.result() != 0) SignCfgFree(record);
  return alerts.result();
}

u16 SignCfgLoadTable(SignCfg* record) {
  record->xlatTable = nullptr;
  return 0;
}

u16 SignCfgTime(const OptRow* rows, SignCfg* record) {
  record->signingTime.clear();
  const char* date = TextOption(rows, "date");
  if (!date) return 0;
  // Only "0" is the current time: a text that merely starts with '0' is a
  // date of 2000 to 2009.
  if (std::strcmp(date, "0") == 0) {
    record->signingTime = P7UtcNow(ClockSecs());
    return 0;
  }
  X509Time utc{};
  if (!X509TimeFromText(date, &utc) || !DerTime(utc, &record->signingTime)) {
    record->signingTime.clear();
    AlertRaise(kAlertDbBadDate);
    return kAlertDbBadDate;
  }
  return 0;
}

std::string SignCfgEmail(const SignCfg* record) {
  AsnTree email(CrtEmail(record->senderCert.get(), true));
  if (!email || !email->val || email->len == 0) return {};
  // An address is a text: it ends at a NUL it may hold.
  return std::string(reinterpret_cast<const char*>(email->val), strnlen(reinterpret_cast<const char*>(email->val), email->len));
}

bool P7DateCheck(const char* text) {
  X509Time utc{};
  return text && X509TimeFromText(text, &utc);
}

std::string P7UtcNow(u32 seconds) {
  DateTime date{};
  SecsToDate(seconds, &date);
  const X509Time utc{date.year, date.month, date.day, date.hour, date.minute, date.second};
  std::string text;
  DerTime(utc, &text);
  return text;
}

AsnNode* P7AuthAttrsExtra(const SignCfg* record, bool* failed) { return AttributeSet(record, 1, failed); }

AsnNode* P7UnauthAttrs(const SignCfg* record, bool* failed) { return AttributeSet(record, 0, failed); }

}  // namespace qel
