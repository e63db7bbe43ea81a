// The launcher's pointers to the engine module's entry points, bound by
// InitOrvan (launcher/engine.cc) and exported under the entry points' own
// names. Never include this with orvan_engine.h, which declares the module's
// functions of the same names; an engine reaches these pointers through the
// executable's handle: dlsym(dlopen(NULL, RTLD_LAZY), "vokRun").
#ifndef ORVAN_LAUNCHER_BINDINGS_H
#define ORVAN_LAUNCHER_BINDINGS_H

extern int (*vokGetAppName)(char* shortName, char* longName, char* appId, int* build);
extern int (*vokCreate)(int argc, char** argv);
extern int (*vokRun)(void);
extern int (*vokClose)(void);
extern int (*vokSendIPC)(const char* message);
// Declared for engines that look for them; never bound.
extern int (*vokInit)(void);
extern int (*vokPump)(void);
extern int (*vokQuit)(void);

#endif
