// Writes and reads preferences through the launcher's own store, for the test
// that kills a writer in the middle of a write (tests/integration/fault_test.cc).
// The current user's database is the one of $XDG_CONFIG_HOME.
//
//   prefs_writer fixed N        writes "fixed-0" .. "fixed-<N-1>", then exits 0
//   prefs_writer churn LOG      writes, replaces and removes "churn-*" keys
//                               until it is killed, durable and transient
//                               changes by turns; values of many sizes, so
//                               that writes touch several pages. Appends
//                               "b <round>" to LOG before each change, and
//                               "d <round>" after it when it returned 1, "f
//                               <round>" when it returned 0
//   prefs_writer check N LOG    reads every key back; prints "fixed K/N churn
//                               C bad B" and exits 0 only when all N fixed
//                               keys hold their values and every churn key
//                               holds what the last change LOG calls done
//                               left there, or what a later change that was
//                               refused or cut off would have left
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "launcher/internal.h"
#include "launcher/launcher.h"

namespace {

const char kDomain[] = "Prefs Writer";
const int kChurnKeys = 64;

std::string FixedValue(int i) { return "value of fixed key " + std::to_string(i); }

// "<round>:<length>:" followed by `length` letters, so that a reader can tell
// a whole value from a torn one. Short enough to be read back (1023
// characters), long enough that a write often moves rows between pages.
std::string ChurnValue(long round) {
  int length = static_cast<int>((round * 977) % 1000);
  std::string value = std::to_string(round) + ":" + std::to_string(length) + ":";
  value.append(static_cast<size_t>(length), static_cast<char>('a' + round % 26));
  return value;
}

bool WholeChurnValue(const char* text) {
  char* end = nullptr;
  long round = strtol(text, &end, 10);
  return end != text && *end == ':' && ChurnValue(round) == text;
}

int Fixed(int n) {
  for (int i = 0; i < n; ++i) {
    std::string key = "fixed-" + std::to_string(i);
    if (!SetSystemPreference(0, kDomain, key.c_str(), FixedValue(i).c_str())) {
      fprintf(stderr, "write of %s refused\n", key.c_str());
      return 1;
    }
  }
  return 0;
}

// What round `round` does to its key: every fifth removes it, the others
// write ChurnValue(round); odd rounds are transient changes, even ones
// durable.
bool Removes(long round) { return round % 5 == 4; }
std::string Key(long round) { return "churn-" + std::to_string(round % kChurnKeys); }

int Change(long round) {
  std::string key = Key(round);
  bool durable = round % 2 == 0;
  if (Removes(round)) {
    return durable ? RemoveSystemPreference(0, kDomain, key.c_str())
                   : RemoveTransientPreference(0, kDomain, key.c_str());
  }
  std::string value = ChurnValue(round);
  return durable ? SetSystemPreference(0, kDomain, key.c_str(), value.c_str())
                 : SetTransientPreference(0, kDomain, key.c_str(), value.c_str());
}

void Note(int fd, char what, long round) {
  char line[32];
  int n = snprintf(line, sizeof line, "%c %ld\n", what, round);
  if (write(fd, line, (size_t)n) != n) _exit(3);
}

int Churn(const char* log) {
  int fd = open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) {
    perror(log);
    return 1;
  }
  for (long round = 0;; ++round) {
    Note(fd, 'b', round);
    Note(fd, Change(round) ? 'd' : 'f', round);
  }
}

// The values each churn key may hold after the changes of LOG: "" for none.
// Writers follow one another, each starting again at round 0.
std::vector<std::set<std::string>> Allowed(const char* log) {
  std::vector<std::set<std::string>> allowed(kChurnKeys, std::set<std::string>{""});
  auto result = [](long round) { return Removes(round) ? std::string() : ChurnValue(round); };
  std::ifstream in(log);
  char what;
  long round;
  long open = -1;  // a change begun and not yet seen to end
  while (in >> what >> round) {
    if (what == 'b') {
      if (open >= 0) allowed[open % kChurnKeys].insert(result(open));  // cut off by the kill
      open = round;
    } else if (what == 'd') {
      allowed[round % kChurnKeys] = {result(round)};
      open = -1;
    } else {
      allowed[round % kChurnKeys].insert(result(round));
      open = -1;
    }
  }
  if (open >= 0) allowed[open % kChurnKeys].insert(result(open));
  return allowed;
}

int Check(int n, const char* log) {
  int fixed = 0;
  for (int i = 0; i < n; ++i) {
    std::string key = "fixed-" + std::to_string(i);
    const char* value = GetSystemPreference(0, kDomain, key.c_str(), nullptr);
    fixed += value != nullptr && FixedValue(i) == value;
  }
  std::vector<std::set<std::string>> allowed = Allowed(log);
  int churn = 0;
  int bad = 0;
  for (int i = 0; i < kChurnKeys; ++i) {
    std::string key = "churn-" + std::to_string(i);
    const char* value = GetSystemPreference(0, kDomain, key.c_str(), nullptr);
    churn += value != nullptr;
    if (value != nullptr && !WholeChurnValue(value)) {
      fprintf(stderr, "%s: torn value\n", key.c_str());
      ++bad;
    } else if (allowed[i].count(value != nullptr ? value : "") == 0) {
      fprintf(stderr, "%s: %s, not what the last change that returned 1 left\n", key.c_str(),
              value != nullptr ? value : "(none)");
      ++bad;
    }
  }
  printf("fixed %d/%d churn %d bad %d\n", fixed, n, churn, bad);
  return fixed == n && bad == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && strcmp(argv[1], "fixed") == 0) return Fixed(atoi(argv[2]));
  if (argc == 3 && strcmp(argv[1], "churn") == 0) return Churn(argv[2]);
  if (argc == 4 && strcmp(argv[1], "check") == 0) return Check(atoi(argv[2]), argv[3]);
  fprintf(stderr, "usage: prefs_writer fixed N | churn LOG | check N LOG\n");
  return 2;
}
