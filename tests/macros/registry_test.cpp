// Every macro of the registry: its help is made from the table that it
// parses with, so every option row of every sub-command is in the usage,
// every option the usage lists is one the parser accepts, and a required
// option is marked; the list of functions names every row. The registry
// also agrees with the exports of the shared library.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "macros/registry.h"
#include "support/alerts.h"
#include "support/macro_frame.h"
#include "support/option_parser.h"

namespace qel {
namespace {

// The help never runs the macro.
u16 QELCALL NeverCalled(const char*, const u32*, u16* status) {
  ADD_FAILURE() << "the front end called the macro for help";
  return *status = 1;
}

std::string Help(const FrontDesc& desc, const std::string& line) {
  ::testing::internal::CaptureStdout();
  u16 result = MacroCall(line.c_str(), &desc);
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(result, 0) << desc.name << " " << line;
  return out;
}

// The options of a usage text: each line that starts with blanks and a
// '-' names one; the value is the rest of the line (the parenthesised help
// and, after a line feed, what wrapped).
std::map<std::string, std::string> UsageOptions(const std::string& usage) {
  std::map<std::string, std::string> options;
  std::istringstream in(usage);
  std::string line, last;
  while (std::getline(in, line)) {
    size_t at = line.find_first_not_of(' ');
    if (at == std::string::npos) continue;
    if (at > 0 && line[at] == '-') {
      size_t end = line.find_first_of(" (", at);
      last = line.substr(at + 1, end - at - 1);
      EXPECT_EQ(options.count(last), 0u) << "listed twice: " << last;
      options[last] = line.substr(end);
    } else if (at > 0 && !last.empty()) {
      options[last] += "\n" + line;  // a wrapped help text
    } else {
      last.clear();
    }
  }
  return options;
}

// A value the parser takes for a row of type `type`.
std::string SampleValue(u16 type) {
  switch (type & ~kValUnsigned) {
    case kValSwitch: return "";
    case kValString: return " x";
    case kValDouble: return " 1.5";
    case kValDate: return " \"2024-02-29 12:00:00\"";
    default: return " 1";
  }
}

std::vector<const MacroEntry*> Built() {
  std::vector<const MacroEntry*> built;
  for (const MacroEntry* e = MacroTable; e->name; ++e)
    if (e->commands) built.push_back(e);
  return built;
}

TEST(MacroRegistry, NamesAndIdsAreUniqueAndFound) {
  std::set<std::string> names;
  std::set<u16> ids;
  for (const MacroEntry* e = MacroTable; e->name; ++e) {
    EXPECT_TRUE(names.insert(e->name).second) << e->name;
    EXPECT_TRUE(ids.insert(e->id).second) << e->name;
    EXPECT_EQ(MacroFind(e->name), e);
  }
  EXPECT_EQ(MacroFind("csym"), nullptr);  // export names are exact
  EXPECT_EQ(MacroFind(nullptr), nullptr);
  EXPECT_FALSE(Built().empty());
}

TEST(MacroRegistry, EveryRowAndOptionCarriesItsHelp) {
  for (const MacroEntry* e : Built()) {
    ASSERT_NE(MacroPurpose(*e), nullptr) << e->name;
    EXPECT_STRNE(MacroPurpose(*e), "") << e->name;
    for (const SubCmdRow* row = e->commands; row->name; ++row) {
      EXPECT_TRUE(row->description && *row->description) << e->name << " " << row->name;
      for (const OptRow* opt = row->rows; opt && opt->name; ++opt)
        EXPECT_TRUE(opt->help && *opt->help) << e->name << " " << row->name << " -" << opt->name;
    }
  }
}

TEST(MacroRegistry, UsageListsExactlyWhatTheParserAccepts) {
  std::set<std::string> common;
  for (const UsageRow* u = CommonUsage; u->name; ++u) common.insert(u->name);
  for (const MacroEntry* e : Built()) {
    const FrontDesc desc = MacroFront(*e, NeverCalled, e->name);
    for (const SubCmdRow* row = e->commands; row->name; ++row) {
      if (e->single && std::string(e->single) != row->name) continue;
      const std::string where = std::string(e->name) + " " + row->name;
      std::map<std::string, std::string> listed = UsageOptions(Help(desc, e->single ? "-h" : std::string(row->name)));
      // Every option row is in the usage, a required one marked so.
      for (const OptRow* opt = row->rows; opt && opt->name; ++opt) {
        ASSERT_EQ(listed.count(opt->name), 1u) << where << " -" << opt->name;
        EXPECT_EQ(listed[opt->name].find("obbligatorio") != std::string::npos, static_cast<u8>(opt->required) != 0)
            << where << " -" << opt->name << listed[opt->name];
      }
      // Every option of the usage is accepted by the rows MacroRun merges.
      OptRow* merged = OptMerge(CommonOptions, row->rows);
      ASSERT_NE(merged, nullptr);
      for (const auto& [name, help] : listed) {
        OptRow* target = OptGet(merged, name.c_str());
        ASSERT_NE(target, nullptr) << where << " lists -" << name;
        std::string text = "-" + name + SampleValue(target->value.type);
        EXPECT_EQ(OptParse(text.c_str(), merged, kOptNoRequired, nullptr), 0) << where << ": " << text;
        OptFreeValues(merged);
        for (OptRow* r = merged; r->name; ++r) r->present = 0;
        if (!common.count(name)) {
          bool own = false;
          for (const OptRow* opt = row->rows; opt && opt->name; ++opt) own = own || name == opt->name;
          EXPECT_TRUE(own) << where << " lists -" << name;
        }
      }
      ObjDelete(merged);
    }
    if (!e->single) {
      // The list of functions: every row, in the table's order.
      std::string list = Help(desc, "");
      size_t at = 0;
      for (const SubCmdRow* row = e->commands; row->name; ++row) {
        at = list.find("\n" + std::string(row->name) + " ", at);
        EXPECT_NE(at, std::string::npos) << e->name << " " << row->name;
      }
    }
  }
  ResetAlertsForTests();
}

// A macro the registry holds is exported by the library, and an exported
// macro is in the registry with its table: none is called without help.
TEST(MacroRegistry, AgreesWithTheSharedLibrary) {
  void* lib = dlopen(QEL_SHARED_LIB, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  for (const MacroEntry* e = MacroTable; e->name; ++e)
    EXPECT_EQ(dlsym(lib, e->name) != nullptr, e->commands != nullptr) << e->name;
  dlclose(lib);
}

}  // namespace
}  // namespace qel
