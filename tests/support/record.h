// The instance record as the launcher keeps it, for tests that plant one.
#ifndef ORVAN_TESTS_SUPPORT_RECORD_H
#define ORVAN_TESTS_SUPPORT_RECORD_H

#include <sys/types.h>

#include <string>

namespace orvan_test {

// The identity the record holds for the process the host knows as `pid`
// (16 hex digits: a process number and the low 32 bits of the start time,
// each in host order), with `recorded` as the number: the process's number
// inside its own PID namespace, say. "" when the process is gone.
std::string RecordIdentity(pid_t pid, pid_t recorded);

// Writes `value` as the "PSN" record of the test engine's game ("com.brambleford.Test
// Game") for this machine into the preferences database `db`, made when missing.
bool WriteRecord(const std::string& db, const std::string& value);
// Writes `value` under `domain` and `key` for this machine into `db` (texts
// without quotes).
bool WritePreference(const std::string& db, const std::string& domain, const std::string& key,
                     const std::string& value);

}  // namespace orvan_test

#endif
