// A plain C++ SDL 1.2 program, as a game that was never written for the
// launcher: its own main, SDL_Init and SDL_Quit, an atexit handler, exit() on
// a bad argument and a static with a destructor. orvan_add_engine(... MAIN
// ...) makes it an engine module unchanged.
#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <string>

static std::string s_greeting = "hello";

static void Bye() { std::printf("[ported] bye, video %d\n", SDL_WasInit(SDL_INIT_VIDEO) ? 1 : 0); }

int main(int argc, char* argv[]) {
  if (SDL_Init(SDL_INIT_VIDEO) < 0) return 1;
  std::atexit(Bye);
  std::printf("[ported] %s from %d arguments\n", s_greeting.c_str(), argc);
  if (argc > 1 && std::string(argv[1]) == "bad") {
    std::printf("[ported] bad argument\n");
    std::exit(2);
  }
  SDL_Quit();
  return 0;
}
