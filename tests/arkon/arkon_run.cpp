// The archiver's test driver: runs one ARKON command line and prints its
// result on a line of its own after the program's output.
//
//   arkon_run '-C5 lib.ark data -M'
//
// The words of several arguments are joined with blanks. The exit status is
// the result (0 on success).
#include <algorithm>
#include <cstdio>
#include <string>

#include "arkon/program.h"

int main(int argc, char** argv) {
  std::string text;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) text += ' ';
    text += argv[i];
  }
  u16 length = static_cast<u16>(std::min<size_t>(text.size(), 0xFFFF));
  u16 result = 0;
  i16 code = qel::arkon::ArkonMain(text.c_str(), &length, &result);
  std::printf("\n%d\n", code);
  return code;
}
