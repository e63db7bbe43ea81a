/* Orvan porting kit: an existing game whose entry is
 *
 *   int main(int argc, char** argv)
 *
 * becomes an engine module with no change to its sources:
 *
 *   orvan_add_engine(mygame MAIN src/a.c src/b.c ...)
 *
 * (see docs/engine-guide.md, "Porting an existing SDL 1.2 game"). A game
 * built that way needs nothing from this header. A game that wants to know
 * more of the launcher includes it; everything here may be called from any
 * thread.
 */
#ifndef ORVAN_PORT_H
#define ORVAN_PORT_H

#ifdef __cplusplus
extern "C" {
#endif

/* Messages for the game (a second launch's "CommandLine|...|", a file opened
 * with the game as "OpenFile|<path>") wait in a queue of 32; when it is full
 * the oldest is dropped, and every message is logged as it arrives.
 * Takes the oldest waiting message into `text` (at most size - 1 bytes and a
 * terminator; a longer message is cut) and returns 1, or returns 0 when none
 * is waiting. */
int orvan_port_next_message(char* text, int size);

/* Asks the launcher for another cycle when this one ends: the game's main
 * runs again in the same process. Only a module built with
 * orvan_add_engine(... MAIN RESTART ...) honours it; returns 1 when it will,
 * else 0. */
int orvan_port_request_restart(void);

/* 1 while the game's main runs inside the launcher (always, for a module
 * built with MAIN); a source shared with a plain build can test for
 * ORVAN_PORT_MAIN, which orvan_add_engine defines for the module's sources. */
int orvan_port_in_cycle(void);

/* The game's save folder: "saves/" in the player's data folder (g_UserPath),
 * ending in '/', made on the first call, private to the player. It holds
 * nothing of the launcher's (whose log, output and reports are in
 * g_UserPath itself), so a game may take every file in it for a save.
 * Null when it cannot be used safely (a symbolic link or another user's
 * folder in its place, one that cannot be written; the log says why). */
const char* orvan_port_save_folder(void);

#ifdef __cplusplus
}
#endif

#endif
