/* A plain program that keeps its files where plain programs do, made an
 * engine module by the porting kit with SAVE_HOME and SAVE_PATH
 * (tests/CMakeLists.txt). Each step is appended to $PG_LOG, one line each.
 *
 *   SV_MODE  "list": names the kit's save folder ("folder PATH", or
 *                "folder none") and every entry in it ("entry NAME"), then
 *                saves "slot1.sav" there
 *            "home": reads ~/.oldrc ("old TEXT", or "old none"), then
 *                writes ~/.gamerc through $HOME, ~/.pwrc through the
 *                password database's home, and, with SV_SCORES=1,
 *                SCORE_DIR "/scores" (a folder fixed at compile time) */
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include <dirent.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "orvan_port.h"

#ifndef SCORE_DIR
#define SCORE_DIR "/var/games/orvan-port-test"
#endif

static void Note(const char* what, const char* text) {
  const char* path = getenv("PG_LOG");
  if (path == NULL) return;
  FILE* f = fopen(path, "a");
  if (f == NULL) return;
  fprintf(f, "%s %s\n", what, text);
  fclose(f);
}

static void Write(const char* path, const char* text) {
  FILE* f = fopen(path, "w");
  if (f == NULL) {
    Note("cannot write", path);
    return;
  }
  fputs(text, f);
  fclose(f);
}

static int ByName(const void* a, const void* b) { return strcmp(*(char* const*)a, *(char* const*)b); }

int main(int argc, char** argv) {
  (void)argc;
  (void)argv;
  const char* mode = getenv("SV_MODE") != NULL ? getenv("SV_MODE") : "list";
  char path[4096];
  if (strcmp(mode, "list") == 0) {
    const char* folder = orvan_port_save_folder();
    Note("folder", folder != NULL ? folder : "none");
    if (folder == NULL) return 1;
    DIR* dir = opendir(folder);
    char* names[64];
    int count = 0;
    for (struct dirent* e; dir != NULL && (e = readdir(dir)) != NULL && count < 64;) {
      if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names[count++] = strdup(e->d_name);
    }
    if (dir != NULL) closedir(dir);
    qsort(names, (size_t)count, sizeof names[0], ByName);
    for (int i = 0; i < count; ++i) {
      Note("entry", names[i]);
      free(names[i]);
    }
    snprintf(path, sizeof path, "%sslot1.sav", folder);
    Write(path, "level 3\n");
    return 0;
  }
  const char* home = getenv("HOME");
  if (home == NULL) return 2;
  snprintf(path, sizeof path, "%s/.oldrc", home);
  char old[64] = "none";
  FILE* f = fopen(path, "r");
  if (f != NULL) {
    if (fgets(old, sizeof old, f) != NULL) old[strcspn(old, "\n")] = '\0';
    fclose(f);
  }
  Note("old", old);
  snprintf(path, sizeof path, "%s/.gamerc", home);
  Write(path, "volume 5\n");
  struct passwd* pw = getpwuid(getuid());
  if (pw != NULL) {
    snprintf(path, sizeof path, "%s/.pwrc", pw->pw_dir);
    Write(path, "name me\n");
  }
  if (getenv("SV_SCORES") != NULL && strcmp(getenv("SV_SCORES"), "1") == 0) {
    mkdir(SCORE_DIR, 0755);
    Write(SCORE_DIR "/scores", "100 me\n");
  }
  return 0;
}
