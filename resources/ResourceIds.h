/* Resource ids of the installer program, shared by installer.rc and the
   window code; plain macros because the resource compiler reads this file
   too. */
#ifndef ZIPINSTALLER_RESOURCE_IDS_H
#define ZIPINSTALLER_RESOURCE_IDS_H

#define IDI_INSTALLER 1

#define IDB_LOGO 200
#define IDB_LOGO_2X 201
#define IDB_GLYPH_OK_16 210
#define IDB_GLYPH_OK_24 211
#define IDB_GLYPH_OK_32 212
#define IDB_GLYPH_CLOSE_16 220
#define IDB_GLYPH_CLOSE_24 221
#define IDB_GLYPH_CLOSE_32 222

#define IDA_FIND_COMPUTER 300
#define IDA_COPY_FILES 301

#endif
