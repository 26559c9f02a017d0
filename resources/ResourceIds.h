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

/* The credentials dialog (PasswordDlg). Its OKBtn and CancelBtn are IDOK and
   IDCANCEL, so that Enter and Escape reach them. */
#define IDD_PASSWORDDLG 400
#define IDC_PASSWORDDLG_LABEL1 401
#define IDC_PASSWORDDLG_LABEL2 402
#define IDC_PASSWORDDLG_LABEL3 403
#define IDC_PASSWORDDLG_LABEL4 404
#define IDC_PASSWORDDLG_LABEL5 405
#define IDC_PASSWORDDLG_EDITPASSWORD 410
#define IDC_PASSWORDDLG_EDITUSERNAME 411
#define IDC_PASSWORDDLG_EDITDOMAIN 412

#endif
