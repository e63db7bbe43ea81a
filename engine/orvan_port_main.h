/* Read first by every C++ source of a module built with
 * orvan_add_engine(... MAIN ...): the game's main is renamed orvan_game_main
 * on the compiler's command line, and this declaration gives the renamed
 * function C linkage, so that the kit finds it under one name whatever the
 * language. */
#ifndef ORVAN_PORT_MAIN_H
#define ORVAN_PORT_MAIN_H
#ifdef __cplusplus
extern "C" int orvan_game_main(int argc, char** argv);
#endif
#endif
