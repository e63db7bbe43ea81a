// The running game's side of a second launch, and the sending side: the
// channel's messages are queued on the channel's thread and handed to the
// engine on the engine's own thread, from inside its SDL event calls.
#ifndef ORVAN_LAUNCHER_RELAY_H
#define ORVAN_LAUNCHER_RELAY_H

#include "launcher/internal.h"

// The guard, under its lock. RelayListen: starts the channel for this game
// (1), finds another game answering on it (-1: hand over), or cannot have
// one (0: the game runs without, which is logged).
int RelayListen(void) ORVAN_HIDDEN;
// Whether a live recorded process is a game to hand over to: 1 when a game
// answers on the channel, when the process is another user's and runs
// this game's program, or when the channel cannot be asked; 0
// when nothing of this game answers (a reused id, another program, a number
// from another PID namespace, a record planted by whoever could write it).
int RelayRecordAnswers(const struct PlatformProcessId* recorded) ORVAN_HIDDEN;
// A game known to run (it holds its game lock) though no record names it:
// SendToInstance is to reach it on its channel.
void RelayAskRunningGame(void) ORVAN_HIDDEN;
// 1 once SendToInstance had the hand-off message taken.
int RelayHandedOver(void) ORVAN_HIDDEN;
// 1 (once) when the game ended while SendToInstance handed over to it, so
// that the launch runs the guard again (a few times at most).
int RelayTryAgain(void) ORVAN_HIDDEN;

// A message of this launch's own (a file from the desktop): delivered after
// vokCreate when this launch runs the game, sent after the hand-off message
// when it hands over. 0 when it cannot be kept.
int RelayKeep(const char* message) ORVAN_HIDDEN;

// The driver. RelayMediaLayer brackets the time the media layer is up (a
// waiting engine can be woken); RelayEngineReady brackets the time the
// engine may be given messages (after vokCreate, until vokClose): 1 hands
// over what waits at once. RelayEnd stops the channel after the last cycle.
void RelayMediaLayer(int up) ORVAN_HIDDEN;
void RelayEngineReady(int ready) ORVAN_HIDDEN;
void RelayEnd(void) ORVAN_HIDDEN;
// Removes the instance record in both scopes where it still names this
// process.
void RemoveOwnRecord(void) ORVAN_HIDDEN;

#endif
