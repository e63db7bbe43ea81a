#include "tests/support/record.h"

#include <sqlite3.h>
#include <stdint.h>
#include <string.h>

#include "tests/support/test_support.h"

namespace orvan_test {

std::string RecordIdentity(pid_t pid, pid_t recorded) {
  std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  size_t pos = stat.rfind(')');
  if (pos == std::string::npos) return "";
  pos += 2;  // field 3
  for (int field = 3; field < 22; ++field) {
    pos = stat.find(' ', pos);
    if (pos == std::string::npos) return "";
    ++pos;
  }
  uint32_t words[2] = {(uint32_t)recorded, (uint32_t)std::stoull(stat.substr(pos))};
  unsigned char bytes[8];
  memcpy(bytes, words, 8);
  std::string hex;
  for (unsigned char b : bytes) {
    hex.push_back("0123456789ABCDEF"[b >> 4]);
    hex.push_back("0123456789ABCDEF"[b & 15]);
  }
  return hex;
}

bool WriteRecord(const std::string& db, const std::string& value) {
  return WritePreference(db, "com.brambleford.Test Game", "PSN", value);
}

bool WritePreference(const std::string& db, const std::string& domain, const std::string& key,
                     const std::string& value) {
  sqlite3* handle = nullptr;
  bool ok = sqlite3_open(db.c_str(), &handle) == SQLITE_OK;
  const std::string sql =
      "CREATE TABLE IF NOT EXISTS preferences (host TEXT NOT NULL, domain TEXT NOT NULL, key TEXT NOT NULL, "
      "value, PRIMARY KEY (host, domain, key)); INSERT OR REPLACE INTO preferences VALUES ('" + ThisHost() +
      "', '" + domain + "', '" + key + "', '" + value + "');";
  ok = ok && sqlite3_exec(handle, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(handle);
  return ok;
}

}  // namespace orvan_test
