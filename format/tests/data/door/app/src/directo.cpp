// Declares SQLite's sqlite3_exec by hand, without including its header.
extern "C" int sqlite3_exec(void*, const char*, void*, void*, char**);
