/* Loaded with LD_PRELOAD into the demo under the launcher: times each of the
 * game's SDL_Flip calls (where sdl12-compat scales and presents the picture)
 * and, after $ORVAN_FRAMES of them (default 300), appends to
 * $ORVAN_FRAME_TIME_FILE "<first frame, monotonic microseconds> <median flip
 * microseconds> <window width> <processor time of a frame, microseconds>"
 * and ends the process with status 0 (bench/scale.sh). The processor time is
 * the whole process's, all its threads (a software OpenGL's too), from the
 * first flip to the last, divided by the frames: unlike the flip's wall
 * time it hardly grows with the machine's load. */
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include <SDL.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

enum { kMaxFrames = 2000 };
static long long s_flips[kMaxFrames];
static int s_count;
static long long s_first;
static long long s_firstCpu;

static long long Now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (long long)t.tv_sec * 1000000 + t.tv_nsec / 1000;
}

static long long Cpu(void) {
  struct timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return (long long)t.tv_sec * 1000000 + t.tv_nsec / 1000;
}

static int Compare(const void* a, const void* b) {
  long long x = *(const long long*)a, y = *(const long long*)b;
  return x < y ? -1 : x > y;
}

int SDL_Flip(SDL_Surface* screen) {
  typedef int (*FlipFn)(SDL_Surface*);
  static FlipFn real;
  if (real == NULL) real = (FlipFn)dlsym(RTLD_NEXT, "SDL_Flip");
  const char* wanted = getenv("ORVAN_FRAMES");
  int frames = wanted != NULL ? atoi(wanted) : 300;
  if (frames < 1 || frames > kMaxFrames) frames = 300;
  long long start = Now();
  int result = real(screen);
  long long end = Now();
  if (s_count == 0) {
    s_first = end;
    s_firstCpu = Cpu();
  }
  s_flips[s_count++] = end - start;
  if (s_count == frames) {
    long long cpu = s_count > 1 ? (Cpu() - s_firstCpu) / (s_count - 1) : 0;
    qsort(s_flips, (size_t)s_count, sizeof s_flips[0], Compare);
    const char* path = getenv("ORVAN_FRAME_TIME_FILE");
    SDL_Surface* shown = SDL_GetVideoSurface();
    char line[128];
    int n = snprintf(line, sizeof line, "%lld %lld %d %lld\n", s_first, s_flips[s_count / 2], shown ? shown->w : 0, cpu);
    int fd = path != NULL ? open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600) : -1;
    if (fd < 0 || write(fd, line, (size_t)n) != n) _exit(3);
    close(fd);
    _exit(0);
  }
  return result;
}
