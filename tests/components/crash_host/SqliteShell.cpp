// The part of the sqlite3 program that the tests use, for systems that lack
// it:
//
//   sqlite_shell DATABASE [SQL]
//
// Runs SQL, or else the statements read from standard input as they
// complete, printing each result row as its columns joined by '|' and a line
// feed (in binary mode: LF on every system), and each error as
// "Error: TEXT" on standard output. Output is flushed after every statement,
// so that a reader sees a row as soon as its statement ran. Exit code 1 when
// the database cannot be opened or a statement failed.

#include <fcntl.h>
#include <io.h>
#include <sqlite3.h>

#include <cstdio>
#include <iostream>
#include <string>

namespace {

int PrintRow(void*, int columns, char** values, char**) {
  for (int i = 0; i < columns; ++i) {
    if (i > 0) std::fputc('|', stdout);
    if (values[i] != nullptr) std::fputs(values[i], stdout);
  }
  std::fputc('\n', stdout);
  return 0;
}

bool Run(sqlite3* db, const std::string& sql) {
  char* error = nullptr;
  const bool ok = sqlite3_exec(db, sql.c_str(), PrintRow, nullptr, &error) == SQLITE_OK;
  if (!ok) std::printf("Error: %s\n", error != nullptr ? error : sqlite3_errmsg(db));
  sqlite3_free(error);
  std::fflush(stdout);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  _setmode(_fileno(stdout), _O_BINARY);
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: sqlite_shell DATABASE [SQL]\n");
    return 2;
  }
  sqlite3* db = nullptr;
  if (sqlite3_open(argv[1], &db) != SQLITE_OK) {
    std::printf("Error: unable to open database \"%s\": %s\n", argv[1], sqlite3_errmsg(db));
    sqlite3_close(db);
    return 1;
  }
  bool ok = true;
  if (argc == 3) {
    ok = Run(db, argv[2]);
  } else {
    std::string pending;
    for (std::string line; std::getline(std::cin, line);) {
      pending += line + "\n";
      if (sqlite3_complete(pending.c_str())) {
        ok = Run(db, pending) && ok;
        pending.clear();
      }
    }
  }
  sqlite3_close(db);
  return ok ? 0 : 1;
}
