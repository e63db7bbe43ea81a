// The desktop's databases of a share/ folder: file types (shared-mime-info,
// built from mime/packages) and the programs that open them
// (desktop-file-utils, built from applications/). Brought up to date after a
// game's files were taken out of them.
#ifndef ORVAN_PLATFORM_DESKTOPDB_H
#define ORVAN_PLATFORM_DESKTOPDB_H

#include <stddef.h>

// Brings the MIME database in `mimeFolder` (".../share/mime") up to date.
// When mime/packages holds no type definitions any more, what
// update-mime-database generated there only described types that are gone:
// it is removed, so that an emptied folder can go too. Otherwise the tool is
// run. 1 when the database is up to date; 0 with `note` saying why not.
int PlatformUpdateMimeDatabase(const char* mimeFolder, char* note, size_t size);

// The same for the desktop database (mimeinfo.cache) of `applicationsFolder`.
// A cache that lists no program is removed.
int PlatformUpdateDesktopDatabase(const char* applicationsFolder, char* note, size_t size);

#endif
