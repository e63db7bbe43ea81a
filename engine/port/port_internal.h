/* What the porting kit's sources share among themselves; nothing here is
 * for a game. */
#ifndef ORVAN_PORT_INTERNAL_H
#define ORVAN_PORT_INTERNAL_H

#include <pthread.h>
#include <signal.h>

/* Within the module only: the launcher and other libraries keep the
 * originals. */
#define KIT_LOCAL __attribute__((visibility("hidden")))

/* The kit's own code, apart from the game's in the same module: code that
 * may hold the kit's lock, which a cycle that ends from a signal handler must
 * not leave held (orvan_port_signals.c). */
#define KIT_CODE __attribute__((section("orvan_kit_text")))

/* 1 while the game's main runs (until it returns or calls exit); read from
 * signal handlers. */
extern volatile sig_atomic_t g_portInMain KIT_LOCAL;
/* The thread that runs the game's main, and its kernel id. */
extern pthread_t g_portEngineThread KIT_LOCAL;
extern volatile sig_atomic_t g_portEngineTid KIT_LOCAL;

/* Ends the cycle from a signal handler of the game's on the engine's thread,
 * at a point where the game's own code was interrupted: back to vokRun as
 * exit() would, with `status`; `sig` names the handler's signal for the log. */
KIT_LOCAL void PortEndCycleFromSignal(int status, int sig) __attribute__((noreturn));

/* The signal part of the kit, called by vokRun: before main (the launcher's
 * handlers installed since are taken over) and after the cycle. */
KIT_LOCAL void PortSignalsCycleBegins(void);
KIT_LOCAL void PortSignalsCycleEnds(void);
/* 1 when the calling thread runs a handler of the game's now. exit() in one
 * is handled here and does not return; 0 when this is no handler's exit. */
KIT_LOCAL int PortSignalsExit(int status);

#endif
